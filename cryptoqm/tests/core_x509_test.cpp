// X.509 certificate decoding: outside certificates from the cryptography
// test vectors, certificates made by the openssl command at test time, and
// malformed input.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/x509.h"
#include "core_testing.h"
#include "support/fixtures.h"

using namespace CryptoQM;
using coretest::contentOf;
using coretest::queueOf;
using cqmtest::readBytes;
using cqmtest::runChecked;
using cqmtest::toHex;

namespace {

// Installed location of the Python cryptography_vectors package; the vector tests read
// certificates from it and need it present.
const std::filesystem::path kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";

X509CertInfo decode(const std::string& der)
{
    // X509CertInfo decodes in its constructor, so a malformed certificate throws here; whatever
    // the queue still holds is dropped with it.
    CryptoPP::ByteQueue in = queueOf(der);
    return X509CertInfo(in);
}

// The DER of a certificate file in PEM or DER form.
std::string certificateDer(const std::filesystem::path& file)
{
    // PEM files are turned into DER through the openssl command's output; any other file, such as
    // the PKITS .crt files, is read as raw DER.
    if (file.extension() == ".pem")
        return runChecked({"openssl", "x509", "-in", file.string(), "-outform", "DER"});
    return readBytes(file);
}

// The message of what decoding throws, prefixed by its kind.
std::string decodeFailure(const std::string& der)
{
    // Returns "decoded" when no exception occurs; BERDecodeErr and CryptoQMException get prefixes,
    // and any other exception type escapes and fails the calling test.
    try {
        decode(der);
    } catch (const CryptoPP::BERDecodeErr& e) {
        return std::string("BER: ") + e.what();
    } catch (const CryptoQMException& e) {
        return std::string("QM: ") + e.what();
    }
    return "decoded";
}

struct VectorCase {
    const char* file;  // under the x509 vectors folder
    const char* subject;
    const char* issuer;
    // Bit length of the RSA modulus.
    unsigned keyBits;
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.file; }

class X509Vectors : public testing::TestWithParam<VectorCase> {};

}  // namespace

TEST_P(X509Vectors, SubjectIssuerAndKeySize)
{
    const VectorCase& c = GetParam();
    const std::string der = certificateDer(kVectors / c.file);
    const X509CertInfo info = decode(der);
    EXPECT_EQ(info.getSubjectText(), c.subject);
    EXPECT_EQ(info.getIssuerText(), c.issuer);
    EXPECT_EQ(info.getPublicKeySize(), c.keyBits);
    // The to-be-signed part must not be empty.
    EXPECT_NE(info.getTbsDer().MaxRetrievable(), 0u);
    // The kept DER parts are the certificate's own bytes.
    for (const std::string& part :
         {contentOf(info.getTbsDer()), contentOf(info.getSubjectDer()), contentOf(info.getIssuerDer()),
          blockToString(info.getPublicKeyBytes("X509"))})
        EXPECT_NE(der.find(part), std::string::npos);
}

