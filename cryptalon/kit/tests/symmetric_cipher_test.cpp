// DES-CBC with PKCS#5 padding, the session-key cipher, and its agreement with
// `openssl enc -des-cbc`.
#include <gtest/gtest.h>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

// The fixed 8-byte DES key used by every test here. opensslDecrypt also hands it to openssl as
// hexadecimal.
const Bytes kKey = kittest::fromHex("0123456789ABCDEF");

class DesCbc : public ::testing::Test {
protected:
    // Kit::start must succeed before Kit::provider() is used, and ASSERT_TRUE stops the test if it
    // does not.
    void SetUp() override { ASSERT_TRUE(Kit::start()); }

    // Creates a fresh DES-CBC cipher on each call, initialises it and processes the whole input in
    // one call. An empty iv means the cipher falls back to SymmetricCipher::kDefaultDesIv.
    SecureBytes run(CipherDirection direction, ByteView input, ByteView key = kKey, ByteView iv = {},
                    Padding padding = Padding::Pkcs5)
    {
        auto cipher = Kit::provider()->createCipher(oid::kDesCbc, padding);
        cipher->init(key, iv, direction);
        return cipher->process(input);
    }
    SecureBytes encrypt(ByteView input) { return run(CipherDirection::Encrypt, input); }
    SecureBytes decrypt(ByteView input, ByteView key = kKey) { return run(CipherDirection::Decrypt, input, key); }

    // Writes the kit's ciphertext to a file, has openssl decrypt it with the same key and the
    // given IV, and returns the plaintext as text.
    std::string opensslDecrypt(ByteView ciphertext, const std::string& ivHex)
    {
        kittest::writeBytes(temp_ / "ciphertext", ciphertext);
        // Loading the legacy provider makes DES-CBC available to openssl, and listing default as
        // well keeps the usual algorithms. With -K and -iv given as hexadecimal, openssl uses raw
        // key bytes and does no password derivation or salt header.
        kittest::runChecked({"openssl", "enc", "-d", "-des-cbc", "-provider", "legacy", "-provider", "default", "-K",
                             kittest::toHex(kKey), "-iv", ivHex, "-in", (temp_ / "ciphertext").string(), "-out",
                             (temp_ / "plaintext").string()});
        const Bytes plaintext = kittest::readBytes(temp_ / "plaintext");
        return std::string(plaintext.begin(), plaintext.end());
    }

    kittest::TempFolder temp_;
};

// PKCS#5 padding always adds 1 to 8 bytes. A plaintext that is already a whole number of blocks,
// such as 8 or 1000 bytes, gains a full extra block, so 1000 becomes 1008.
TEST_F(DesCbc, CiphertextIsPaddedToTheNextWholeBlock)
{
    const struct {
        std::size_t plain;
        std::size_t cipher;
    } cases[] = {{1, 8}, {7, 8}, {8, 16}, {9, 16}, {16, 24}, {1000, 1008}};
    for (const auto& c : cases) {
        const Bytes plaintext(c.plain, 0x5A);
        const SecureBytes ciphertext = encrypt(plaintext);
        EXPECT_EQ(ciphertext.size(), c.cipher) << c.plain;
        const SecureBytes roundTrip = decrypt(ciphertext);
        EXPECT_EQ(Bytes(roundTrip.begin(), roundTrip.end()), plaintext) << c.plain;
    }
}

TEST_F(DesCbc, DefaultIvIsZeroAndOpensslAgrees)
{
    EXPECT_EQ(kittest::toHex(SymmetricCipher::kDefaultDesIv), "0000000000000000");
    const std::string message = "Zprava pro openssl enc, delsi nez jeden blok.";
    // The message is longer than one block, so the CBC chaining is compared with openssl as well
    // as the first block.
    const SecureBytes ciphertext = encrypt(asBytes(message));
    EXPECT_EQ(opensslDecrypt(ciphertext, "0000000000000000"), message);

    // An explicit IV is used as given.
    const Bytes iv = kittest::fromHex("F0E1D2C3B4A59687");
    const SecureBytes withIv = run(CipherDirection::Encrypt, asBytes(message), kKey, iv);
    // Changing only the IV must change the ciphertext, which shows that the explicit IV replaces
    // the default.
    EXPECT_NE(withIv, ciphertext);
    EXPECT_EQ(opensslDecrypt(withIv, "F0E1D2C3B4A59687"), message);

    // And what openssl encrypts, the kit decrypts.
    kittest::writeText(temp_ / "message", message);
    // openssl enc pads with PKCS#5 by default, so its output must decrypt in the kit's Pkcs5 mode.
    kittest::runChecked({"openssl", "enc", "-e", "-des-cbc", "-provider", "legacy", "-provider", "default", "-K",
                         kittest::toHex(kKey), "-iv", "0000000000000000", "-in", (temp_ / "message").string(), "-out",
                         (temp_ / "from-openssl").string()});
    const SecureBytes plaintext = decrypt(kittest::readBytes(temp_ / "from-openssl"));
    EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), message);
}

