// The software operations of the crypto device base: digests, signature
// verification, key wrapping, DES-EDE3 and RC2, session keys and IVs.
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/queue.h>
#include <cryptopp/rc2.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "device_testing.h"

namespace cqmtest {
namespace {

using CryptoQM::CryptoQMException;
using Bytes = CryptoPP::SecByteBlock;
namespace Oid = CryptoQM::AlgorithmOid;

// ------------------------------------------------------------------ digests

struct DigestCase {
    const char* oid;
    std::string input;
    const char* digestHex;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.oid << " over " << c.input.size() << " bytes"; }

class DigestTest : public ::testing::TestWithParam<DigestCase> {};

// Each case uses a fresh device, so no case depends on another. The digest is compared as hex
// text, so a mismatch prints the two values side by side.
TEST_P(DigestTest, GivesTheKnownDigest)
{
    BaseOnlyDevice device;
    // GetParam() is read three times. The case object is the same each time, so the input, OID and
    // expected digest all come from one DigestCase.
    EXPECT_EQ(toHex(str(device.digestData(block(GetParam().input), GetParam().oid))), GetParam().digestHex);
}

const std::string kAbc = "abc";
// These 56 bytes are the FIPS 180 two-block message. SHA-1 and SHA-256 need 56 + 1 + 8 = 65 bytes
// for the message, the 0x80 byte and the length, which is more than one 64-byte block. This case
// therefore checks a second compression.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kSha1Abc[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const char kSha1Empty[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
const char kSha256Abc[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
const char kSha256Empty[] = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
// A SHA-512 digest is 64 bytes, which is 128 hex digits. The literal is split in two and joined by
// string-literal concatenation.
const char kSha512Abc[] =
    "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A"
    "9AC94FA54CA49F";
const char kSha512Empty[] =
    "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A5"
    "38327AF927DA3E";

// FIPS 180 examples, each under the digest OID and the signature OID.
INSTANTIATE_TEST_SUITE_P(
    Fips180, DigestTest,
    ::testing::Values(DigestCase{Oid::kSha1, kAbc, kSha1Abc}, DigestCase{Oid::kSha1WithRsa, kAbc, kSha1Abc},
                      DigestCase{Oid::kSha1, "", kSha1Empty}, DigestCase{Oid::kSha1WithRsa, "", kSha1Empty},
                      DigestCase{Oid::kSha1, kTwoBlocks, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
                      DigestCase{Oid::kSha256, kAbc, kSha256Abc}, DigestCase{Oid::kSha256WithRsa, kAbc, kSha256Abc},
                      DigestCase{Oid::kSha256, "", kSha256Empty}, DigestCase{Oid::kSha256WithRsa, "", kSha256Empty},
                      DigestCase{Oid::kSha256, kTwoBlocks,
                                 "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
                      DigestCase{Oid::kSha512, kAbc, kSha512Abc}, DigestCase{Oid::kSha512WithRsa, kAbc, kSha512Abc},
                      DigestCase{Oid::kSha512, "", kSha512Empty}, DigestCase{Oid::kSha512WithRsa, "", kSha512Empty}));

TEST(DigestData, RefusesEveryOtherAlgorithm)
{
    BaseOnlyDevice device;
    // SHA-384 and MD5 are not among the device's digests, under either OID.
    for (const char* oid : {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12", "1.2.840.113549.2.5",
                            "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.1", ""}) {
        // The expected text begins with signData even though digestData is called. The empty OID
        // in the list yields a message that ends in ": .".
        expectCryptoQM([&] { device.digestData(block(kAbc), oid); },
                       std::string("signData - unsupported signature algorithm OID: ") + oid + ".");
    }
}

// A null OID is not reported as a CryptoQMException the way an unknown or empty OID is. It
// surfaces as a Crypto++ InvalidArgument with a fixed text.
TEST(DigestData, NullOidIsAnInvalidArgument)
{
    BaseOnlyDevice device;
    try {
        device.digestData(block(kAbc), nullptr);
        // FAIL() returns from the test body, so it is reached only when digestData returns
        // normally instead of throwing.
        FAIL() << "no exception";
    } catch (const CryptoPP::InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "Unsupported algorithm.");
    }
}

// ------------------------------------------------------------------ unsupported algorithms

struct UnsupportedCase {
    // This is the operation name that the device's error message is expected to start with.
    const char* operation;
    // Calls one device operation with the given OID and empty data for every other argument.
    std::function<void(BaseOnlyDevice&, const char* oid)> call;
};

TEST(DeviceBase, EachOperationNamesItselfForAnUnsupportedOid)
{
    // The OID is checked before anything else, so empty arguments do.
    const Bytes none;
    // The lambdas capture none by reference. The vector and none live in the same scope, so the
    // reference stays valid while the cases run.
    const std::vector<UnsupportedCase> cases = {
        {"wrapKey", [&](BaseOnlyDevice& d, const char* oid) { d.wrapKey(none, none, oid); }},
        {"encryptData", [&](BaseOnlyDevice& d, const char* oid) { d.encryptData(none, none, none, oid); }},
        {"decryptData", [&](BaseOnlyDevice& d, const char* oid) { d.decryptData(none, none, none, oid); }},
        {"decryptData",
         [&](BaseOnlyDevice& d, const char* oid) { d.decryptData(none, none, CryptoPP::Integer(58L), none, oid); }},
        {"generateSessionKey", [&](BaseOnlyDevice& d, const char* oid) { d.generateSessionKey(oid); }},
        {"generateIV", [&](BaseOnlyDevice& d, const char* oid) { d.generateIV(oid); }},
    };
    // One device is shared by all the cases and by both OIDs tried for each.
    BaseOnlyDevice device;
    for (const auto& c : cases) {
        // Two entries share the name decryptData (the four- and five-argument forms), so the trace
        // only tells the operation, not which form failed.
        SCOPED_TRACE(c.operation);
        // The OID here is one that no operation in the list accepts. The message repeats it
        // verbatim and ends with a period.
        expectCryptoQM([&] { c.call(device, "1.2.840.113549.3.4"); },
                       std::string(c.operation) + " - unsupported algorithm OID: 1.2.840.113549.3.4.");
        // Here a null OID is printed as "(null)" in the message rather than throwing
        // InvalidArgument as digestData does.
        expectCryptoQM([&] { c.call(device, nullptr); },
                       std::string(c.operation) + " - unsupported algorithm OID: (null).");
    }
    // des-ede3-cbc is the only cipher that encrypts, rsaEncryption the only wrapping.
    expectCryptoQM([&] { device.encryptData(none, none, none, Oid::kRc2Cbc); },
                   "encryptData - unsupported algorithm OID: 1.2.840.113549.3.2.");
    // digestData accepts a signature OID, but wrapKey still refuses it.
    expectCryptoQM([&] { device.wrapKey(none, none, Oid::kSha1WithRsa); },
                   "wrapKey - unsupported algorithm OID: 1.2.840.113549.1.1.5.");
}

// ------------------------------------------------------------------ RSA with openssl keys

class RsaKeyTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. Every test shares the 2048-bit self-signed credential and the
    // folder that holds its files, so the key is generated only once.
    static void SetUpTestSuite()
    {
        dir_ = new TempFolder;
        credential_ = new Credential(makeSelfSigned(dir_->path(), "verifier", 2048));
    }
    // The credential is deleted before the folder its files live in.
    static void TearDownTestSuite()
    {
        delete credential_;
        delete dir_;
    }

    // The suite setup owns this and the credential pointer below. Both are null outside the
    // suite's lifetime.
    static TempFolder* dir_;
    static Credential* credential_;
    // Not static, so each test gets its own device.
    BaseOnlyDevice device_;
};

TempFolder* RsaKeyTest::dir_ = nullptr;
Credential* RsaKeyTest::credential_ = nullptr;

TEST_F(RsaKeyTest, VerifyDataRefusesSignaturesOfTheWrongLengthSilently)
{
    const std::string data = "signed text";
    writeFile(dir_->path() / "data", data);
    // openssl dgst -sign with an RSA key produces a PKCS#1 v1.5 signature over the SHA-256 digest.
    // For this key it is 256 bytes.
    Bytes signature = block(runChecked(
        {"openssl", "dgst", "-sha256", "-sign", credential_->key.string(), (dir_->path() / "data").string()}));
    const Bytes publicKey = rsaPublicKeyDer(*credential_);
    // ASSERT stops the test if a genuine signature fails, so the negative checks below are only
    // meaningful against a baseline that verifies.
    ASSERT_TRUE(device_.verifyData(block(data), publicKey, signature, Oid::kSha256WithRsa));

    // Keeps all but the last byte. That gives 255 bytes where the 2048-bit modulus calls for 256.
    Bytes shortSignature(signature, signature.size() - 1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(device_.verifyData(block(data), publicKey, shortSignature, Oid::kSha256WithRsa));
    // A signature of the wrong length gives false and prints nothing. The digest-OID failure in
    // the next test prints a message instead.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // Another digest than the one signed, or another byte of data, fails.
    EXPECT_FALSE(device_.verifyData(block(data), publicKey, signature, Oid::kSha1WithRsa));
    EXPECT_FALSE(device_.verifyData(block(data + "!"), publicKey, signature, Oid::kSha256WithRsa));
    // Flipping the lowest bit of one byte is enough to make the signature fail.
    signature[10] ^= 1;
    EXPECT_FALSE(device_.verifyData(block(data), publicKey, signature, Oid::kSha256WithRsa));
}

TEST_F(RsaKeyTest, VerifyDataSaysWhyADigestOidFails)
{
    // These are 256 zero bytes, the modulus length. Only the digest OID is left to cause the
    // failure.
    const Bytes signature(256);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(device_.verifyData(block("x"), rsaPublicKeyDer(*credential_), signature, Oid::kSha1));
    // The exact output is checked, including the doubled period at the end.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error during verification : algorithm unsupported..");
}

TEST_F(RsaKeyTest, VerifyDataWantsAnRsaPublicKeyNotASubjectPublicKeyInfo)
{
    const Bytes signature(256);
    // verifyData reads a bare RSAPublicKey. A SubjectPublicKeyInfo therefore fails to BER-decode,
    // which is the opposite of what wrapKey wants.
    EXPECT_THROW(device_.verifyData(block("x"), subjectPublicKeyInfoDer(*credential_), signature, Oid::kSha256WithRsa),
                 CryptoPP::BERDecodeErr);
    // An empty key fails the same way and is not treated as a failed verification.
    EXPECT_THROW(device_.verifyData(block("x"), Bytes(), signature, Oid::kSha256WithRsa), CryptoPP::BERDecodeErr);
}

TEST_F(RsaKeyTest, WrappedKeyIsDecryptedByOpenssl)
{
    // The payload is a 24-byte DES-EDE3 session key.
    const Bytes key = device_.generateSessionKey(Oid::kDesEde3Cbc);
    const Bytes wrapped = device_.wrapKey(key, subjectPublicKeyInfoDer(*credential_), Oid::kRsaEncryption);
    // The output is one RSA block, as long as the 2048-bit modulus: 256 bytes.
    ASSERT_EQ(wrapped.size(), 256u);
    writeFile(dir_->path() / "wrapped", str(wrapped));
    // openssl decrypts with PKCS#1 v1.5 padding, which shows the wrapping uses that padding and
    // the key's own RSA public operation.
    const std::string unwrapped =
        runChecked({"openssl", "pkeyutl", "-decrypt", "-inkey", credential_->key.string(), "-pkeyopt",
                    "rsa_padding_mode:pkcs1", "-in", (dir_->path() / "wrapped").string()});
    EXPECT_EQ(toHex(unwrapped), toHex(str(key)));
    // Padding is random: wrapping twice gives two ciphertexts.
    EXPECT_NE(str(device_.wrapKey(key, subjectPublicKeyInfoDer(*credential_), Oid::kRsaEncryption)), str(wrapped));
}

TEST_F(RsaKeyTest, WrapKeyRefusesKeysThatAreNotRsaSubjectPublicKeyInfos)
{
    // A 24-byte payload fits easily, so the first two failures come from the key format alone. The
    // last check uses 246 bytes. That is one byte more than the 256 − 11 = 245 that PKCS#1 v1.5
    // padding leaves for a 2048-bit modulus.
    const Bytes key(24);
    // wrapKey refuses a bare RSAPublicKey, the form that verifyData accepts.
    EXPECT_THROW(device_.wrapKey(key, rsaPublicKeyDer(*credential_), Oid::kRsaEncryption), CryptoPP::BERDecodeErr);
    // The EC key gives a well-formed SubjectPublicKeyInfo that is not RSA, so the decode fails on
    // the key's contents, not on its framing.
    const Credential ec = makeSelfSignedEc(dir_->path(), "ec");
    EXPECT_THROW(
        device_.wrapKey(key,
                        block(runChecked({"openssl", "pkey", "-pubin", "-in", ec.pubKey.string(), "-outform", "DER"})),
                        Oid::kRsaEncryption),
        CryptoPP::BERDecodeErr);
    // More than the modulus can carry with PKCS#1 v1.5 padding.
    EXPECT_THROW(device_.wrapKey(Bytes(246), subjectPublicKeyInfoDer(*credential_), Oid::kRsaEncryption),
                 CryptoPP::InvalidArgument);
}

// The SubjectPublicKeyInfo of an RSA public key with any modulus.
Bytes subjectPublicKeyInfoOf(const CryptoPP::Integer& modulus, const CryptoPP::Integer& exponent)
{
    // Initialize only stores the modulus and exponent. Degenerate values such as zero or a
    // negative modulus can still be encoded this way.
    CryptoPP::RSA::PublicKey key;
    key.Initialize(modulus, exponent);
    CryptoPP::ByteQueue der;
    key.DEREncode(der);
    // MaxRetrievable is the full length of the encoding, and Get drains all of it into the block.
    Bytes bytes(static_cast<size_t>(der.MaxRetrievable()));
    der.Get(bytes, bytes.size());
    return bytes;
}

TEST(WrapKey, RefusesAModulusShorterThanThePadding)
{
    // Crypto++'s padding would write past its block for these.
    BaseOnlyDevice device;
    // The exponent plays no part. Each key is refused for the size of its modulus.
    const CryptoPP::Integer e(3L);
    // 143 takes one byte, and 2^79 + 1 has 80 bits, which is 10 bytes. Both are under the 11 bytes
    // that PKCS#1 v1.5 padding needs even for an empty payload. Zero, one and a negative modulus
    // are included as well.
    for (const CryptoPP::Integer& modulus :
         {CryptoPP::Integer(143L), CryptoPP::Integer::Zero(), CryptoPP::Integer::One(), CryptoPP::Integer(-143L),
          CryptoPP::Integer::Power2(79) + 1}) {
        SCOPED_TRACE(CryptoPP::IntToString(modulus));
        // An empty payload is refused just like a 24-byte one, so the refusal depends on the
        // modulus alone.
        for (size_t keyLength : {0u, 24u}) {
            EXPECT_THROW(device.wrapKey(Bytes(keyLength), subjectPublicKeyInfoOf(modulus, e), Oid::kRsaEncryption),
                         CryptoPP::InvalidKeyLength);
        }
    }
    // Eleven bytes of modulus hold the padding of an empty key.
    const Bytes elevenBytes = subjectPublicKeyInfoOf(CryptoPP::Integer::Power2(87) + 1, e);
    // 2^87 + 1 has 88 bits, which is exactly 11 bytes. The padding of an empty key fills it, and
    // the output is one 11-byte block.
    EXPECT_EQ(device.wrapKey(Bytes(), elevenBytes, Oid::kRsaEncryption).size(), 11u);
}

// ------------------------------------------------------------------ DES-EDE3

const std::string kDesKey = fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
// This is one DES block of IV. kDesKey gives 24 bytes made of three different 8-byte keys, so the
// cipher does not collapse to single DES.
const std::string kDesIv = fromHex("1234567890ABCDEF");

TEST(DesEde3, RoundTripPadsToTheNextBlock)
{
    BaseOnlyDevice device;
    // These lengths sit around the 8-byte block boundary.
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 100u}) {
        SCOPED_TRACE(length);
        const Bytes plain = block(std::string(length, 'p'));
        const Bytes cipher = device.encryptData(block(kDesKey), block(kDesIv), plain, Oid::kDesEde3Cbc);
        // PKCS#7 padding always adds 1 to 8 bytes: 0 gives 8, 7 gives 8, 8 gives 16, 9 gives 16
        // and 100 gives 104.
        EXPECT_EQ(cipher.size(), (length / 8 + 1) * 8);
        EXPECT_EQ(str(device.decryptData(block(kDesKey), block(kDesIv), cipher, Oid::kDesEde3Cbc)), str(plain));
    }
}

TEST(DesEde3, MatchesOpensslBothWays)
{
    TempFolder dir;
    BaseOnlyDevice device;
    // 51 bytes of plaintext pad to 56 bytes of ciphertext.
    const std::string plain = "Data that crosses from one tool to the other, 51 b.";
    // With -K and -iv given in hex, openssl enc uses the key and IV as they are. No password is
    // derived and no salt header is written, so its output is bare CBC ciphertext.
    const std::vector<std::string> opensslArgs = {"openssl",      "enc", "-des-ede3-cbc", "-K",
                                                  toHex(kDesKey), "-iv", toHex(kDesIv)};

    writeFile(dir / "plain", plain);
    auto encrypt = opensslArgs;
    encrypt.insert(encrypt.end(), {"-in", (dir / "plain").string()});
    const std::string opensslCipher = runChecked(encrypt);
    EXPECT_EQ(str(device.decryptData(block(kDesKey), block(kDesIv), block(opensslCipher), Oid::kDesEde3Cbc)), plain);

    const Bytes deviceCipher = device.encryptData(block(kDesKey), block(kDesIv), block(plain), Oid::kDesEde3Cbc);
    // The bytes must be identical, which shows both tools agree on the CBC chaining and the PKCS
    // padding.
    EXPECT_EQ(toHex(str(deviceCipher)), toHex(opensslCipher));
    writeFile(dir / "cipher", str(deviceCipher));
    auto decrypt = opensslArgs;
    decrypt.insert(decrypt.end(), {"-d", "-in", (dir / "cipher").string()});
    // The -d flag makes openssl decrypt the device's ciphertext from the file written just above.
    EXPECT_EQ(runChecked(decrypt), plain);
}

TEST(DesEde3, OnlyTheFirstEightBytesOfTheIvCount)
{
    BaseOnlyDevice device;
    // This IV is 16 bytes: kDesIv followed by eight bytes that should play no part.
    const Bytes longIv = block(kDesIv + "ignored!");
    const Bytes cipher = device.encryptData(block(kDesKey), longIv, block("text"), Oid::kDesEde3Cbc);
    // Decrypting with the plain 8-byte IV recovers the text, which shows the trailing bytes were
    // not used.
    EXPECT_EQ(str(device.decryptData(block(kDesKey), block(kDesIv), cipher, Oid::kDesEde3Cbc)), "text");
}

TEST(DesEde3, BadInputFailsWithCryptoppErrors)
{
    BaseOnlyDevice device;
    const Bytes key = block(kDesKey), iv = block(kDesIv);
    // Sixteen bytes of plaintext pad to 24 bytes of ciphertext, giving the tests below a valid
    // ciphertext to truncate and alter.
    const Bytes cipher = device.encryptData(key, iv, block("sixteen bytes!!!"), Oid::kDesEde3Cbc);

    // DES-EDE3 needs 24 bytes of key, so a 16-byte key is refused when encrypting and when
    // decrypting.
    EXPECT_THROW(device.encryptData(Bytes(16), iv, block("x"), Oid::kDesEde3Cbc), CryptoPP::InvalidKeyLength);
    EXPECT_THROW(device.decryptData(Bytes(16), iv, cipher, Oid::kDesEde3Cbc), CryptoPP::InvalidKeyLength);
    // An IV shorter than a block is refused instead of being read past its end.
    EXPECT_THROW(device.encryptData(key, Bytes(4), block("x"), Oid::kDesEde3Cbc), CryptoPP::InvalidArgument);
    // An empty IV is refused too, with the same exception type.
    EXPECT_THROW(device.decryptData(key, Bytes(), cipher, Oid::kDesEde3Cbc), CryptoPP::InvalidArgument);

    try {
        // Dropping one byte leaves 23 bytes, which is not a multiple of 8.
        device.decryptData(key, iv, Bytes(cipher, cipher.size() - 1), Oid::kDesEde3Cbc);
        // ADD_FAILURE, unlike FAIL, lets the test go on, so the tampering check below still runs.
        ADD_FAILURE() << "no exception";
    } catch (const CryptoPP::InvalidCiphertext& error) {
        EXPECT_STREQ(error.what(), "StreamTransformationFilter: ciphertext length is not a multiple of block size");
    }
    Bytes tampered(cipher);
    // Changing the last ciphertext byte scrambles the whole last decrypted block. Its padding
    // bytes then almost surely fail the PKCS #7 check.
    tampered[tampered.size() - 1] ^= 0x55;
    try {
        device.decryptData(key, iv, tampered, Oid::kDesEde3Cbc);
        ADD_FAILURE() << "no exception";
    } catch (const CryptoPP::InvalidCiphertext& error) {
        EXPECT_STREQ(error.what(), "StreamTransformationFilter: invalid PKCS #7 block padding found");
    }
}

// ------------------------------------------------------------------ RC2

// The RC2 parameter version that encodes an effective key length, for the
// lengths the device knows; 0 for the others.
long versionForEffectiveBits(int bits)
{
    switch (bits) {
        case 40:
            return 160;
        case 32:
            return 65;
        case 64:
            return 120;
        case 128:
            return 58;
        default:
            // A version of 255 or more stands for that many effective bits, so 256 maps to 256.
            // Any other length outside the table gives 0, which the callers skip or expect to be
            // refused.
            return bits >= 255 ? bits : 0;
    }
}

// Encrypts with Crypto++'s RC2 in CBC mode with PKCS padding.
std::string rc2Encrypt(const std::string& key, int effectiveBits, const std::string& iv, const std::string& plain)
{
    // The third argument sets the effective key bits separately from the key's length in bytes.
    CryptoPP::RC2::Encryption rc2(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(), effectiveBits);
    // The CBC object refers to rc2 and reads a full 8-byte IV from iv, so iv must hold at least
    // one block.
    CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(rc2, reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    std::string cipher;
    // With pumpAll set to true, all the input goes through at once. The filter pads with PKCS by
    // default. The source owns the filter, and the filter owns the sink.
    CryptoPP::StringSource(plain, true,
                           new CryptoPP::StreamTransformationFilter(cbc, new CryptoPP::StringSink(cipher)));
    return cipher;
}

struct Rc2Vector {
    int keyLength = 0;
    int effectiveBits = 0;
    std::string key, plain, cipher;
};

// RFC 2268's vectors as Crypto++ ships them: per vector the key length and
// effective key bits (hexadecimal), then key, plaintext and ciphertext.
std::vector<Rc2Vector> readRc2Vectors(const std::string& file)
{
    // A file that cannot be opened yields no vectors. The caller asserts the list is not empty.
    std::ifstream stream(file);
    std::vector<Rc2Vector> vectors;
    std::vector<std::string> lines;
    // A group of lines needs the two header lines and at least one line of hex. Shorter groups are
    // dropped.
    auto finish = [&] {
        if (lines.size() < 3) return;
        Rc2Vector v;
        v.keyLength = std::stoi(lines[0], nullptr, 16);
        v.effectiveBits = std::stoi(lines[1], nullptr, 16);
        std::string hex;
        // The hex lines of a group are joined, so the data may wrap over several lines.
        for (size_t i = 2; i < lines.size(); ++i) hex += lines[i];
        const std::string bytes = fromHex(hex);
        // The bytes are laid out as the key, then 8 bytes of plaintext, then 8 bytes of
        // ciphertext, which is one RC2 block each.
        v.key = bytes.substr(0, v.keyLength);
        v.plain = bytes.substr(v.keyLength, 8);
        v.cipher = bytes.substr(v.keyLength + 8, 8);
        vectors.push_back(v);
    };
    for (std::string line; std::getline(stream, line);) {
        // Any line that is blank or holds only whitespace ends the current vector.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            finish();
            lines.clear();
        } else {
            lines.push_back(line);
        }
    }
    // This picks up the last vector when the file does not end with a blank line.
    finish();
    return vectors;
}

TEST(Rc2, DecryptsTheRfc2268VectorsThroughTheVersionTable)
{
    // This path is where Crypto++'s test data is installed. Without it the test stops at the
    // assertion below.
    const auto vectors = readRc2Vectors("/usr/share/crypto++/TestData/rc2val.dat");
    ASSERT_FALSE(vectors.empty());
    BaseOnlyDevice device;
    const std::string zeroIv(8, '\0');
    int decrypted = 0;
    for (const auto& v : vectors) {
        SCOPED_TRACE(toHex(v.key) + " with " + std::to_string(v.effectiveBits) + " bits");
        const long version = versionForEffectiveBits(v.effectiveBits);
        if (version == 0) continue;  // a length no version of the device's table names
        // With a zero IV the first CBC block is the bare block cipher; a second
        // block carries the padding.
        const std::string padBlock = rc2Encrypt(v.key, v.effectiveBits, v.cipher, std::string(8, '\x08')).substr(0, 8);
        // padBlock is encrypted with v.cipher as its IV because in CBC the second block is the
        // cipher of the padding block XORed with the first ciphertext block. rc2Encrypt pads its 8
        // input bytes to 16, so substr keeps only the first block. Decrypting the 16 bytes strips
        // the eight 0x08 bytes and leaves the vector's plaintext.
        const Bytes plain = device.decryptData(block(v.key), block(zeroIv), CryptoPP::Integer(version),
                                               block(v.cipher + padBlock), Oid::kRc2Cbc);
        EXPECT_EQ(toHex(str(plain)), toHex(v.plain));
        ++decrypted;
    }
    // This catches the case where every vector is skipped for an unknown length.
    EXPECT_GT(decrypted, 0);
}

struct OpensslRc2Case {
    const char* cipher;
    int keyLength;
    long version;
};

TEST(Rc2, DecryptsOpensslRc2WithTheMatchingVersion)
{
    TempFolder dir;
    BaseOnlyDevice device;
    const std::string plain = "RC2 ciphertext made by the openssl command";
    const std::string iv = fromHex("0001020304050607");
    writeFile(dir / "plain", plain);
    // The openssl ciphers rc2-40-cbc and rc2-64-cbc use 5- and 8-byte keys with 40 and 64
    // effective bits. rc2-cbc uses a 16-byte key with 128.
    for (const auto& c : {OpensslRc2Case{"-rc2-40-cbc", 5, 160}, OpensslRc2Case{"-rc2-64-cbc", 8, 120},
                          OpensslRc2Case{"-rc2-cbc", 16, 58}}) {
        SCOPED_TRACE(c.cipher);
        const std::string key = fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0").substr(0, c.keyLength);
        // RC2 is found in openssl's legacy provider. The default provider is loaded alongside it
        // for everything else.
        const std::string cipher =
            runChecked({"openssl", "enc", c.cipher, "-provider", "legacy", "-provider", "default", "-K", toHex(key),
                        "-iv", toHex(iv), "-in", (dir / "plain").string()});
        EXPECT_EQ(
            str(device.decryptData(block(key), block(iv), CryptoPP::Integer(c.version), block(cipher), Oid::kRc2Cbc)),
            plain);
        // Any other effective length gives other bytes or a padding failure.
        try {
            // This swaps 58 and 120 to pick a wrong effective length. A wrong length may decrypt
            // to other bytes or fail the padding check, and the empty catch accepts the second
            // outcome.
            EXPECT_NE(str(device.decryptData(block(key), block(iv), CryptoPP::Integer(c.version == 58 ? 120L : 58L),
                                             block(cipher), Oid::kRc2Cbc)),
                      plain);
        } catch (const CryptoPP::InvalidCiphertext&) {
        }
    }
}

TEST(Rc2, VersionTableAndItsLimits)
{
    BaseOnlyDevice device;
    const std::string key = fromHex("00112233445566778899AABBCCDDEEFF"), iv = fromHex("FFEEDDCCBBAA9988");
    // 65 (32 bits) and versions of 255 and more (the length itself).
    for (int bits : {32, 255, 256, 1024}) {
        SCOPED_TRACE(bits);
        const std::string cipher = rc2Encrypt(key, bits, iv, "effective key bits");
        EXPECT_EQ(str(device.decryptData(block(key), block(iv), CryptoPP::Integer(versionForEffectiveBits(bits)),
                                         block(cipher), Oid::kRc2Cbc)),
                  "effective key bits");
    }
    const std::string cipher = rc2Encrypt(key, 128, iv, "x");
    // 0 and 254 fall just below the identity range, 40 and 128 are bit lengths rather than
    // versions, and the negative values include the smallest 32-bit long.
    for (long version : {0L, 254L, 40L, 128L, -1L, -2147483648L}) {
        SCOPED_TRACE(version);
        expectCryptoQM(
            [&] { device.decryptData(block(key), block(iv), CryptoPP::Integer(version), block(cipher), Oid::kRc2Cbc); },
            "decryptData: unable to decrypt RC2 with " + std::to_string(version) +
                " (EKB). 58 (128), 65 (32), 120 (64), 160 (40) supported.");
    }
    // The four-argument form is version 0.
    expectCryptoQM([&] { device.decryptData(block(key), block(iv), block(cipher), Oid::kRc2Cbc); },
                   "decryptData: unable to decrypt RC2 with 0 (EKB). 58 (128), 65 (32), 120 (64), 160 (40) supported.");
    // The first two values lie just outside the 32-bit signed range, and the third is 2^64. Each
    // one is refused with the message below.
    for (const char* tooLarge : {"2147483648", "-2147483649", "18446744073709551616"}) {
        SCOPED_TRACE(tooLarge);
        expectCryptoQM(
            [&] {
                device.decryptData(block(key), block(iv), CryptoPP::Integer(tooLarge), block(cipher), Oid::kRc2Cbc);
            },
            "intParamValue is not convertable to long.");
    }
    // Crypto++ refuses more than 1024 effective bits, keys outside 1 to 128
    // bytes and IVs other than 8 bytes.
    EXPECT_THROW(device.decryptData(block(key), block(iv), CryptoPP::Integer(1025L), block(cipher), Oid::kRc2Cbc),
                 CryptoPP::InvalidArgument);
    // An empty key is below the one-byte minimum.
    EXPECT_THROW(device.decryptData(Bytes(), block(iv), CryptoPP::Integer(58L), block(cipher), Oid::kRc2Cbc),
                 CryptoPP::InvalidKeyLength);
    // 129 bytes is one byte over the 128-byte maximum.
    EXPECT_THROW(device.decryptData(Bytes(129), block(iv), CryptoPP::Integer(58L), block(cipher), Oid::kRc2Cbc),
                 CryptoPP::InvalidKeyLength);
    // These IV lengths fall on either side of the 8-byte block, plus an empty IV.
    for (size_t ivLength : {0u, 7u, 9u}) {
        EXPECT_THROW(
            device.decryptData(block(key), Bytes(ivLength), CryptoPP::Integer(58L), block(cipher), Oid::kRc2Cbc),
            CryptoPP::InvalidArgument);
    }
}

// ------------------------------------------------------------------ random keys

TEST(SessionKeys, AreFreshBytesOfTheCipherSizes)
{
    BaseOnlyDevice device;
    const Bytes first = device.generateSessionKey(Oid::kDesEde3Cbc);
    const Bytes second = device.generateSessionKey(Oid::kDesEde3Cbc);
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(second.size(), 24u);
    // Two random 24-byte keys are almost never equal, so equality means the key was not fresh.
    EXPECT_NE(first, second);
    const Bytes iv = device.generateIV(Oid::kDesEde3Cbc);
    // The IV is the 8-byte DES block size.
    EXPECT_EQ(iv.size(), 8u);
    EXPECT_NE(iv, device.generateIV(Oid::kDesEde3Cbc));
    // The key is usable as it comes (no parity fixed).
    const Bytes cipher = device.encryptData(first, iv, block("k"), Oid::kDesEde3Cbc);
    // Using the raw random key in both directions shows that no parity adjustment is needed for it
    // to work.
    EXPECT_EQ(str(device.decryptData(first, iv, cipher, Oid::kDesEde3Cbc)), "k");
}

}  // namespace
}  // namespace cqmtest