// Expected texts follow nameToText's order: names that start with C come out reversed, while
// others, such as the letsencrypt issuer that starts with O, keep their order.
INSTANTIATE_TEST_SUITE_P(
    Cases, X509Vectors,
    testing::Values(
        // Version 1 (no [0] version), names starting with C.
        VectorCase{"v1_cert.pem", "CN=SSLeay/rsa test cert,ST=QLD,C=AU", "CN=SSLeay/rsa test CA,ST=QLD,C=AU", 512},
        VectorCase{"verisign_md2_root.pem", "OU=Class 3 Public Primary Certification Authority,O=VeriSign, Inc.,C=US",
                   "OU=Class 3 Public Primary Certification Authority,O=VeriSign, Inc.,C=US", 1024},
        // UTF8String values with accents and outside Latin script.
        VectorCase{"utf8-dnsname.pem", "CN=partner.biztositas.hu,O=Biztos\xC3\xADt\xC3\xA1s.hu Kft.,L=Budapest,C=HU",
                   "CN=NetLock \xC3\x9Czleti (Class B) Tan\xC3\xBAs\xC3\xADtv\xC3\xA1nykiad\xC3\xB3,"
                   "OU=Tan\xC3\xBAs\xC3\xADtv\xC3\xA1nykiad\xC3\xB3k (Certification Services),O=NetLock Kft.,"
                   "L=Budapest,C=HU",
                   2048},
        VectorCase{"custom/utf8_common_name.pem", "CN=We heart UTF8!\xE2\x84\xA2", "CN=We heart UTF8!\xE2\x84\xA2",
                   2048},
        VectorCase{"wosign-bc-invalid.pem",
                   "E=jangogochan@msn.com,"
                   "CN=\xE5\xB9\xBF\xE5\xB7\x9E\xE6\xB5\xB7\xE7\x84\xB6\xE6\x95\xB0\xE7\xA0\x81\xE7\xA7\x91\xE6\x8A\x80"
                   "\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8,"
                   "O=\xE5\xB9\xBF\xE5\xB7\x9E\xE6\xB5\xB7\xE7\x84\xB6\xE6\x95\xB0\xE7\xA0\x81\xE7\xA7\x91\xE6\x8A\x80"
                   "\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8,"
                   "L=\xE5\xB9\xBF\xE5\xB7\x9E\xE5\xB8\x82,ST=\xE5\xB9\xBF\xE4\xB8\x9C\xE7\x9C\x81,C=CN",
                   "CN=WoSign Class 3 Code Signing CA,O=WoSign eCommerce Services Limited,C=CN", 2048},
        // Names starting with CN keep their order; STREET named, postalCode unnamed.
        VectorCase{"wildcard_san.pem", "CN=*.langui.sh,O=Paul Kehrer,L=Austin,ST=Texas,C=US",
                   "E=ca@trustwave.com,CN=Trustwave Organization Validation SHA256 CA, Level 1,"
                   "O=Trustwave Holdings, Inc.,L=Chicago,ST=Illinois,C=US",
                   4096},
        VectorCase{"accvraiz1.pem", "CN=ACCVRAIZ1,OU=PKIACCV,O=ACCV,C=ES", "CN=ACCVRAIZ1,OU=PKIACCV,O=ACCV,C=ES", 4096},
        VectorCase{"custom/negative_serial.pem",
                   "CN=gov.us,OU=Chaos,O=Extreme Discord,=30062,STREET=3210 Holly Mill Run,L=Tallahassee,ST=FL,C=US",
                   "CN=Mother Nature,OU=Everything,O=Mother Nature,C=US", 2048},
        VectorCase{"letsencryptx3.pem", "CN=Let's Encrypt Authority X3,O=Let's Encrypt,C=US",
                   "O=Digital Signature Trust Co.,CN=DST Root CA X3", 2048},
        // DER files of the PKITS suite.
        VectorCase{"PKITS_data/certs/ValidUTF8StringEncodedNamesTest9EE.crt",
                   "CN=Valid UTF8String Encoded Names EE Certificate Test9,O=Test Certificates 2011,C=US",
                   "CN=UTF8String CA,O=Test Certificates 2011,C=US", 2048},
        VectorCase{"PKITS_data/certs/ValidCertificatePathTest1EE.crt",
                   "CN=Valid EE Certificate Test1,O=Test Certificates 2011,C=US",
                   "CN=Good CA,O=Test Certificates 2011,C=US", 2048}));

TEST(X509VectorsRefused, NonRsaKeysPssAndGeneralizedTime)
{
    const struct {
        const char* file;
        const char* failure;
    } cases[] = {
        {"ecdsa_root.pem", "BER: Unsupported signature algorithm"},
        {"custom/dsa_selfsigned_ca.pem", "BER: Unsupported signature algorithm"},
        // An RSA-PSS key without parameters: absent parameters are no NULL.
        {"custom/rsa_pss_cert.pem", "BER: BER decode error"},
        {"PKITS_data/certs/ValidGeneralizedTimenotAfterDateTest8EE.crt", "BER: BER decode error"},
        {"PKITS_data/certs/ValidGeneralizedTimenotBeforeDateTest4EE.crt", "BER: BER decode error"},
    };
    // EC and DSA keys fail on their algorithm, GeneralizedTime validity with the generic message;
    // the BER: prefix shows each is a Crypto++ BERDecodeErr, none a CryptoQMException.
    for (const auto& c : cases)
        EXPECT_EQ(decodeFailure(certificateDer(kVectors / c.file)), c.failure) << c.file;
}

namespace {

// Certificates made by the openssl command in a folder of their own.
class X509Generated : public testing::Test {
protected:
    // Paths of the key and certificate openssl wrote, and the certificate in DER.
    struct Made {
        std::filesystem::path key;
        std::filesystem::path cert;
        std::string der;
    };

