// The PKCS#12 file device against files written by the openssl command and
// outside test vectors: containers, selection, signing both ways, key
// unwrapping, the failure paths and what closing leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <typeinfo>

#include "cryptoqm/p12filedevice.h"
#include "device_testing.h"
#include "testsupport/typed_passwords.h"

namespace cqmtest {
namespace {

namespace fs = std::filesystem;
namespace Oid = CryptoQM::AlgorithmOid;
using CryptoQM::CryptoQMException;
using CryptoQM::P12FileDevice;
using Bytes = CryptoPP::SecByteBlock;
using Ids = std::vector<std::string>;

const char kKeyNotAssigned[] = "Private key not assigned - must call setVaultInfo first!!";
const char kMacFailed[] = "Message authentication on the PFX failed. Verify the PKCS#12 password.";
const char kUnsupportedEncryptedData[] = "Unsupported encryption algorithm in EncryptedData.";
const char kUnsupportedKeyBag[] = "Unsupported encryption algorithm in PKCS8ShroudedKeyBag.";
const std::int32_t kMacFailedCode = static_cast<std::int32_t>(0x80000007u);
const char* const kSignatureOids[] = {Oid::kSha1WithRsa, Oid::kSha256WithRsa, Oid::kSha512WithRsa};

// windows-1250 bytes of "Příliš žluťoučký", as the COM layer hands a
// non-ASCII password over; not valid UTF-8, so the openssl command too takes
// each byte as one UTF-16 unit.
const std::string kCp1250Password = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD";

// A CA, a user certificate it issued (2048 bits) and a second one (1024
// bits), made once per test program run of a suite.
class P12DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempFolder;
        ca_ = new Credential(makeSelfSigned(dir_->path(), "Test CA", 2048));
        user_ = new Credential(makeIssued(dir_->path(), "User One", *ca_, 2048));
        second_ = new Credential(makeIssued(dir_->path(), "User Two", *ca_, 1024));
    }
    static void TearDownTestSuite()
    {
        delete second_;
        delete user_;
        delete ca_;
        delete dir_;
    }

    // A new PKCS#12 file in the test's folder.
    fs::path pkcs12(const std::string& name, const Credential& credential, const Pkcs12Options& options)
    {
        const fs::path file = tmp_ / (name + ".p12");
        makePkcs12(file, credential, options);
        return file;
    }

    static Pkcs12Options legacy(const std::string& password)
    {
        Pkcs12Options options;
        options.password = password;
        return options;
    }

