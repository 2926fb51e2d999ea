// clsSymmetricCryptor through COM: round trips in every data format, the
// session-key rules, ciphertext sizes, initialisation, and interoperability
// with the `openssl enc` command.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/status_codes.h"
#include "cryptor_testing.h"
#include "keyvance/enums.h"
#include "support/tools.h"

namespace {

using cryptalon_test::byteBstr;
using cryptalon_test::bytesFromHex;
using cryptalon_test::bytesOf;
using cryptalon_test::createObject;
using cryptalon_test::CryptalonTest;
using cryptalon_test::hexOf;
using cryptalon_test::textBstr;
using cryptalon_test::utf8Of;
using cryptor_test::Bytes;
using cryptor_test::callCryptor;
using cryptor_test::decodeFrom;
using cryptor_test::Direction;
using cryptor_test::encodeAs;
using winplat::BStr;

// The IV the cipher uses when it is given none: eight zero bytes.
constexpr char kDefaultIvHex[] = "0000000000000000";
// The caller key used throughout: 16 hex digits, so 8 bytes, the length the session-key tests
// accept.
constexpr char kKeyHex[] = "0123456789ABCDEF";

// 37 bytes with a zero byte, high bytes and text in them.
Bytes samplePlaintext()
{
    // "Symmetric sample\n" is 17 bytes, and the loop adds 20 more, for 37.
    Bytes bytes = bytesOf("Symmetric sample\n");
    // Byte i is i*13, plus 0x80 when i is odd, truncated to a byte. i = 0 gives the zero byte, i =
    // 1 gives 0x8D, and i = 19 gives 247 + 128 = 375, which wraps to 119.
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<BYTE>(i * 13 + (i % 2 ? 0x80 : 0)));
    return bytes;
}

// Each helper creates a fresh cryptor per call, so no state carries over unless a test keeps one
// instance itself.
class SymmetricCryptorTest : public CryptalonTest {
protected:
    winplat::ComPtr<_ICSymmetricCryptor> newCryptor()
    {
        auto cryptor = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsSymmetricCryptor");
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed creation is reported and the null pointer is returned.
        EXPECT_TRUE(cryptor);
        return cryptor;
    }

    // Encrypts binary data with a binary key given by the caller.
    cryptor_test::CryptorCall encryptBinary(const Bytes& plain, const Bytes& key)
    {
        // dataIn must outlive the call, while the key BStr is moved into callCryptor, which keeps
        // whatever the method leaves there.
        const BStr dataIn = byteBstr(plain);
        return callCryptor(newCryptor().get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                           byteBstr(key), ECdf_BINARY);
    }

    // DataOut starts null unless a test passes a string, for instance to see that a failed
    // decryption leaves it untouched.
    cryptor_test::CryptorCall decryptBinary(BSTR ciphertext, BStr key, BStr dataOut = {})
    {
        return callCryptor(newCryptor().get(), Direction::Decrypt, ciphertext, ECdf_BINARY, ECdf_BINARY, std::move(key),
                           ECdf_BINARY, std::move(dataOut));
    }
};

// ---------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
    const char* name;
    // Plaintext format: DataIn's when encrypting, DataOut's when decrypting.
    LONG plainFormat;
    // Ciphertext format: DataOut's when encrypting, DataIn's when decrypting.
    LONG cipherFormat;
    LONG keyFormat;
    bool callerKey;  // else the cryptor makes the key
};

