// SignedDataVerifier: SignedData made by `openssl cms -sign` (DER and
// streamed BER, with and without signed attributes), SignedData built here
// element by element for the structural cases, changed messages, and
// malformed input, which must give an exception or false, never a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cryptopp/cryptlib.h>
#include <cryptopp/sha.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cqxcryptodevice.h"
#include "cryptoqm/helpers.h"
#include "signeddata_verifier.h"
#include "support/attribute_fixtures.h"
#include "support/der.h"
#include "support/device_fixtures.h"
#include "support/test_pki.h"

namespace {

using Block = CryptoPP::SecByteBlock;
using sxtest::Bytes;
using ::testing::HasSubstr;
namespace Oid = CryptoQM::AlgorithmOid;
namespace der = sxtest::der;

using der::kContentType;
using der::kData;
using der::kMessageDigest;
using der::kSignedData;
// Identifiers outside AlgorithmOid, used only to provoke errors: the encrypted-data content type,
// MD5 and SHA-384.
constexpr char kEncryptedData[] = "1.2.840.113549.1.7.6";
constexpr char kMd5[] = "1.2.840.113549.2.5";
constexpr char kSha384[] = "2.16.840.1.101.3.4.2.2";

using sxtest::blockOf;
using sxtest::bytesOf;

// What verify gave: its result, or the text of what it threw.
struct Outcome {
    std::optional<bool> result;
    std::string thrown;
};

// Catches only std::exception; anything else escapes and fails the calling test.
Outcome verifyWith(CryptoQM::SignedDataVerifier& verifier, CryptoQM::CryptoDeviceBase& device, const Bytes& message)
{
    Outcome outcome;
    try {
        outcome.result = verifier.verify(&device, blockOf(message));
    } catch (const std::exception& e) {
        outcome.thrown = e.what();
        // A throw with empty text would otherwise look like no outcome at all, and the
        // malformed-input test tells the two apart by this field.
        if (outcome.thrown.empty())
            outcome.thrown = "(empty exception text)";
    }
    return outcome;
}

// Lets gtest print an Outcome in failure messages.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    if (outcome.result)
        return out << (*outcome.result ? "true" : "false");
    return out << "threw \"" << outcome.thrown << "\"";
}

// The index of the first occurrence of `part` in `whole` (npos when none).
size_t find(const Bytes& whole, const Bytes& part)
{
    const auto at = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    return at == whole.end() ? std::string::npos : static_cast<size_t>(at - whole.begin());
}

// A verifier test with the user's PKCS#12 device behind the adapter, so
// that digests go through a real device; `softwareOnly` has no device.
class VerifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.object);
        adapter.setDevice(device.object.pkcs7.get());
    }

    Outcome verify(const Bytes& message, CryptoQM::CryptoDeviceBase* through = nullptr)
    {
        // A new verifier for each call, so the getters afterwards describe only this message.
        verifier = CryptoQM::SignedDataVerifier();
        return verifyWith(verifier, through ? *through : adapter, message);
    }

    sxtest::TempFolder temp;
    sxtest::UserDevice device{sxtest::DeviceKind::Pkcs12, temp};
    signatrix::CQXCryptoDevice adapter;
    signatrix::CQXCryptoDevice softwareOnly;
    CryptoQM::SignedDataVerifier verifier;
};

// --- made by openssl -----------------------------------------------------------

struct OpensslCase {
    const char* name;
    const char* digest;
    bool attributes;
    bool stream;  // -stream: indefinite lengths and a constructed content OCTET STRING
};

// Gives gtest the case name when it prints a parameter.
void PrintTo(const OpensslCase& c, std::ostream* out) { *out << c.name; }

const OpensslCase kOpensslCases[] = {
    {"Sha256Attributes", "sha256", true, false}, {"Sha1Attributes", "sha1", true, false},
    {"Sha512Attributes", "sha512", true, false}, {"Sha256NoAttributes", "sha256", false, false},
    {"Sha1NoAttributes", "sha1", false, false},  {"Sha256AttributesStreamed", "sha256", true, true},
    {"Sha1NoAttributesStreamed", "sha1", false, true},
};