    // The certificate as the device lists it: single-line Base64 of the DER.
    static std::string base64Of(const Credential& credential)
    {
        std::string text = runChecked({"openssl", "base64", "-A", "-in", credential.certDer.string()});
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // True when `openssl dgst` accepts signature over data with the
    // credential's public key.
    bool opensslVerifies(const Credential& credential, const char* oid, const std::string& data, const Bytes& signature)
    {
        writeFile(tmp_ / "data", data);
        writeFile(tmp_ / "signature", str(signature));
        const ProcessResult result =
            runProgram({"openssl", "dgst", opensslDigestOf(oid), "-verify", credential.pubKey.string(), "-signature",
                        (tmp_ / "signature").string(), (tmp_ / "data").string()});
        return result.exitCode == 0 && result.out == "Verified OK\n";
    }

    static TempFolder* dir_;
    static Credential* ca_;
    static Credential* user_;
    static Credential* second_;
    TempFolder tmp_;
};

TempFolder* P12DeviceTest::dir_ = nullptr;
Credential* P12DeviceTest::ca_ = nullptr;
Credential* P12DeviceTest::user_ = nullptr;
Credential* P12DeviceTest::second_ = nullptr;

// ------------------------------------------------------------------ openssl files, both ways

struct PasswordCase {
    const char* name;
    std::string password;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class P12InteropTest : public P12DeviceTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(P12InteropTest, ListsSelectsAndSignsForOpenssl)
{
    const fs::path file = pkcs12("legacy", *user_, legacy(GetParam().password));
    P12FileDevice device(file.c_str(), GetParam().password.c_str());

    Ids ids, certificates;
    device.listContainers(ids, certificates);
    ASSERT_EQ(ids, Ids{certificateSha1(*user_)});
    EXPECT_EQ(certificates, Ids{base64Of(*user_)});

    device.setVaultInfo(ids[0]);
    EXPECT_EQ(str(device.getCert()), readBytes(user_->certDer));
    EXPECT_EQ(device.getCertChain(), device.getCert());

    const std::string data = "Data the user signs: " + GetParam().password;
    for (const char* oid : kSignatureOids) {
        SCOPED_TRACE(oid);
        const Bytes signature = device.signData(block(data), oid);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(opensslVerifies(*user_, oid, data, signature));
        EXPECT_TRUE(device.verifyData(block(data), rsaPublicKeyDer(*user_), signature, oid));
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, P12InteropTest,
                         ::testing::Values(PasswordCase{"Ascii", "heslo123"}, PasswordCase{"Empty", ""},
                                           PasswordCase{"Cp1250", kCp1250Password}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P12DeviceTest, PkeyutlAcceptsTheSignatureOfTheDevicesOwnDigest)
{
    P12FileDevice device(pkcs12("legacy", *user_, legacy("pw")).c_str(), "pw");
    device.setVaultInfo(certificateSha1(*user_));
    const std::string data(1000, 'd');
    writeFile(tmp_ / "digest", str(device.digestData(block(data), Oid::kSha256)));
    writeFile(tmp_ / "signature", str(device.signData(block(data), Oid::kSha256WithRsa)));
    const ProcessResult result =
        runProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", user_->pubKey.string(), "-pkeyopt",
                    "digest:sha256", "-in", (tmp_ / "digest").string(), "-sigfile", (tmp_ / "signature").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Signature Verified Successfully\n");
}

TEST_F(P12DeviceTest, VerifiesSignaturesMadeByOpenssl)
{
    BaseOnlyDevice device;
    const std::string data = "Signed by the openssl command";
    writeFile(tmp_ / "data", data);
    // The certificate's public key, as a PKCS#1 RSAPublicKey.
    writeFile(tmp_ / "cert-pub.pem",
               runChecked({"openssl", "x509", "-in", user_->cert.string(), "-pubkey", "-noout"}));
    const Bytes publicKey = block(runChecked(
        {"openssl", "rsa", "-pubin", "-in", (tmp_ / "cert-pub.pem").string(), "-RSAPublicKey_out", "-outform", "DER"}));
    for (const char* oid : kSignatureOids) {
        SCOPED_TRACE(oid);
        const Bytes signature = block(runChecked(
            {"openssl", "dgst", opensslDigestOf(oid), "-sign", user_->key.string(), (tmp_ / "data").string()}));
        EXPECT_TRUE(device.verifyData(block(data), publicKey, signature, oid));
        EXPECT_FALSE(device.verifyData(block(data + "."), publicKey, signature, oid));
    }
}

TEST_F(P12DeviceTest, TwoContainersAreListedInFileOrderAndEachSigns)
{
    const fs::path joined = tmp_ / "two.p12";
    joinPkcs12({pkcs12("one", *user_, legacy("pw")), pkcs12("two", *second_, legacy("pw"))}, "pw", joined);
    runChecked({"openssl", "pkcs12", "-legacy", "-noout", "-in", joined.string(), "-passin", "pass:pw"});

    P12FileDevice device(joined.c_str(), "pw");
    Ids ids, certificates;
    device.listContainers(ids, certificates);
    ASSERT_EQ(ids, (Ids{certificateSha1(*user_), certificateSha1(*second_)}));
    EXPECT_EQ(certificates, (Ids{base64Of(*user_), base64Of(*second_)}));

    device.setVaultInfo(ids[1]);
    EXPECT_EQ(str(device.getCert()), readBytes(second_->certDer));
    Bytes signature = device.signData(block("second"), Oid::kSha256WithRsa);
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(opensslVerifies(*second_, Oid::kSha256WithRsa, "second", signature));

    device.setVaultInfo(ids[0]);
    signature = device.signData(block("first"), Oid::kSha256WithRsa);
    EXPECT_TRUE(opensslVerifies(*user_, Oid::kSha256WithRsa, "first", signature));

    // The lists are appended to, not replaced.
    device.listContainers(ids, certificates);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(certificates.size(), 4u);
}

TEST_F(P12DeviceTest, UnwrapsKeysWrappedByOpensslAndByTheDevice)
{
    P12FileDevice device(pkcs12("legacy", *user_, legacy("pw")).c_str(), "pw");
    device.setVaultInfo(certificateSha1(*user_));

    const std::string sessionKey = fromHex("00112233445566778899AABBCCDDEEFF0011223344556677");
    writeFile(tmp_ / "key", sessionKey);
    const std::string wrapped =
        runChecked({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", user_->pubKey.string(), "-pkeyopt",
                    "rsa_padding_mode:pkcs1", "-in", (tmp_ / "key").string()});
    EXPECT_EQ(toHex(str(device.unwrapKey(block(wrapped), Oid::kRsaEncryption))), toHex(sessionKey));

    const Bytes ownWrap = device.wrapKey(block(sessionKey), subjectPublicKeyInfoDer(*user_), Oid::kRsaEncryption);
    EXPECT_EQ(str(device.unwrapKey(ownWrap, Oid::kRsaEncryption)), sessionKey);

    // Ciphertexts that do not decode, whatever their length.
    for (size_t length : {256u, 255u, 257u, 0u}) {
        SCOPED_TRACE(length);
        EXPECT_THROW(device.unwrapKey(Bytes(length), Oid::kRsaEncryption), CryptoPP::InvalidCiphertext);
    }
    Bytes tampered = block(wrapped);
    tampered[0] ^= 0x80;
    EXPECT_THROW(device.unwrapKey(tampered, Oid::kRsaEncryption), CryptoPP::InvalidCiphertext);

    expectCryptoQM([&] { device.unwrapKey(block(wrapped), Oid::kSha1WithRsa); },
                   "unwrapKey - unsupported algorithm OID: 1.2.840.113549.1.1.5.");
}

// ------------------------------------------------------------------ failure paths

TEST_F(P12DeviceTest, ConstructionFailures)
{
    const fs::path file = pkcs12("legacy", *user_, legacy("pw"));
    expectCryptoQM([&] { P12FileDevice(nullptr, "pw"); }, "pkcs12File cannot be null.");
    expectCryptoQM([&] { P12FileDevice(file.c_str(), nullptr); }, "password cannot be null.");
    const fs::path missing = tmp_ / "missing.p12";
    ::testing::internal::CaptureStdout();
    expectCryptoQM([&] { P12FileDevice(missing.c_str(), "pw"); }, "Can't get stat of file.");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error stat " + missing.string() + ": not existing");
    expectCryptoQM([&] { P12FileDevice(tmp_.path().c_str(), "pw"); }, "Failed to load file");
    // Nothing waits for a writer.
    const fs::path fifo = tmp_ / "fifo.p12";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expectCryptoQM([&] { P12FileDevice(fifo.c_str(), "pw"); }, "Failed to load file");
}

TEST_F(P12DeviceTest, NothingSignsWithoutASelectedKey)
{
    const fs::path file = pkcs12("legacy", *user_, legacy("pw"));
    const std::vector<std::pair<const char*, std::function<void(P12FileDevice&)>>> states = {
        {"just made", [](P12FileDevice&) {}},
        {"unknown identifier", [](P12FileDevice& d) { d.setVaultInfo("0102"); }},
        {"closed",
         [](P12FileDevice& d) {
             d.setVaultInfo(certificateSha1(*user_));
             d.closeDevice();
         }},
    };
    for (const auto& [name, prepare] : states) {
        SCOPED_TRACE(name);
        P12FileDevice device(file.c_str(), "pw");
        prepare(device);
        EXPECT_EQ(device.getCert().size(), 0u);
        EXPECT_EQ(device.getCertChain().size(), 0u);
        expectCryptoQM([&] { device.signData(block("x"), Oid::kSha256WithRsa); }, kKeyNotAssigned);
        // The key is checked before the algorithm.
        expectCryptoQM([&] { device.signData(block("x"), "1.2.3"); }, kKeyNotAssigned);
        expectCryptoQM([&] { device.unwrapKey(Bytes(256), "1.2.3"); }, kKeyNotAssigned);
    }
}

TEST_F(P12DeviceTest, SignDataTakesOnlySignatureOids)
{
    P12FileDevice device(pkcs12("legacy", *user_, legacy("pw")).c_str(), "pw");
    device.setVaultInfo(certificateSha1(*user_));
    // The digest OID that digestData accepts is no signature algorithm.
    EXPECT_EQ(device.digestData(block("x"), Oid::kSha1).size(), 20u);
    for (const char* oid : {Oid::kSha1, "1.2.840.113549.1.1.12", Oid::kRsaEncryption}) {
        expectCryptoQM([&] { device.signData(block("x"), oid); },
                       std::string("signData - unsupported signature algorithm OID: ") + oid + ".");
    }
    expectCryptoQM([&] { device.signData(block("x"), nullptr); },
                   "signData - unsupported signature algorithm OID: (null).");
}

// How listContainers ends for a file: it opens, it fails with a
// CryptoQMException of that text, or the file's structure is not one the
// reader decodes (password-based encryption with PBES2 parameters, no MAC).
struct Outcome {
    enum Kind { kOpens, kLibraryError, kMalformed } kind = kOpens;
    std::string text;
};
const Outcome kOpens{};
const Outcome kMalformed{Outcome::kMalformed, ""};
Outcome libraryError(std::string text) { return Outcome{Outcome::kLibraryError, std::move(text)}; }

// Expects listContainers to end as the outcome says; true when it opened.
bool listEndsAs(P12FileDevice& device, const Outcome& outcome, Ids& ids, Ids& certificates)
{
    switch (outcome.kind) {
        case Outcome::kLibraryError:
            expectCryptoQM([&] { device.listContainers(ids, certificates); }, outcome.text);
            break;
        case Outcome::kMalformed:
            EXPECT_THROW(device.listContainers(ids, certificates), CryptoPP::BERDecodeErr);
            break;
        case Outcome::kOpens:
            device.listContainers(ids, certificates);
            return true;
    }
    EXPECT_TRUE(ids.empty());
    return false;
}

// What the device makes of files that openssl writes with other choices.
struct ProfileCase {
    const char* name;
    Pkcs12Options options;
    Outcome outcome;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

Pkcs12Options profile(bool legacyMode, std::string certPbe, std::string keyPbe, std::string macAlg, int iterations = 0)
{
    Pkcs12Options options;
    options.password = "profile";
    options.legacy = legacyMode;
    options.certPbe = std::move(certPbe);
    options.keyPbe = std::move(keyPbe);
    options.macAlg = std::move(macAlg);
    options.iterations = iterations;
    return options;
}

class P12ProfileTest : public P12DeviceTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(P12ProfileTest, OpensOnlyWhatTheReaderKnows)
{
    P12FileDevice device(pkcs12("profile", *user_, GetParam().options).c_str(), "profile");
    Ids ids, certificates;
    if (!listEndsAs(device, GetParam().outcome, ids, certificates)) return;
    ASSERT_EQ(ids, Ids{certificateSha1(*user_)});
    device.setVaultInfo(ids[0]);
    EXPECT_TRUE(opensslVerifies(*user_, Oid::kSha1WithRsa, "p", device.signData(block("p"), Oid::kSha1WithRsa)));
}

INSTANTIATE_TEST_SUITE_P(
    OpensslChoices, P12ProfileTest,
    ::testing::Values(ProfileCase{"Legacy", profile(true, "", "", ""), kOpens},
                      ProfileCase{"OneIteration", profile(true, "", "", "", 1), kOpens},
                      ProfileCase{"PlainCertificates", profile(false, "NONE", "PBE-SHA1-3DES", "sha1"), kOpens},
                      ProfileCase{"ModernDefault", profile(false, "", "", ""), kMalformed},
                      ProfileCase{"AesCertificates", profile(true, "AES-256-CBC", "", ""), kMalformed},
                      ProfileCase{"AesKey", profile(true, "", "AES-256-CBC", ""), kMalformed},
                      ProfileCase{"TripleDesCertificates", profile(true, "PBE-SHA1-3DES", "", ""),
                                  libraryError(kUnsupportedEncryptedData)},
                      ProfileCase{"Rc2Key", profile(true, "", "PBE-SHA1-RC2-40", ""), libraryError(kUnsupportedKeyBag)},
                      ProfileCase{
                          "Sha256Mac", profile(true, "", "", "sha256"),
                          libraryError("Unsupported digest algorithm - only SHA is supported for the moment.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(P12DeviceTest, AFileWithoutMacIsMalformed)
{
    Pkcs12Options options = legacy("pw");
    options.noMac = true;
    P12FileDevice device(pkcs12("nomac", *user_, options).c_str(), "pw");
    Ids ids, certificates;
    EXPECT_THROW(device.listContainers(ids, certificates), CryptoPP::BERDecodeErr);
}

// A wrong password shows in the first encrypted part when there is one
// (as a rule a padding failure, rarely malformed plaintext), else in the MAC.
TEST_F(P12DeviceTest, WrongPasswords)
{
    const fs::path encrypted = pkcs12("legacy", *user_, legacy("right"));
    for (const char* wrong : {"wrong", "Right", "", "right "}) {
        SCOPED_TRACE(wrong);
        P12FileDevice device(encrypted.c_str(), wrong);
        Ids ids, certificates;
        try {
            device.listContainers(ids, certificates);
            ADD_FAILURE() << "opened with a wrong password";
        } catch (const CryptoPP::InvalidCiphertext&) {
        } catch (const CryptoPP::BERDecodeErr&) {
        }
        EXPECT_THROW(device.setVaultInfo(certificateSha1(*user_)), CryptoPP::Exception);
        EXPECT_TRUE(ids.empty());
    }

    Pkcs12Options plain = profile(false, "NONE", "PBE-SHA1-3DES", "sha1");
    plain.password = "right";
    P12FileDevice device(pkcs12("plain", *user_, plain).c_str(), "wrong");
    Ids ids, certificates;
    expectCryptoQM([&] { device.listContainers(ids, certificates); }, kMacFailed, kMacFailedCode);
    expectCryptoQM([&] { device.setVaultInfo(certificateSha1(*user_)); }, kMacFailed, kMacFailedCode);
}

using testsupport::kCzech;
using testsupport::kHeslo;
using testsupport::kHesloPlain;

// Files made by openssl with a password that is not ASCII open with the
// characters typed: first byte-wise, as before, then as the characters
// themselves. Only the same characters pass the file's MAC.
TEST_F(P12DeviceTest, PasswordsOpenInEitherSpelling)
{
    const struct {
        const char* what;
        std::string_view fileMadeWith;  // the bytes openssl gets
        Pkcs12Options options;
        const testsupport::TypedPassword& typed;
        bool withCharacters;  // whether the device gets the second spelling
        bool opens;
    } cases[] = {
        {"heslož, written by openssl", kHeslo.utf8, legacy(""), kHeslo, true, true},
        {"a longer Czech password", kCzech.utf8, legacy(""), kCzech, true, true},
        {"plain certificates: only the MAC tells", kCzech.utf8, profile(false, "NONE", "PBE-SHA1-3DES", "sha1"), kCzech,
         true, true},
        // Each byte one character, as this system's files were made: the
        // first spelling, which opens them as it always did.
        {"heslož, byte-wise", kHeslo.cp1250, legacy(""), kHeslo, true, true},
        {"byte-wise, without the characters", kCzech.cp1250, legacy(""), kCzech, false, true},
        {"the characters not given", kCzech.utf8, legacy(""), kCzech, false, false},
        {"wrong password", kHeslo.utf8, legacy(""), kHesloPlain, true, false},
        {"wrong password, only the MAC tells", kHeslo.utf8, profile(false, "NONE", "PBE-SHA1-3DES", "sha1"),
         kHesloPlain, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pkcs12Options options = c.options;
        options.password = std::string(c.fileMadeWith);
        const fs::path file = pkcs12("spelling", *user_, options);
        const std::string ansi(c.typed.cp1250);
        P12FileDevice device(file.c_str(), ansi.c_str(), c.withCharacters ? c.typed.characters : std::u16string_view());
        Ids ids, certificates;
        if (!c.opens) {
            // Refused as the first spelling alone refuses it.
            P12FileDevice byteWise(file.c_str(), ansi.c_str());
            std::string expected;
            try {
                byteWise.listContainers(ids, certificates);
            } catch (const std::exception& failure) {
                expected = std::string(typeid(failure).name()) + failure.what();
            }
            std::string refused;
            try {
                device.listContainers(ids, certificates);
            } catch (const std::exception& failure) {
                refused = std::string(typeid(failure).name()) + failure.what();
            }
            EXPECT_FALSE(refused.empty());
            EXPECT_EQ(refused, expected);
            EXPECT_TRUE(ids.empty());
            EXPECT_THROW(device.setVaultInfo(certificateSha1(*user_)), std::exception);
            continue;
        }
        device.listContainers(ids, certificates);
        ASSERT_EQ(ids, Ids{certificateSha1(*user_)});
        device.setVaultInfo(ids[0]);
        EXPECT_TRUE(
            opensslVerifies(*user_, Oid::kSha256WithRsa, "data", device.signData(block("data"), Oid::kSha256WithRsa)));
    }
}

TEST_F(P12DeviceTest, AFailedSelectionKeepsThePreviousOne)
{
    // The second container's key bag uses a scheme the reader refuses, which
    // shows only when that key is decrypted.
    const fs::path joined = tmp_ / "mixed.p12";
    Pkcs12Options rc2Key = legacy("pw");
    rc2Key.keyPbe = "PBE-SHA1-RC2-40";
    joinPkcs12({pkcs12("one", *user_, legacy("pw")), pkcs12("two", *second_, rc2Key)}, "pw", joined);

    P12FileDevice device(joined.c_str(), "pw");
    device.setVaultInfo(certificateSha1(*user_));
    expectCryptoQM([&] { device.setVaultInfo(certificateSha1(*second_)); }, kUnsupportedKeyBag);
    EXPECT_EQ(str(device.getCert()), readBytes(user_->certDer));
    EXPECT_TRUE(
        opensslVerifies(*user_, Oid::kSha256WithRsa, "still", device.signData(block("still"), Oid::kSha256WithRsa)));
}

// An RSA key whose modulus 143 (= 11 * 13, e = 7, d = 103) is far shorter
// than any padding, in a certificate that the test CA issues over it.
const char kTinyRsaKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MDICAQAwDQYJKoZIhvcNAQEBBQAEHjAcAgEAAgIAjwIBBwIBZwIBCwIBDQIBAwIB\n"
    "BwIBBg==\n"
    "-----END PRIVATE KEY-----\n";

TEST_F(P12DeviceTest, AKeyTooShortForItsPaddingIsRefused)
{
    Credential tiny;
    tiny.key = tmp_ / "tiny.key.pem";
    tiny.pubKey = tmp_ / "tiny.pub.pem";
    tiny.cert = tmp_ / "tiny.cert.pem";
    writeFile(tiny.key, kTinyRsaKey);
    runChecked({"openssl", "pkey", "-in", tiny.key.string(), "-pubout", "-out", tiny.pubKey.string()});
    runChecked({"openssl", "x509", "-new", "-subj", "/CN=Tiny", "-force_pubkey", tiny.pubKey.string(), "-CA",
                ca_->cert.string(), "-CAkey", ca_->key.string(), "-days", "30", "-out", tiny.cert.string()});

    P12FileDevice device(pkcs12("tiny", tiny, legacy("pw")).c_str(), "pw");
    device.setVaultInfo(certificateSha1(tiny));
    // Unpadding would read past its block before anything noticed the key;
    // the signer checks the key length itself.
    EXPECT_THROW(device.unwrapKey(block("\x05"), Oid::kRsaEncryption), CryptoPP::InvalidKeyLength);
    EXPECT_THROW(device.signData(block("x"), Oid::kSha1WithRsa), CryptoPP::PK_SignatureScheme::KeyTooShort);
}

// ------------------------------------------------------------------ closing and copying

TEST_F(P12DeviceTest, CloseDeviceForgetsKeyCertificateAndPassword)
{
    P12FileDevice device(pkcs12("legacy", *user_, legacy("pw")).c_str(), "pw");
    device.setVaultInfo(certificateSha1(*user_));
    device.closeDevice();
    device.reset();
    EXPECT_EQ(device.getCert().size(), 0u);
    expectCryptoQM([&] { device.signData(block("x"), Oid::kSha256WithRsa); }, kKeyNotAssigned);
    // The file stays, the password does not: it is now tried as empty.
    Ids ids, certificates;
    EXPECT_THROW(device.listContainers(ids, certificates), CryptoPP::Exception);

    P12FileDevice open(pkcs12("empty", *user_, legacy("")).c_str(), "");
    open.closeDevice();
    open.listContainers(ids, certificates);
    EXPECT_EQ(ids, Ids{certificateSha1(*user_)});
}

TEST_F(P12DeviceTest, CopiesTakeAllFiveFields)
{
    P12FileDevice selected(pkcs12("user", *user_, legacy("one")).c_str(), "one");
    selected.setVaultInfo(certificateSha1(*user_));
    P12FileDevice other(pkcs12("second", *second_, legacy("two")).c_str(), "two");

    other = selected;
    P12FileDevice copy(selected);
    selected.closeDevice();
    for (P12FileDevice* device : {&other, &copy}) {
        EXPECT_EQ(str(device->getCert()), readBytes(user_->certDer));
        EXPECT_TRUE(opensslVerifies(*user_, Oid::kSha1WithRsa, "c", device->signData(block("c"), Oid::kSha1WithRsa)));
        Ids ids, certificates;
        device->listContainers(ids, certificates);
        EXPECT_EQ(ids, Ids{certificateSha1(*user_)});
    }
}

// ------------------------------------------------------------------ outside vectors

struct VectorCase {
    const char* file;
    const char* password;
    Outcome outcome;
    std::vector<std::string> ids;
    bool hasShroudedKey;  // else the key is in a plain key bag, which the device skips
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.file; }

class P12VectorTest : public ::testing::TestWithParam<VectorCase> {};

const char kVectorDir[] = "/usr/lib/python3/dist-packages/cryptography_vectors/pkcs12/";
const char kCaKeyId[] = "2534F63C8F948CE54827F670D924D5FC81FAA12C";

TEST_P(P12VectorTest, ListsContainersAndRefusesToSignWithEcKeys)
{
    const VectorCase& c = GetParam();
    const std::string file = std::string(kVectorDir) + c.file;
    P12FileDevice device(file.c_str(), c.password);
    Ids ids, certificates;
    if (!listEndsAs(device, c.outcome, ids, certificates)) return;
    EXPECT_EQ(ids, c.ids);
    const std::string certificatePem = runChecked({"openssl", "pkcs12", "-legacy", "-in", file, "-nokeys", "-clcerts",
                                                   "-passin", std::string("pass:") + c.password});
    const std::string der = runChecked({"openssl", "x509", "-outform", "DER"}, certificatePem);
    device.setVaultInfo(ids[0]);
    EXPECT_EQ(toHex(str(device.getCert())), toHex(der));
    if (c.hasShroudedKey) {
        // The key is an EC key: it is no RSA key in PKCS#1 or PKCS#8 form.
        EXPECT_THROW(device.signData(block("x"), Oid::kSha256WithRsa), CryptoPP::BERDecodeErr);
        EXPECT_THROW(device.unwrapKey(Bytes(32), Oid::kRsaEncryption), CryptoPP::BERDecodeErr);
    } else {
        expectCryptoQM([&] { device.signData(block("x"), Oid::kSha256WithRsa); }, kKeyNotAssigned);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CryptographyVectors, P12VectorTest,
    ::testing::Values(VectorCase{"cert-rc2-key-3des.p12", "cryptography", kOpens, {kCaKeyId}, true},
                      VectorCase{"cert-none-key-none.p12", "cryptography", kOpens, {kCaKeyId}, false},
                      VectorCase{"cert-key-aes256cbc.p12", "cryptography", kMalformed, {}, true},
                      VectorCase{"name-2-3-pwd.p12", "password", libraryError(kUnsupportedEncryptedData), {}, true}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.file; *p != '.'; ++p) name += std::isalnum(*p) ? *p : '_';
        return name;
    });

TEST(P12Vectors, WrongPasswordsOnOutsideFiles)
{
    // The second file was written with an absent password, which the key
    // derivation takes as no bytes at all, while an empty password is the
    // two bytes 00 00: the device cannot open it.
    for (const auto& [name, password] :
         {std::pair{"cert-rc2-key-3des.p12", "Cryptography"}, std::pair{"no-password.p12", ""}}) {
        SCOPED_TRACE(name);
        P12FileDevice device((std::string(kVectorDir) + name).c_str(), password);
        Ids ids, certificates;
        EXPECT_THROW(device.listContainers(ids, certificates), CryptoPP::Exception);
    }
}

}  // namespace
}  // namespace cqmtest
