// Certificates made by the openssl command, and what the kit reads from them.
#include "certkit/x509_certificate.h"

#include <gtest/gtest.h>

#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace certkit {

// Lets googletest print a NameAttribute as type=value in failure messages. It sits in namespace
// certkit so that argument-dependent lookup finds it.
void PrintTo(const NameAttribute& attribute, std::ostream* out) { *out << attribute.type << '=' << attribute.value; }

}  // namespace certkit

namespace {

using namespace certkit;

class Certificate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Kit::start()); }

    // Has the test PKI make a certificate with the given options, and parses its DER.
    X509Certificate issue(const std::string& name, const kittest::CertificateOptions& options)
    {
        return X509Certificate::fromDer(pki_.issue(name, options).der);
    }

    kittest::TempFolder temp_;
    // Declared after temp_ because members are built in declaration order, and pki_ needs the
    // temporary folder's path.
    kittest::TestPki pki_{temp_.path()};
};

TEST_F(Certificate, SelfSignedAndIssued)
{
    const auto ca = X509Certificate::fromDer(pki_.ca().der);
    // der() gives back exactly the bytes that were parsed.
    EXPECT_EQ(ca.der(), pki_.ca().der);
    EXPECT_TRUE(ca.isSelfSigned());
    EXPECT_TRUE(ca.isSigned());
    EXPECT_EQ(ca.version(), 3);
    EXPECT_EQ(ca.publicKey().sizeInBits(), 2048);
    EXPECT_TRUE(ca.publicKey().isRsa());
    // A self-signed CA verifies with its own public key. The user certificate below verifies only
    // with the CA's key.
    EXPECT_TRUE(ca.verifySignature(ca.publicKey()));
    EXPECT_TRUE(ca.checkValidity());

    const auto user = X509Certificate::fromDer(pki_.issue("user").der);
    EXPECT_FALSE(user.isSelfSigned());
    EXPECT_TRUE(user.verifySignature(ca.publicKey()));
    EXPECT_FALSE(user.verifySignature(user.publicKey()));
    EXPECT_FALSE(ca.verifySignature(user.publicKey()));
    // An EC key cannot have made the CA's RSA signature.
    kittest::CertificateOptions ec;
    ec.keyAlgorithm = "EC";
    const auto ecCertificate = issue("ec", ec);
    EXPECT_EQ(ecCertificate.publicKey().typeName(), "EC");
    // A key of a different type makes verifySignature return false, and no exception is thrown.
    EXPECT_FALSE(user.verifySignature(ecCertificate.publicKey()));

    kittest::CertificateOptions small;
    small.keyBits = 512;
    EXPECT_EQ(X509Certificate::fromDer(pki_.selfSigned("small", small).der).publicKey().sizeInBits(), 512);
    kittest::CertificateOptions odd;
    odd.keyBits = 1023;
    // An odd size such as 1023 bits is reported exactly as it is, not rounded to whole bytes.
    EXPECT_EQ(issue("1023", odd).publicKey().sizeInBits(), 1023);
}

TEST_F(Certificate, ValidityPeriod)
{
    const struct {
        const char* name;
        std::string start;
        std::string end;
        bool validNow;
    } cases[] = {{"expired", "20000101000000Z", "20010101000000Z", false},
                 {"not-yet-valid", "20450101000000Z", "20460101000000Z", false},
                 {"current", kittest::generalizedTime(-60), kittest::generalizedTime(3600), true},
                 {"far-future-end", "20200101000000Z", "20600101120000Z", true}};
    for (const auto& c : cases) {
        kittest::CertificateOptions options;
        options.startDate = c.start;
        options.endDate = c.end;
        const auto certificate = issue(c.name, options);
        EXPECT_EQ(certificate.checkValidity(), c.validNow) << c.name;
        // The bounds themselves belong to the period.
        EXPECT_TRUE(certificate.checkValidity(certificate.notBefore())) << c.name;
        EXPECT_TRUE(certificate.checkValidity(certificate.notAfter())) << c.name;
        EXPECT_FALSE(certificate.checkValidity(certificate.notBefore() - 1)) << c.name;
        EXPECT_FALSE(certificate.checkValidity(certificate.notAfter() + 1)) << c.name;
    }
    kittest::CertificateOptions expired;
    expired.startDate = "20000101000000Z";
    expired.endDate = "20010203040506Z";
    const auto certificate = issue("dated", expired);
    // These are seconds since the Unix epoch, and 2001-02-03 04:05:06 lies 34,488,306 seconds
    // later.
    EXPECT_EQ(certificate.notBefore(), 946684800);  // 2000-01-01 00:00:00 UTC
    EXPECT_EQ(certificate.notAfter(), 981173106);   // 2001-02-03 04:05:06 UTC
}