class VerifierOfOpensslMessages : public VerifierTest, public ::testing::WithParamInterface<OpensslCase> {
protected:
    // Signs with the user's key via openssl, adding -stream when the case asks for it.
    Bytes sign(const Bytes& content)
    {
        std::vector<std::string> extra;
        if (GetParam().stream)
            extra.push_back("-stream");
        return sxtest::cmsSign(temp, sxtest::testPki().user, content, GetParam().digest, GetParam().attributes,
                               extra);
    }

    // Sizable, so that streaming cuts it into several segments, and with
    // bytes that look like DER.
    const Bytes content = [] {
        Bytes bytes = sxtest::bytesOf("\x04\x05hello ");
        for (int i = 0; i < 3000; ++i)
            bytes.push_back(static_cast<unsigned char>(i * 7));
        return bytes;
    }();
};

TEST_P(VerifierOfOpensslMessages, VerifiesAndGivesTheContent)
{
    const Bytes message = sign(content);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(verify(message).result, std::optional<bool>(true)) << sxtest::asn1Dump(temp, message);
    EXPECT_EQ(bytesOf(verifier.getContent()), content);
    EXPECT_EQ(bytesOf(verifier.getSignerCertificate()), sxtest::testPki().user.derBytes());
    // The signed attributes DER is empty exactly when openssl was told to write none.
    EXPECT_EQ(verifier.getSignedAttributesDer().IsEmpty(), !GetParam().attributes);

    // Without signed attributes the signature is checked in software, with
    // no device at all; with them the digest needs a device.
    const Outcome withoutDevice = verify(message, &softwareOnly);
    if (GetParam().attributes)
        EXPECT_EQ(withoutDevice.thrown, "This method is implemented in the successors of this class");
    else
        EXPECT_EQ(withoutDevice.result, std::optional<bool>(true));
}