    // A self-signed certificate; stringMask selects the string types openssl
    // writes for the subject ("utf8only", "pkix" for BMPString, "nombstr" for
    // T61String).
    Made selfSigned(const std::string& name, const std::string& subject, int bits = 1024,
                    const std::string& stringMask = "utf8only", const std::string& days = "30")
    {
        // The paths come first so openssl can write there; der is filled once the PEM exists.
        Made made{dir_ / (name + ".key"), dir_ / (name + ".pem"), {}};
        // -nodes leaves the key unencrypted for the later openssl calls; -utf8 reads the subject
        // as UTF-8, and the generated config supplies the string mask.
        runChecked({"openssl", "req", "-x509", "-newkey", "rsa:" + std::to_string(bits), "-nodes", "-keyout",
                    made.key.string(), "-out", made.cert.string(), "-subj", subject, "-utf8", "-days", days,
                    "-config", config(stringMask).string()});
        made.der = certificateDer(made.cert);
        return made;
    }

    // Makes a new key and request, then signs the request with the issuer's key and certificate;
    // each certificate made here has serial 7 and UTF-8 names.
    Made issued(const std::string& name, const std::string& subject, const Made& issuer)
    {
        Made made{dir_ / (name + ".key"), dir_ / (name + ".pem"), {}};
        const auto request = dir_ / (name + ".csr");
        runChecked({"openssl", "req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", made.key.string(), "-out",
                    request.string(), "-subj", subject, "-utf8", "-config", config("utf8only").string()});
        runChecked({"openssl", "x509", "-req", "-in", request.string(), "-CA", issuer.cert.string(), "-CAkey",
                    issuer.key.string(), "-set_serial", "7", "-days", "30", "-out", made.cert.string()});
        made.der = certificateDer(made.cert);
        return made;
    }

    std::filesystem::path config(const std::string& stringMask)
    {
        // Rewritten on every call, so one file per mask is shared by all certificates made with
        // it.
        const auto file = dir_ / ("req-" + stringMask + ".cnf");
        cqmtest::writeFile(file, "[req]\ndistinguished_name = dn\nstring_mask = " + stringMask + "\n[dn]\n");
        return file;
    }

    std::string asn1Types(const Made& made)
    {
        // The openssl asn1parse listing of the certificate, used to see which string and time
        // types were written and where elements lie.
        return runChecked({"openssl", "asn1parse", "-in", made.cert.string()});
    }

    cqmtest::TempFolder dir_;
};

}  // namespace

TEST_F(X509Generated, SelfSignedKeysAndSignedBytesMatchOpenssl)
{
    for (int bits : {1024, 2048}) {
        const Made made = selfSigned("self" + std::to_string(bits), "/C=CZ/L=Praha/O=Banka a.s./CN=Jan Nov\xC3\xA1k",
                                     bits);
        const X509CertInfo info = decode(made.der);
        // The subject starts with C, so nameToText reverses it.
        EXPECT_EQ(info.getSubjectText(), "CN=Jan Nov\xC3\xA1k,O=Banka a.s.,L=Praha,C=CZ");
        EXPECT_EQ(info.getIssuerText(), info.getSubjectText());
        EXPECT_EQ(info.getPublicKeySize(), static_cast<unsigned>(bits));

        // openssl's own PKCS#1 RSAPublicKey and SubjectPublicKeyInfo encodings of the key,
        // compared with getPublicKeyBytes for "PKCS1" and "X509".
        const std::string pkcs1 = runChecked(
            {"openssl", "rsa", "-in", made.key.string(), "-RSAPublicKey_out", "-outform", "DER"});
        const std::string spki = runChecked({"openssl", "pkey", "-in", made.key.string(), "-pubout", "-outform", "DER"});
        EXPECT_EQ(blockToString(info.getPublicKeyBytes("PKCS1")), pkcs1);
        // A PKCS#1 public key is a SEQUENCE, so it starts with tag 0x30.
        EXPECT_EQ(info.getPublicKeyBytes("PKCS1")[0], 0x30);
        EXPECT_EQ(blockToString(info.getPublicKeyBytes("X509")), spki);

        // The to-be-signed part is the element openssl shows at offset 4 ...
        const std::string tbs = contentOf(info.getTbsDer());
        std::smatch match;
        const std::string parsed = asn1Types(made);
        // In the listing, the depth-1 element at offset 4 has header length hl and content length
        // l. Offset 4 comes from the outer header, 0x30, 0x82 and two length octets, since these
        // certificates are between 256 and 65535 bytes long; the kept TBS must be exactly those hl
        // + l bytes.
        ASSERT_TRUE(std::regex_search(parsed, match, std::regex(R"(\n\s*4:d=1\s+hl=(\d+)\s+l=\s*(\d+))")));
        EXPECT_EQ(tbs, made.der.substr(4, std::stoul(match[1]) + std::stoul(match[2])));

        // ... and exactly the bytes the signature covers.
        cqmtest::writeFile(dir_ / "tbs.bin", tbs);
        // The signature BIT STRING ends the certificate, and an RSA signature is as long as the
        // modulus, so the last bits / 8 bytes, 128 for 1024 bits, are the signature; the test
        // expects openssl to have signed with SHA-256.
        cqmtest::writeFile(dir_ / "sig.bin", made.der.substr(made.der.size() - bits / 8));
        cqmtest::writeFile(dir_ / "pub.der", spki);
        const std::string verified =
            runChecked({"openssl", "dgst", "-sha256", "-verify", (dir_ / "pub.der").string(), "-keyform", "DER",
                        "-signature", (dir_ / "sig.bin").string(), (dir_ / "tbs.bin").string()});
        // The exact output openssl dgst prints for a good signature.
        EXPECT_EQ(verified, "Verified OK\n");
    }
}