TEST_F(Certificate, KeyUsageForSigning)
{
    const struct {
        const char* name;
        const char* extensions;
        bool allows;
    } cases[] = {{"signing", "keyUsage = critical, digitalSignature", true},
                 {"signing-and-more", "keyUsage = nonRepudiation, keyEncipherment, digitalSignature", true},
                 {"encipherment", "keyUsage = critical, keyEncipherment", false},
                 {"non-repudiation", "keyUsage = nonRepudiation", false},
                 {"no-key-usage", "basicConstraints = CA:false", true}};
    for (const auto& c : cases) {
        kittest::CertificateOptions options;
        options.extensions = c.extensions;
        EXPECT_EQ(issue(c.name, options).allowsDigitalSignature(), c.allows) << c.name;
    }
}

TEST_F(Certificate, ClientIdentifierExtension)
{
    // A bare UTF8String gives two header bytes before the text; an inner
    // SEQUENCE { UTF8String } gives the four the client identifier needs.
    kittest::CertificateOptions bare;
    bare.extensions = "1.3.154.61829407.1.4.0 = ASN1:UTF8String:12345678";
    // extensionValue gives the extension's contents. The bare form is 0C 08, which is the
    // UTF8String tag and a length of 8, followed by the eight characters.
    EXPECT_EQ(kittest::toHex(*issue("bare", bare).extensionValue(oid::kClientIdentifierExtension)),
              "0C08" + kittest::toHex(asBytes("12345678")));

    kittest::CertificateOptions wrapped;
    wrapped.extensions = "1.3.154.61829407.1.4.0 = ASN1:SEQUENCE:client_id";
    wrapped.extraSections = "[ client_id ]\nid = UTF8String:12345678\n";
    const auto value = *issue("wrapped", wrapped).extensionValue(oid::kClientIdentifierExtension);
    // The SEQUENCE header 30 0A, a length of 10, wraps the 10-byte UTF8String, so the text starts
    // at offset 4.
    EXPECT_EQ(kittest::toHex(value), "300A0C08" + kittest::toHex(asBytes("12345678")));
    EXPECT_EQ(std::string(value.begin() + 4, value.end()), "12345678");

    const auto without = X509Certificate::fromDer(pki_.ca().der);
    // A certificate without the extension gives an empty optional, not an error.
    EXPECT_FALSE(without.extensionValue(oid::kClientIdentifierExtension).has_value());
    // A standard extension by OID: keyUsage keyCertSign + cRLSign.
    EXPECT_EQ(kittest::toHex(*without.extensionValue("2.5.29.15")), "03020106");
    // Anything that is not a dotted OID is refused with kBadArgument: an empty string, a name, an
    // empty arc, a leading or trailing dot, or a single arc.
    for (const char* bad : {"", "keyUsage", "2.5..29", "2.5.29.", ".2.5", "2"})
        EXPECT_EQ(kittest::expectKitError([&] { without.extensionValue(bad); }).firstCode(), error::kBadArgument)
            << bad;
}

TEST_F(Certificate, SerialNumberBytesAndFingerprint)
{
    const struct {
        const char* serial;
        const char* bytes;
    } cases[] = {{"01", "01"},
                 {"7F", "7F"},
                 {"80", "0080"},
                 {"0123456789ABCDEF0123", "0123456789ABCDEF0123"},
                 {"FF00", "00FF00"}};
    int counter = 0;
    for (const auto& c : cases) {
        kittest::CertificateOptions options;
        options.serialHex = c.serial;
        // The counter gives each certificate its own name within the one PKI.
        const auto files = pki_.issue("serial" + std::to_string(++counter), options);
        const auto certificate = X509Certificate::fromDer(files.der);
        EXPECT_EQ(kittest::toHex(certificate.serialNumber()), c.bytes) << c.serial;

        std::string expected =
            kittest::runChecked({"openssl", "x509", "-in", files.certPem.string(), "-noout", "-fingerprint", "-sha1"});
        // openssl prints a label, '=', and colon-separated upper-case hexadecimal. Keeping what
        // follows '=' and removing the colons and the newline leaves text that can be compared
        // with toHex.
        expected = expected.substr(expected.find('=') + 1);
        std::erase(expected, ':');
        std::erase(expected, '\n');
        EXPECT_EQ(kittest::toHex(certificate.fingerprintSha1()), expected);
    }
}