TEST_P(VerifierOfOpensslMessages, ChangedMessagesDoNotVerify)
{
    const Bytes message = sign(content);
    // Looks for content bytes 10 to 39 in the message, so byte contentAt+5 is content byte 15.
    const size_t contentAt = find(message, Bytes(content.begin() + 10, content.begin() + 40));
    ASSERT_NE(contentAt, std::string::npos);

    Bytes changedContent = message;
    // Flipping one bit of the content must make verification return false, not throw.
    changedContent[contentAt + 5] ^= 0x01;
    EXPECT_EQ(verify(changedContent).result, std::optional<bool>(false));

    // The signature is the last element of the message, before the six
    // end-of-contents octets of a streamed one.
    Bytes changedSignature = message;
    // Flipping the top bit of the signature's last byte.
    changedSignature[changedSignature.size() - (GetParam().stream ? 7 : 1)] ^= 0x80;
    EXPECT_EQ(verify(changedSignature).result, std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(Openssl, VerifierOfOpensslMessages, ::testing::ValuesIn(kOpensslCases),
                         [](const auto& info) { return std::string(info.param.name); });

// openssl signs an empty content with signed attributes; it verifies and the content read back is
// empty.
TEST_F(VerifierTest, EmptyContentWithSignedAttributes)
{
    const Bytes message = sxtest::cmsSign(temp, sxtest::testPki().user, {}, "sha256", true);
    EXPECT_EQ(verify(message).result, std::optional<bool>(true));
    EXPECT_TRUE(verifier.getContent().IsEmpty());
}

// The issuer must be matched as well as the serial, so the certificate with the same serial is not
// taken for the signer.
TEST_F(VerifierTest, SignerWhoseCertificateIsNotInTheMessage)
{
    const auto& pki = sxtest::testPki();
    // Signed by user, but the message carries only a certificate with the
    // same serial number from another issuer.
    const Bytes message = sxtest::cmsSign(temp, pki.user, sxtest::bytesOf("abc"), "sha256", true,
                                          {"-nocerts", "-certfile", pki.sameSerial.pem.string()});
    EXPECT_EQ(verify(message).thrown, "signer's certicate not found in message - unable to verify");
}

// Both certificates are kept and the signer is picked by issuer and serial, not by position.
TEST_F(VerifierTest, FindsTheSignerAmongSeveralCertificates)
{
    const auto& pki = sxtest::testPki();
    const Bytes message = sxtest::cmsSign(temp, pki.user, sxtest::bytesOf("abc"), "sha256", true,
                                          {"-certfile", pki.ca.pem.string()});
    EXPECT_EQ(verify(message).result, std::optional<bool>(true));
    EXPECT_EQ(verifier.getCertificates().size(), 2u);
    EXPECT_EQ(bytesOf(verifier.getSignerCertificate()), pki.user.derBytes());
}

// --- built element by element -------------------------------------------------

// The parts of a SignedData; each defaults to what a well-formed message of
// the user over kMessage without attributes holds.
struct SignedDataParts {
    Bytes version = der::integer(1);
    Bytes digestAlgorithms = der::set({der::algorithm(Oid::kSha256)});
    std::string contentType = kData;
    std::optional<Bytes> content{};  // the element inside [0]; default OCTET STRING of the message
    std::optional<Bytes> certificates{};  // the whole [0] element; default the user's certificate
    Bytes crls{};                  // the whole [1] element, or nothing
    std::optional<std::vector<Bytes>> signerInfos{};  // default one SignerInfo of the user
    Bytes trailer{};               // bytes after signerInfos inside the SEQUENCE
    std::string outerType = kSignedData;
};

// Defaults describe a valid SignerInfo of the user over the content with SHA-256 and
// rsaEncryption.
struct SignerParts {
    const sxtest::CertificateFiles* certificate = nullptr;  // who is named; default the user
    std::string digest = Oid::kSha256;
    std::string encryption = Oid::kRsaEncryption;
    Bytes signedAttributes{};  // the SET OF Attribute as signed (tag 0x31), or nothing
    Bytes signature{};         // default: the named certificate's key over what it signs
    const sxtest::CertificateFiles* signingKey = nullptr;  // default the named certificate
};

const Bytes kMessage = sxtest::bytesOf("signed content");

class VerifierOfBuiltMessages : public VerifierTest {
protected:
    // Unless a signature is given, signs with `signingKey` (by default the named certificate) over
    // the content, or over the attributes SET when there are any. Only SHA-1 gives a SHA-1
    // signature; any other digest OID, MD5 or SHA-384 included, is signed with SHA-256.
    Bytes signerInfo(const SignerParts& parts, const Bytes& content = kMessage)
    {
        const auto& certificate = parts.certificate ? *parts.certificate : sxtest::testPki().user;
        const auto& key = parts.signingKey ? *parts.signingKey : certificate;
        const std::string digestName = parts.digest == Oid::kSha1 ? "sha1" : "sha256";
        Bytes signature = parts.signature;
        if (signature.empty())
            signature = sxtest::rsaSign(temp, key, digestName,
                                        parts.signedAttributes.empty() ? content : parts.signedAttributes);
        Bytes implicitAttributes;
        if (!parts.signedAttributes.empty()) {
            implicitAttributes = parts.signedAttributes;
            // The signature covers the SET encoding (tag 0x31), but SignerInfo holds the
            // attributes as implicit [0], so only the first byte changes.
            implicitAttributes[0] = 0xA0;
        }
        const Bytes certificateDer = certificate.derBytes();
        return der::seq({der::integer(1), der::seq({der::issuerOf(certificateDer), der::serialOf(certificateDer)}),
                         der::algorithm(parts.digest), implicitAttributes, der::algorithm(parts.encryption),
                         der::octets(signature)});
    }

    // Puts the parts together in SignedData order with certificates and crls as whole elements; an
    // empty certificates or crls adds nothing.
    Bytes signedData(const SignedDataParts& parts)
    {
        const Bytes content = parts.content.value_or(der::octets(kMessage));
        const Bytes certificates =
            parts.certificates.value_or(der::tlv(0xA0, sxtest::testPki().user.derBytes()));
        const std::vector<Bytes> signers = parts.signerInfos.value_or(std::vector<Bytes>{signerInfo({})});
        Bytes signerSet;
        for (const Bytes& signer : signers)
            signerSet = der::cat({signerSet, signer});
        const Bytes body = der::seq({parts.version, parts.digestAlgorithms,
                                     der::seq({der::oid(parts.contentType), der::tlv(0xA0, content)}), certificates,
                                     parts.crls, der::tlv(0x31, signerSet), parts.trailer});
        return der::seq({der::oid(parts.outerType), der::tlv(0xA0, body)});
    }

    // Signed attributes holding a messageDigest of `digest` bytes (none when
    // nullopt) and a contentType.
    static Bytes attributes(const std::optional<Bytes>& digest)
    {
        const Bytes contentType = der::seq({der::oid(kContentType), der::set({der::oid(kData)})});
        if (!digest)
            return der::set({contentType});
        return der::set({contentType, der::seq({der::oid(kMessageDigest), der::set({der::octets(*digest)})})});
    }

    // A SHA-256 computed here in software, to build a correct messageDigest without the device.
    static Bytes sha256(const Bytes& data)
    {
        Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
        CryptoPP::SHA256().CalculateDigest(digest.data(), data.data(), data.size());
        return digest;
    }
};

TEST_F(VerifierOfBuiltMessages, Structures)
{
    const auto& pki = sxtest::testPki();
    // Each variant is the correct 32-byte digest changed one way: 33 bytes with a zero appended,
    // or its first byte's low bit flipped.
    const Bytes goodDigest = sha256(kMessage);
    Bytes longDigest = goodDigest;
    longDigest.push_back(0);
    Bytes wrongDigest = goodDigest;
    wrongDigest[0] ^= 1;
    const Bytes userCertificate = pki.user.derBytes();

    struct Case {
        const char* name;
        std::function<Bytes()> build;
        // nullopt in `result` means the case must throw, and `thrown` then gives the exact text
        // expected.
        std::optional<bool> result;  // nullopt: throws `thrown`
        const char* thrown = "";
    };
    const Case cases[] = {
        {"as the generator writes it", [&] { return signedData({}); }, true},
        {"version 3", [&] { return signedData({.version = der::integer(3)}); }, true},
        {"version 2", [&] { return signedData({.version = der::integer(2)}); }, std::nullopt,
         "Expecting PKCS#7 message version 1 or 3."},
        {"version 0", [&] { return signedData({.version = der::integer(0)}); }, std::nullopt,
         "Expecting PKCS#7 message version 1 or 3."},
        {"crls after the certificates",
         [&] { return signedData({.crls = der::tlv(0xA1, der::seq({der::integer(5)}))}); }, true},
        {"two signers, the first good",
         [&] {
             // Paired with the next case: a bad second signer does not matter, a bad first one
             // gives false, so the result follows the first SignerInfo.
             return signedData({.signerInfos = std::vector<Bytes>{signerInfo({}),
                                                                   signerInfo({.signature = Bytes(256, 1)})}});
         },
         true},
        {"two signers, the first bad",
         [&] {
             return signedData({.signerInfos = std::vector<Bytes>{signerInfo({.signature = Bytes(256, 1)}),
                                                                   signerInfo({})}});
         },
         false},
        {"signature by another key", [&] { return signedData({.signerInfos = std::vector<Bytes>{
                                                                 signerInfo({.signingKey = &pki.other})}}); },
         false},
        {"SHA-1", [&] {
             return signedData({.digestAlgorithms = der::set({der::algorithm(Oid::kSha1)}),
                                .signerInfos = std::vector<Bytes>{signerInfo({.digest = Oid::kSha1})}});
         },
         true},
        {"sha256WithRSAEncryption as the encryption algorithm",
         [&] {
             // A signature algorithm given where the encryption algorithm belongs is refused with
             // an exception, not a false result.
             return signedData({.signerInfos = std::vector<Bytes>{signerInfo({.encryption = Oid::kSha256WithRsa})}});
         },
         std::nullopt, "unsupported encryption algorithm "},
        {"SHA-384", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo({.digest = kSha384})}}); },
         std::nullopt, "unsupported digest algorithm "},
        {"MD5 (not checked by the software verifier)",
         [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo({.digest = kMd5})}}); }, false},
        {"no signer", [&] { return signedData({.signerInfos = std::vector<Bytes>{}}); }, std::nullopt,
         "no signer in message"},
        {"signer certificate missing", [&] { return signedData({.certificates = Bytes()}); }, std::nullopt,
         "signer's certicate not found in message - unable to verify"},
        {"signer certificate second",
         [&] { return signedData({.certificates = der::tlv(0xA0, der::cat({pki.ca.derBytes(), userCertificate}))}); },
         true},
        {"a version 1 certificate in the list",
         [&] {
             return signedData({.certificates = der::tlv(0xA0, der::cat({pki.version1.derBytes(), userCertificate}))});
         },
         std::nullopt, "Invalid certificate data"},
        {"certificates holding something else",
         [&] { return signedData({.certificates = der::tlv(0xA0, der::cat({userCertificate, der::integer(1)}))}); },
         std::nullopt, "BER decode error"},
        {"not signedData", [&] { return signedData({.outerType = kData}); }, std::nullopt,
         "not a PKCS#7 signed data message"},
        {"content not data", [&] { return signedData({.contentType = kEncryptedData}); }, std::nullopt,
         "No message content in signature: probably a p7c or clearsigned"},
        {"digestAlgorithms not a SET",
         [&] { return signedData({.digestAlgorithms = der::seq({der::algorithm(Oid::kSha256)})}); }, std::nullopt,
         "Invalid data structure. DigestAlgorithmIdentifier expected."},
        {"content not an OCTET STRING", [&] { return signedData({.content = der::integer(5)}); }, std::nullopt,
         "BER decode error"},
        {"content in segments",
         [&] {
             // A constructed OCTET STRING (0x24) of "signed " and "content" is joined into "signed
             // content", the 14 bytes the signature covers.
             return signedData({.content = der::tlv(0x24, der::cat({der::octets(sxtest::bytesOf("signed ")),
                                                                    der::octets(sxtest::bytesOf("content"))}))});
         },
         true},
        {"bytes after the signerInfos", [&] { return signedData({.trailer = der::integer(0)}); }, std::nullopt,
         "BER decode error"},
        {"signed attributes", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                                            {.signedAttributes = attributes(goodDigest)})}}); },
         true},
        {"messageDigest wrong", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                                              {.signedAttributes = attributes(wrongDigest)})}}); },
         false},
        {"messageDigest empty", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                                              {.signedAttributes = attributes(Bytes())})}}); },
         false},
        {"messageDigest short",
         [&] {
             return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                    {.signedAttributes = attributes(Bytes(goodDigest.begin(), goodDigest.end() - 1))})}});
         },
         false},
        {"messageDigest long", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                                             {.signedAttributes = attributes(longDigest)})}}); },
         false},
        {"no messageDigest", [&] { return signedData({.signerInfos = std::vector<Bytes>{signerInfo(
                                                           {.signedAttributes = attributes(std::nullopt)})}}); },
         false},
    };
    // Expected results are checked by value; expected throws by the whole text, not a substring.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = c.build();
        const Outcome outcome = verify(message);
        if (c.result) {
            EXPECT_EQ(outcome.result, c.result) << outcome << "\n" << sxtest::asn1Dump(temp, message);
        } else {
            EXPECT_EQ(outcome.thrown, c.thrown) << outcome;
        }
    }
}