// Lets gtest print the case name instead of the struct's raw bytes in failure messages.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class SymmetricRoundTrip : public SymmetricCryptorTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SymmetricRoundTrip, DecryptGivesBackWhatEncryptTook)
{
    const RoundTripCase& c = GetParam();
    const Bytes plain = samplePlaintext();
    const Bytes callerKey = bytesFromHex(kKeyHex);
    // One instance does both directions, so the round trip also shows that an encryption leaves
    // the object able to decrypt.
    auto cryptor = newCryptor();

    const BStr dataIn = encodeAs(c.plainFormat, plain, temp.file("plain.in"));
    // For ECdf_FILEPATH the cryptor writes to the file that DataOut names, so DataOut must start
    // as that path. For the other formats it starts null.
    BStr cipherTarget = c.cipherFormat == ECdf_FILEPATH ? textBstr(temp.file("cipher.bin")) : BStr();
    // A null key makes the cryptor generate one. A caller key is encoded in keyFormat, and for
    // ECdf_FILEPATH it is written to key.bin.
    BStr key = c.callerKey ? encodeAs(c.keyFormat, callerKey, temp.file("key.bin")) : BStr();
    const auto encrypted = callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), c.plainFormat, c.cipherFormat,
                                       std::move(key), c.keyFormat, std::move(cipherTarget));
    ASSERT_EQ(encrypted.hr, S_OK);
    ASSERT_EQ(encrypted.status, 0);
    // PKCS#5 padding adds 3 bytes to 37, giving 40, five 8-byte blocks, whichever format carries
    // them.
    EXPECT_EQ(decodeFrom(c.cipherFormat, encrypted.data.get()).size(), 40u) << "37 bytes pad to 5 blocks";
    // The key argument holds the key in keyFormat after the call, even when the cryptor made it.
    const Bytes keyBytes = decodeFrom(c.keyFormat, encrypted.key.get());
    EXPECT_EQ(keyBytes.size(), 8u);
    if (c.callerKey) {
        EXPECT_EQ(keyBytes, callerKey);
    }

    BStr plainTarget = c.plainFormat == ECdf_FILEPATH ? textBstr(temp.file("plain.out")) : BStr();
    const auto decrypted =
        callCryptor(cryptor.get(), Direction::Decrypt, encrypted.data.get(), c.cipherFormat, c.plainFormat,
                    BStr::copyOf(encrypted.key.get()), c.keyFormat, std::move(plainTarget));
    ASSERT_EQ(decrypted.hr, S_OK);
    ASSERT_EQ(decrypted.status, 0);
    EXPECT_EQ(hexOf(decodeFrom(c.plainFormat, decrypted.data.get())), hexOf(plain));
    EXPECT_EQ(cryptalon_test::bstrBytesOf(decrypted.key.get()),
              cryptalon_test::bstrBytesOf(encrypted.key.get()))
        << "SessionKeyIn is not changed";
}