TEST_F(DesCbc, EmptyInputIsRefusedBothWays)
{
    for (const auto direction : {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
        // Empty input is refused with the same code in both directions. The second check keeps an
        // empty decryption from being reported as a wrong password.
        const auto error = kittest::expectKitError([&] { run(direction, Bytes{}); });
        EXPECT_EQ(error.firstCode(), error::kBadArgument);
        EXPECT_NE(error.firstCode(), error::kBadPassword);
    }
}

TEST_F(DesCbc, WrongKeyIsReportedByThePadding)
{
    const SecureBytes ciphertext = encrypt(asBytes("session data of some length"));
    // Wrong keys that differ in key bits (DES ignores the low bit of each
    // byte, so flipping only that bit would give the same key).
    int refused = 0;
    int garbage = 0;
    for (int i = 1; i <= 256; ++i) {
        Bytes wrongKey = kKey;
        // The mask always has bit 1 set and never the low bit. Byte i % 8 therefore changes in a
        // bit that DES uses. For i = 1, byte 1 is XORed with 0x4A.
        wrongKey[static_cast<std::size_t>(i % 8)] ^= static_cast<unsigned char>(((i * 37) & 0x7F) << 1 | 0x02);
        // This second change, also with the low bit cleared, spreads the key changes over other
        // bytes as i grows. For i = 1 or i = 256 the mask is 0.
        wrongKey[static_cast<std::size_t>((i / 8) % 8)] ^= static_cast<unsigned char>(i & 0xFE);
        try {
            // A wrong key either gives bytes that are not the message or is refused with
            // kDecryptFailed. No other exception code is accepted.
            const SecureBytes plaintext = decrypt(ciphertext, wrongKey);
            EXPECT_NE(std::string(plaintext.begin(), plaintext.end()), "session data of some length");
            ++garbage;
        } catch (const common::KitException& error) {
            EXPECT_EQ(error.firstCode(), error::kDecryptFailed) << error.description();
            ++refused;
        }
    }
    // PKCS#5 padding lets a random last block through about once in 256.
    EXPECT_GE(refused, 250) << garbage << " wrong keys gave garbage";
}

TEST_F(DesCbc, BadArgumentsAreKitErrors)
{
    const struct {
        const char* what;
        Bytes key;
        Bytes iv;
        long code;
    } cases[] = {{"7-byte key", Bytes(7, 1), {}, error::kBadArgument},
                 {"16-byte key", Bytes(16, 1), {}, error::kBadArgument},
                 {"empty key", {}, {}, error::kBadArgument},
                 {"4-byte IV", kKey, Bytes(4, 0), error::kBadArgument}};
    for (const auto& c : cases) {
        auto cipher = Kit::provider()->createCipher(oid::kDesCbc, Padding::Pkcs5);
        // Each bad key or IV is refused by init with kBadArgument. A cipher created afresh for
        // each case shows whether the failed init left it unkeyed.
        EXPECT_EQ(kittest::expectKitError([&] { cipher->init(c.key, c.iv, CipherDirection::Encrypt); }).firstCode(),
                  c.code)
            << c.what;
        // A failed init leaves no key behind.
        EXPECT_EQ(kittest::expectKitError([&] { cipher->process(asBytes("x")); }).firstCode(), error::kNotReady)
            << c.what;
    }
    // Ciphertext that is no whole number of blocks.
    EXPECT_EQ(kittest::expectKitError([&] { decrypt(Bytes(12, 0)); }).firstCode(), error::kDecryptFailed);
    // Without padding only whole blocks go in, and come out as they were.
    EXPECT_EQ(kittest::expectKitError([&] {
                  run(CipherDirection::Encrypt, Bytes(5, 0), kKey, {}, Padding::None);
              }).firstCode(),
              error::kBadArgument);
    // Without padding, 8 bytes in give exactly 8 bytes out, and decryption restores them.
    const SecureBytes block = run(CipherDirection::Encrypt, Bytes(8, 7), kKey, {}, Padding::None);
    EXPECT_EQ(block.size(), 8u);
    EXPECT_EQ(run(CipherDirection::Decrypt, block, kKey, {}, Padding::None), SecureBytes(8, 7));
    // Other algorithms: 3DES, AES.
    for (const char* other : {"1.2.840.113549.3.7", "2.16.840.1.101.3.4.1.2", ""})
        EXPECT_EQ(kittest::expectKitError([&] { Kit::provider()->createCipher(other, Padding::Pkcs5); }).firstCode(),
                  error::kUnsupported);
}

}  // namespace