TEST_F(X509Generated, BmpAndT61StringNames)
{
    // The literal is split after \xA5 because a hex escape would otherwise take the following 'a'
    // as another digit; the ASSERT confirms a BMPString was written before decoding is checked.
    const Made bmp = selfSigned("bmp", "/C=CZ/O=Banka/CN=Ji\xC5\x99\xC3\xAD \xC5\xA0\xC5\xA5" "astn\xC3\xBD", 1024, "pkix");
    ASSERT_NE(asn1Types(bmp).find("BMPSTRING"), std::string::npos);
    EXPECT_EQ(decode(bmp.der).getSubjectText(), "CN=Ji\xC5\x99\xC3\xAD \xC5\xA0\xC5\xA5" "astn\xC3\xBD,O=Banka,C=CZ");

    const Made t61 = selfSigned("t61", "/CN=Ren\xC3\xA9/O=Caf\xC3\xA9", 1024, "nombstr");
    ASSERT_NE(asn1Types(t61).find("T61STRING"), std::string::npos);
    // nameToText reads T61String as Latin-1, so the accented letters come back as UTF-8.
    EXPECT_EQ(decode(t61.der).getSubjectText(), "CN=Ren\xC3\xA9,O=Caf\xC3\xA9");
}

TEST_F(X509Generated, IssuedCertificatesNameTheirIssuer)
{
    const Made ca = selfSigned("ca", "/CN=Test CA/O=Banka");
    const Made leaf = issued("leaf", "/C=CZ/O=Banka/CN=Klient 1", ca);
    const X509CertInfo info = decode(leaf.der);
    EXPECT_EQ(info.getSubjectText(), "CN=Klient 1,O=Banka,C=CZ");
    EXPECT_EQ(info.getIssuerText(), "CN=Test CA,O=Banka");
    // The issuer Name is copied byte for byte from the CA's subject.
    EXPECT_EQ(contentOf(info.getIssuerDer()), contentOf(decode(ca.der).getSubjectDer()));

    // The same attributes in another RDN order are another issuer text.
    const Made reordered = issued("reordered", "/O=Banka/CN=Test CA", ca);
    const X509CertInfo other = decode(reordered.der);
    EXPECT_EQ(other.getSubjectText(), "O=Banka,CN=Test CA");
    EXPECT_NE(other.getSubjectText(), other.getIssuerText());
}

TEST_F(X509Generated, NotAfterAsGeneralizedTimeIsRefused)
{
    // 15000 days puts notAfter far enough ahead that openssl writes it as GeneralizedTime, which
    // the ASSERT confirms before decoding.
    const Made late = selfSigned("late", "/CN=late", 1024, "utf8only", "15000");
    ASSERT_NE(asn1Types(late).find("GENERALIZEDTIME"), std::string::npos);
    EXPECT_EQ(decodeFailure(late.der), "BER: BER decode error");
}