// The content is 04 02 'a' 'b', wrapped in a second OCTET STRING, and the signature covers those
// four bytes.
TEST_F(VerifierOfBuiltMessages, ContentThatStartsLikeDerIsTakenAsItStands)
{
    // A primitive OCTET STRING whose bytes happen to start with 04: its
    // bytes are the content, not segments to take apart.
    const Bytes content = der::octets(sxtest::bytesOf("ab"));
    const Bytes message = signedData(
        {.content = der::octets(content), .signerInfos = std::vector<Bytes>{signerInfo({}, content)}});
    EXPECT_EQ(verify(message).result, std::optional<bool>(true));
    EXPECT_EQ(bytesOf(verifier.getContent()), content);
}

// Both attributes, contentType and messageDigest, are kept as signed, and there are no unsigned
// attributes.
TEST_F(VerifierOfBuiltMessages, KeepsTheAttributesOfTheFirstSigner)
{
    const Bytes signed_ = attributes(sha256(kMessage));
    const Bytes message =
        signedData({.signerInfos = std::vector<Bytes>{signerInfo({.signedAttributes = signed_})}});
    ASSERT_EQ(verify(message).result, std::optional<bool>(true));
    EXPECT_EQ(bytesOf(verifier.getSignedAttributesDer()), signed_);
    EXPECT_EQ(verifier.getSignedAttributes().count(), 2);
    EXPECT_TRUE(verifier.getUnsignedAttributesDer().IsEmpty());
}