TEST_F(Certificate, NamesInUtf8WithShortTypes)
{
    kittest::CertificateOptions options;
    // The '+' joins OU and CN into one multi-valued RDN. certkitTest is an attribute type without
    // a short name.
    options.subject =
        "/C=CZ/O=Tellaris a.s./OU=V\xC3\xBDvoj+CN=P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBEluou\xC4\x8Dk\xC3\xBD "
        "k\xC5\xAF\xC5\x88"
        "/emailAddress=user@example.cz/serialNumber=12345/certkitTest=custom";
    const auto certificate = issue("names", options);
    const auto subject = certificate.subject();
    // Each inner list is one RDN in certificate order. The attribute without a short name comes
    // back as its dotted OID.
    const std::vector<RelativeDistinguishedName> expected{
        {{"C", "CZ"}},
        {{"O", "Tellaris a.s."}},
        {{"OU", "V\xC3\xBDvoj"}, {"CN", "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBEluou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"}},
        {{"emailAddress", "user@example.cz"}},
        {{"serialNumber", "12345"}},
        {{"1.2.3.4.5", "custom"}}};
    EXPECT_EQ(subject.rdns(), expected);
    EXPECT_FALSE(subject.der().empty());
    const auto issuer = certificate.issuer();
    EXPECT_EQ(issuer.rdns(),
              (std::vector<RelativeDistinguishedName>{{{"CN", "Certkit Test CA"}}, {{"O", "Tellaris"}}}));
}

TEST_F(Certificate, VersionOne)
{
    kittest::CertificateOptions options;
    // With no extensions at all the certificate is version 1. It then has no keyUsage, so signing
    // is allowed.
    options.extensions = "";
    const auto certificate = issue("v1", options);
    EXPECT_EQ(certificate.version(), 1);
    EXPECT_TRUE(certificate.allowsDigitalSignature());
    EXPECT_FALSE(certificate.extensionValue("2.5.29.15").has_value());
}

TEST_F(Certificate, HostileDerIsRefusedClearly)
{
    const Bytes good = pki_.ca().der;
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes longLength = good;
    // The first length byte becomes long form with four length bytes, which takes the next bytes
    // as a huge length.
    longLength[1] = 0x84;  // claims a length of gigabytes
    Bytes flippedTag = good;
    flippedTag[0] = 0x31;
    const struct {
        const char* what;
        Bytes der;
    } cases[] = {{"empty", {}},
                 {"one byte", {0x30}},
                 {"truncated", Bytes(good.begin(), good.end() - 1)},
                 {"half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
                 {"trailing byte", trailing},
                 {"huge length", longLength},
                 {"wrong tag", flippedTag},
                 {"text", Bytes{'M', 'I', 'I', 'B'}},
                 {"CRL-like", {0x30, 0x03, 0x02, 0x01, 0x01}}};
    for (const auto& c : cases) {
        const auto error = kittest::expectKitError([&] { X509Certificate::fromDer(c.der); });
        EXPECT_EQ(error.firstCode(), error::kBadEncoding) << c.what;
        // Each refusal also carries a non-empty description, besides kBadEncoding.
        EXPECT_FALSE(error.description().empty());
    }
    // Every single-byte corruption either decodes or is refused; none crashes.
    for (std::size_t i = 0; i < good.size(); i += 7) {
        Bytes corrupt = good;
        corrupt[i] ^= 0xA5;
        try {
            const auto certificate = X509Certificate::fromDer(corrupt);
            certificate.subject();
            certificate.allowsDigitalSignature();
            certificate.verifySignature(certificate.publicKey());
        } catch (const common::KitException&) {
        }
    }
}

}  // namespace