TEST_F(X509Generated, EcKeyIsRefused)
{
    const auto key = dir_ / "ec.key";
    const auto cert = dir_ / "ec.pem";
    runChecked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                key.string(), "-out", cert.string(), "-subj", "/CN=ec", "-days", "30", "-config",
                config("utf8only").string()});
    // The EC certificate is refused on its signature algorithm with a BERDecodeErr.
    EXPECT_EQ(decodeFailure(certificateDer(cert)), "BER: Unsupported signature algorithm");
}

TEST_F(X509Generated, PssSignatureIsRefused)
{
    const auto key = dir_ / "pss.key";
    const auto cert = dir_ / "pss.pem";
    // PSS padding makes openssl sign with RSASSA-PSS, which is refused like a non-RSA algorithm
    // although the key is RSA.
    runChecked({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-sigopt", "rsa_padding_mode:pss", "-nodes",
                "-keyout", key.string(), "-out", cert.string(), "-subj", "/CN=pss", "-days", "30", "-config",
                config("utf8only").string()});
    const std::string der = certificateDer(cert);
    EXPECT_EQ(decodeFailure(der), "BER: Unsupported signature algorithm");
}

TEST_F(X509Generated, OnlyTheCertificateIsConsumed)
{
    const Made made = selfSigned("consumed", "/CN=x");
    CryptoPP::ByteQueue in = queueOf(made.der + "trailing");
    X509CertInfo info(in);
    // Decoding reads exactly one certificate; the bytes after it stay in the queue.
    EXPECT_EQ(contentOf(in), "trailing");
    EXPECT_EQ(info.getSubjectText(), "CN=x");
}

TEST_F(X509Generated, PublicKeyFormatIsComparedWithCase)
{
    const X509CertInfo info = decode(selfSigned("format", "/CN=x").der);
    // Only "X509" and "PKCS1" are accepted, compared with case; other names, the empty one
    // included, throw code -1 with the name in the message.
    for (const char* format : {"x509", "pkcs1", "PKCS8", ""}) {
        try {
            info.getPublicKeyBytes(format);
            ADD_FAILURE() << format;
        } catch (const CryptoQMException& e) {
            EXPECT_EQ(e.code(), -1);
            EXPECT_EQ(std::string(e.what()), std::string("Unknown type - ") + format + ".");
        }
    }
}

// Every prefix of a certificate, and every single-byte change in its
// structural part, ends in a decode result or a documented exception.
TEST_F(X509Generated, TruncatedAndCorruptedInputNeverCrashes)
{
    const std::string der = selfSigned("fuzz", "/C=CZ/O=Banka/CN=x").der;
    // Every strict prefix, down to empty input, must throw one of the caught exception kinds
    // rather than decode.
    for (size_t length = 0; length < der.size(); ++length)
        EXPECT_NE(decodeFailure(der.substr(0, length)), "decoded") << length;

    // Each of the first 300 bytes is set in turn to 0x00, 0x80 and 0xFF; decoding may succeed or
    // throw a Crypto++ or CryptoQM exception, and any other exception or a crash fails the test.
    for (size_t at = 0; at < 300 && at < der.size(); ++at) {
        for (unsigned char value : {0x00, 0x80, 0xFF}) {
            std::string changed = der;
            // When the byte already holds this value the certificate is unchanged, and a normal
            // decode is accepted too.
            changed[at] = static_cast<char>(value);
            try {
                decode(changed);
            } catch (const CryptoPP::Exception&) {
            } catch (const CryptoQMException&) {
            }
        }
    }
}

TEST(X509Malformed, WrongTagsAndGarbage)
{
    const struct {
        const char* name;
        const char* der;
    } cases[] = {
        {"Empty", ""},
        {"NotASequence", "0403010203"},
        {"EmptyCertificate", "3000"},
        {"TbsNotASequence", "3003 020101"},
        {"IndefiniteTbs", "3080 3080 020101 0000 0000"},
        {"HugeLength", "3084FFFFFFFF 30"},
        {"LongLengthOverflow", "3089FFFFFFFFFFFFFFFFFF"},
        {"VersionOnly", "3007 3005 A003 020102"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeFailure(cqmtest::fromHex(c.der)).rfind("BER: ", 0), 0u) << c.name;
}