// The content is still given after verify returns false.
TEST_F(VerifierOfBuiltMessages, GivesTheContentEvenWhenTheSignatureFails)
{
    const Bytes message = signedData({.signerInfos = std::vector<Bytes>{signerInfo({.signature = Bytes(256, 7)})}});
    EXPECT_EQ(verify(message).result, std::optional<bool>(false));
    EXPECT_EQ(bytesOf(verifier.getContent()), kMessage);
}

// A null device is refused before the message is looked at.
TEST_F(VerifierTest, RefusesANullDevice)
{
    EXPECT_THROW(verifier.verify(nullptr, Block()), CryptoPP::InvalidArgument);
}

// --- malformed input ---------------------------------------------------------

TEST_F(VerifierTest, MalformedInputThrowsOrFails)
{
    const auto& pki = sxtest::testPki();
    const Bytes good = sxtest::cmsSign(temp, pki.user, sxtest::bytesOf("abc"), "sha256", true);
    const Bytes streamed = sxtest::cmsSign(temp, pki.user, sxtest::bytesOf("abc"), "sha256", true, {"-stream"});
    ASSERT_FALSE(good.empty());

    // Headers with nothing behind them: no bytes, a lone tag, an indefinite length never closed, a
    // length of 0xFFFFFFFF, a length of length 9, and a SignedData body that is an empty
    // indefinite SEQUENCE.
    std::vector<Bytes> inputs = {
        {},
        {0x30},
        {0x30, 0x80},
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x30, 0x89, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
        der::seq({der::oid(kSignedData), der::tlv(0xA0, {0x30, 0x80, 0x00, 0x00})}),
    };
    // Deeply nested segments of an indefinite-length content.
    Bytes nested = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x80};
    for (int i = 0; i < 100000; ++i)
        nested.insert(nested.end(), {0x24, 0x80});
    inputs.push_back(nested);
    // Every prefix of both messages shorter than the whole.
    for (const Bytes* whole : {&good, &streamed}) {
        for (size_t length = 0; length < whole->size(); ++length)
            inputs.emplace_back(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(length));
    }
    // A fixed seed gives the same 3000 changes on every run; odd i changes the DER message, even i
    // the streamed one.
    std::mt19937 random(20240601);
    for (int i = 0; i < 3000; ++i) {
        Bytes changed = (i % 2 ? good : streamed);
        // One byte set to a random value, which may be the byte already there and leave the
        // message valid.
        changed[random() % changed.size()] = static_cast<unsigned char>(random());
        inputs.push_back(std::move(changed));
    }

    size_t accepted = 0;
    for (const Bytes& input : inputs) {
        const Outcome outcome = verify(input);
        // Every input must end in a result or an exception with text; a crash or any other
        // exception fails the test.
        EXPECT_TRUE(outcome.result.has_value() || !outcome.thrown.empty());
        accepted += outcome.result.value_or(false) ? 1 : 0;
    }
    // Only changes in bytes nothing checks (the unused certificate
    // signature, say) may still verify.
    EXPECT_LT(accepted, inputs.size() / 4);
}

}  // namespace