// The first six cases use one format for all three roles, and the last four mix formats across
// plaintext, ciphertext and key.
INSTANTIATE_TEST_SUITE_P(
    Formats, SymmetricRoundTrip,
    ::testing::Values(RoundTripCase{"Binary", ECdf_BINARY, ECdf_BINARY, ECdf_BINARY, false},
                      RoundTripCase{"String", ECdf_STRING, ECdf_STRING, ECdf_STRING, false},
                      RoundTripCase{"Hex", ECdf_HEX16, ECdf_HEX16, ECdf_HEX16, false},
                      RoundTripCase{"Base64", ECdf_BASE64, ECdf_BASE64, ECdf_BASE64, false},
                      RoundTripCase{"Files", ECdf_FILEPATH, ECdf_FILEPATH, ECdf_FILEPATH, true},
                      RoundTripCase{"HexReversed", ECdf_HEX16REVERSED, ECdf_HEX16REVERSED, ECdf_HEX16REVERSED, false},
                      RoundTripCase{"BinaryToBase64HexKey", ECdf_BINARY, ECdf_BASE64, ECdf_HEX16, true},
                      RoundTripCase{"HexToFileReversedKey", ECdf_HEX16, ECdf_FILEPATH, ECdf_HEX16REVERSED, false},
                      RoundTripCase{"FileToHexBase64Key", ECdf_FILEPATH, ECdf_HEX16, ECdf_BASE64, false},
                      RoundTripCase{"Base64ToBinaryFileKey", ECdf_BASE64, ECdf_BINARY, ECdf_FILEPATH, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Session keys

TEST_F(SymmetricCryptorTest, WithoutACallerKeyANew8ByteKeyComesBack)
{
    const BStr dataIn = byteBstr("data");
    // A null key and an empty key are both taken as no key when encrypting, and each gets a new
    // key.
    for (const bool nullKey : {true, false}) {
        const auto call = callCryptor(newCryptor().get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                                      nullKey ? BStr() : byteBstr(""), ECdf_HEX16);
        ASSERT_EQ(call.status, 0);
        const std::string keyText = utf8Of(call.key.get());
        // Eight bytes in ECdf_HEX16 are 16 digits, and the next check allows only uppercase ones.
        EXPECT_EQ(keyText.size(), 16u) << keyText;
        EXPECT_EQ(keyText.find_first_not_of("0123456789ABCDEF"), std::string::npos) << keyText;
    }
}

TEST_F(SymmetricCryptorTest, TwoCallsMakeTwoDifferentKeys)
{
    const BStr dataIn = byteBstr("data");
    // Both calls use the same instance, so different keys show a key is made per call, not once
    // per object.
    auto cryptor = newCryptor();
    const auto first =
        callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, ECdf_HEX16);
    const auto second =
        callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, ECdf_HEX16);
    EXPECT_NE(utf8Of(first.key.get()), utf8Of(second.key.get()));
}

TEST_F(SymmetricCryptorTest, ACallerKeyComesBackInTheKeyFormat)
{
    const BStr dataIn = byteBstr("data");
    const auto call = callCryptor(newCryptor().get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                                  textBstr("0123456789abcdef"), ECdf_HEX16);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(utf8Of(call.key.get()), kKeyHex);
}

// Keys that the cryptor refuses, in both directions. DataOut keeps the
// caller's string on every failure.
struct KeyCase {
    const char* name;
    Direction direction;
    // A function rather than a BSTR, so each run allocates a fresh string for BStr::adopt to own.
    BSTR (*key)();  // the key text, in hexadecimal
    // The expected pVal. The HRESULT itself is expected to be S_OK in every case.
    HRESULT status;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// Encryption with no key or an empty key makes a new one, so these two are refused only when
// decrypting.
BSTR noKey() { return nullptr; }
BSTR emptyKey() { return SysAllocString(u""); }
// 14 digits are 7 bytes. nineByteKey has 18 digits, 9 bytes, and oddHexKey has 15, which cannot
// form whole bytes.
BSTR sevenByteKey() { return SysAllocString(u"0123456789ABCD"); }
BSTR nineByteKey() { return SysAllocString(u"0123456789ABCDEF01"); }
BSTR oddHexKey() { return SysAllocString(u"0123456789ABCDE"); }

class SymmetricKeyRefused : public SymmetricCryptorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SymmetricKeyRefused, WithItsStatus)
{
    const KeyCase& c = GetParam();
    const BStr dataIn = byteBstr(Bytes(16, 0x42));  // two blocks: decryptable as to its length
    cryptalon_test::ModuleLog log(newCryptor());
    const auto call = callCryptor(newCryptor().get(), c.direction, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                                  BStr::adopt(c.key()), ECdf_HEX16, textBstr("previous"));
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(utf8Of(call.data.get()), "previous");
    EXPECT_FALSE(log.contains("ciphering...")) << "no cipher runs without a usable key";
}

// Short keys, and missing keys on decryption, fail with ECer_SESSIONKEY. An odd count of hex
// digits fails hex decoding with ECer_HEXDECODE.
INSTANTIATE_TEST_SUITE_P(
    Keys, SymmetricKeyRefused,
    ::testing::Values(KeyCase{"EncryptSevenBytes", Direction::Encrypt, sevenByteKey, ECer_SESSIONKEY},
                      KeyCase{"DecryptSevenBytes", Direction::Decrypt, sevenByteKey, ECer_SESSIONKEY},
                      KeyCase{"DecryptEmpty", Direction::Decrypt, emptyKey, ECer_SESSIONKEY},
                      KeyCase{"DecryptNull", Direction::Decrypt, noKey, ECer_SESSIONKEY},
                      KeyCase{"EncryptOddHex", Direction::Encrypt, oddHexKey, ECer_HEXDECODE},
                      KeyCase{"DecryptOddHex", Direction::Decrypt, oddHexKey, ECer_HEXDECODE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SymmetricCryptorTest, AKeyLongerThanADesKeyIsAKitFailure)
{
    const BStr dataIn = byteBstr(Bytes(16, 0x42));
    for (Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
        const auto call = callCryptor(newCryptor().get(), direction, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                                      BStr::adopt(nineByteKey()), ECdf_HEX16);
        // Nine bytes are not refused as a session key but fail in the cipher kit, so the status is
        // ECer_KITERROR rather than ECer_SESSIONKEY.
        EXPECT_EQ(call.status, ECer_KITERROR);
    }
}

TEST_F(SymmetricCryptorTest, AWrongKeyFailsThePaddingCheck)
{
    // With a fixed key and the fixed IV the ciphertext is always the same,
    // and each of these wrong keys has been seen to break its padding. (A key
    // that differs only in the low bit of its bytes is no wrong key: DES
    // ignores those parity bits.)
    const auto encrypted = encryptBinary(bytesOf("a secret message"), bytesFromHex(kKeyHex));
    ASSERT_EQ(encrypted.status, 0);
    for (const char* wrongKey : {"FEDCBA9876543210", "0123456789ABCDE0", "1111111111111111"}) {
        const auto decrypted =
            decryptBinary(encrypted.data.get(), byteBstr(bytesFromHex(wrongKey)), textBstr("previous"));
        EXPECT_EQ(decrypted.status, ECer_KITERROR) << wrongKey;
        // DataOut keeps its starting text, so no partly decrypted bytes are handed back.
        EXPECT_EQ(utf8Of(decrypted.data.get()), "previous") << wrongKey;
    }
}

// ---------------------------------------------------------------------------
// Sizes

struct SizeCase {
    std::size_t plainSize;
    HRESULT status;
    // The length of the binary ciphertext, checked only when status is 0.
    std::size_t cipherSize;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << std::to_string(c.plainSize) + " bytes"; }

class SymmetricSize : public SymmetricCryptorTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SymmetricSize, PaddingRoundsUpToWholeBlocks)
{
    const SizeCase& c = GetParam();
    // The size is the next multiple of 8 above plainSize: 7 bytes give 8, and 8 give 16, a whole
    // block of padding.
    const auto call = encryptBinary(Bytes(c.plainSize, 0x61), bytesFromHex(kKeyHex));
    EXPECT_EQ(call.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(cryptalon_test::bstrBytesOf(call.data.get()).size(), c.cipherSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SymmetricSize,
                         ::testing::Values(SizeCase{0, ECer_KITERROR, 0}, SizeCase{1, 0, 8}, SizeCase{7, 0, 8},
                                           SizeCase{8, 0, 16}, SizeCase{9, 0, 16}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.plainSize); });

TEST_F(SymmetricCryptorTest, CiphertextThatIsNoWholeBlockIsAKitFailure)
{
    const BStr ciphertext = byteBstr(Bytes(7, 0x42));
    // DES-CBC ciphertext is whole 8-byte blocks, so 7 bytes are refused by the kit.
    EXPECT_EQ(decryptBinary(ciphertext.get(), byteBstr(bytesFromHex(kKeyHex))).status, ECer_KITERROR);
}

// ---------------------------------------------------------------------------
// Initialisation

TEST_F(SymmetricCryptorTest, IsInitializedAfterInitializeOrACipherCall)
{
    // -1 is neither answer, so an unwritten value would show.
    SHORT answer = -1;
    auto fresh = newCryptor();
    ASSERT_EQ(fresh->get_IsInitialized(&answer), S_OK);
    EXPECT_EQ(answer, 0);

    // kUnwritten exposes a status that Initialize leaves unwritten.
    LONG status = cryptor_test::kUnwritten;
    ASSERT_EQ(fresh->Initialize(&status), S_OK);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(fresh->get_IsInitialized(&answer), S_OK);
    EXPECT_EQ(answer, 1);

    // A call that gets past its initialisation, whether it succeeds or not.
    const BStr dataIn = byteBstr("data");
    for (Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
        auto cryptor = newCryptor();
        // The result is ignored: decrypting with a null key fails, yet the object must still
        // report itself initialised.
        callCryptor(cryptor.get(), direction, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, ECdf_BINARY);
        answer = -1;
        ASSERT_EQ(cryptor->get_IsInitialized(&answer), S_OK);
        EXPECT_EQ(answer, 1);
    }
}

// ---------------------------------------------------------------------------
// Interoperability: DES-CBC, PKCS#5 padding, the documented default IV.

TEST_F(SymmetricCryptorTest, OpensslDecryptsWithTheReturnedKeyAndTheDefaultIv)
{
    const Bytes plain = samplePlaintext();
    const BStr dataIn = byteBstr(plain);
    // The ciphertext goes to a file so openssl reads the raw bytes, and the generated key comes
    // back in hex, the form -K takes.
    const auto call = callCryptor(newCryptor().get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_FILEPATH, {},
                                  ECdf_HEX16, textBstr(temp.file("cipher.bin")));
    ASSERT_EQ(call.status, 0);

    // DES is in OpenSSL 3's legacy provider, and naming a provider stops the default one loading
    // by itself, so both are named. -K and -iv give the raw key and IV with no password
    // derivation, and openssl's PKCS#5 padding has to match the cryptor's.
    const auto result =
        cryptalon_test::runOpenssl({"enc", "-d", "-des-cbc", "-provider", "legacy", "-provider", "default", "-K",
                                    utf8Of(call.key.get()), "-iv", kDefaultIvHex, "-in", temp.file("cipher.bin")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // openssl writes the recovered plaintext to standard output.
    EXPECT_EQ(hexOf(bytesOf(result.out)), hexOf(plain));
}

TEST_F(SymmetricCryptorTest, DecryptsWhatOpensslEncrypted)
{
    const Bytes plain = samplePlaintext();
    // The same sample bytes are written to a file for openssl to encrypt with kKeyHex and the
    // default IV.
    cryptalon_test::writeFile(temp.file("plain.txt"), cryptalon_test::textOf(plain));
    const auto result = cryptalon_test::runOpenssl({"enc", "-e", "-des-cbc", "-provider", "legacy", "-provider",
                                                    "default", "-K", kKeyHex, "-iv", kDefaultIvHex, "-in",
                                                    temp.file("plain.txt"), "-out", temp.file("cipher.bin")});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const BStr dataIn = textBstr(temp.file("cipher.bin"));
    // The cryptor reads the ciphertext through its path in ECdf_FILEPATH and takes the key as hex
    // text.
    const auto call = callCryptor(newCryptor().get(), Direction::Decrypt, dataIn.get(), ECdf_FILEPATH, ECdf_BINARY,
                                  textBstr(kKeyHex), ECdf_HEX16);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(hexOf(cryptalon_test::bstrBytesOf(call.data.get())), hexOf(plain));
}

}  // namespace
