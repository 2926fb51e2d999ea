// IssuerAndSerialNumber, SignerInfo and SignerInfos: what they take from
// certificates and SignedData made by openssl, what they write, round trips,
// and malformed input.
#include <cryptopp/cryptlib.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "signerinfo.h"
#include "support/attribute_fixtures.h"
#include "support/der.h"

namespace {

namespace der = sxtest::der;
using CryptoQM::IssuerAndSerialNumber;
using CryptoQM::PKCS9Attribute;
using CryptoQM::PKCS9Attributes;
using CryptoQM::SignerInfo;
using CryptoQM::SignerInfos;
using sxtest::Asn1Element;
using sxtest::blockOf;
using sxtest::Bytes;
using sxtest::bytesOf;
using sxtest::hexOf;
using sxtest::makeSigner;
using sxtest::queueOf;

const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kRsaEncryption = "1.2.840.113549.1.1.1";

// Wraps the DER in a ByteQueue and decodes one SignerInfo from it. Decoding exceptions pass
// straight to the caller, which the malformed-input tests rely on.
SignerInfo decodeSignerInfo(const Bytes& der)
{
    CryptoPP::ByteQueue source = queueOf(der);
    return SignerInfo(source);
}

// Takes the whole signerInfos SET, tag and length included, as sliced out of an openssl message.
// Any decoding exception reaches the caller unchanged.
SignerInfos decodeSignerInfos(const Bytes& der)
{
    CryptoPP::ByteQueue source = queueOf(der);
    return SignerInfos(source);
}

// setFromCertificate's exceptions pass through unchanged, so thrownBy can tell a CryptoQM refusal
// from a Crypto++ BER error.
IssuerAndSerialNumber fromCertificate(const Bytes& certificate)
{
    IssuerAndSerialNumber id;
    id.setFromCertificate(blockOf(certificate));
    return id;
}

// The message of the exception f throws, with its kind.
template <class F>
std::string thrownBy(F f)
{
    // The catch order matters. CryptoPP::Exception derives from std::exception, so it must be
    // caught before the std::exception branch or every Crypto++ error would read "other: ". The
    // prefix names the kind, e.g. "Crypto++: BER decode error" against "InvalidDataFormat: No
    // issuer specified".
    try {
        f();
    } catch (const CryptoQM::CryptoQMException& e) {
        return std::string("CryptoQM: ") + e.what();
    } catch (const CryptoPP::Exception& e) {
        // Only errors typed INVALID_DATA_FORMAT get their own label. BER decode errors come out as
        // "Crypto++: " followed by their message, as the expected strings below show.
        return std::string(e.GetErrorType() == CryptoPP::Exception::INVALID_DATA_FORMAT ? "InvalidDataFormat: "
                                                                                        : "Crypto++: ") +
               e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    // Reached only when f returns normally. Tests compare against this text to assert that
    // something was thrown.
    return "nothing thrown";
}

// Keys, certificates and signed messages shared by the tests: made once, the
// RSA key generation being the slow part.
class SignerInfoTest : public testing::Test {
protected:
    // Runs once for the whole suite, so every test shares these signers and their files. The third
    // signer gets the extra true argument, and its certificate is the one the refusal test expects
    // to be rejected as version 1.
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<sxtest::TempFolder>();
        first_ = makeSigner(*folder_, "first", "/CN=First Signer/O=Signatrix Test/C=CZ", "0x0123456789ABCDEF01");
        second_ = makeSigner(*folder_, "second", "/CN=Second Signer", "7");
        version1_ = makeSigner(*folder_, "v1", "/CN=Old Signer", "12", true);
    }
    // Drops the temporary folder after the last test of the suite.
    static void TearDownTestSuite() { folder_.reset(); }

    // A message openssl signed, with the asn1parse table of it.
    struct Signed {
        // The DER ContentInfo exactly as openssl wrote it. The table's offsets index into these
        // bytes.
        Bytes message;
        // asn1parse rows with depth, offset, header length, type and value. Depth counts from the
        // ContentInfo at 0.
        std::vector<Asn1Element> table;
        size_t setIndex = 0;  // the signerInfos SET in table
        Bytes set;            // its bytes
        // The first element at depth with that type inside the SET.
        Asn1Element inSet(int depth, const std::string& type) const
        {
            // The search starts at setIndex, so matching elements that come earlier in SignedData,
            // such as those in the certificates, are not found.
            return sxtest::findElement(table, depth, type, setIndex);
        }
    };

    static Signed sign(const std::string& name, const std::vector<sxtest::TestSigner>& signers, const Bytes& content,
                       const std::vector<std::string>& extra)
    {
        Signed result;
        // The table is parsed from name + ".der" in the folder, so it describes the file cmsSign
        // wrote under that name. Each test therefore uses its own name.
        result.message = sxtest::cmsSign(*folder_, name, signers, content, extra);
        result.table = sxtest::asn1Parse(folder_->file(name + ".der"));
        // ContentInfo (0) > [0] (1) > SignedData (2) > its fields (3): the
        // signerInfos SET is the last SET at depth 3.
        for (size_t i = 0; i < result.table.size(); ++i) {
            // The loop keeps overwriting setIndex, so the last SET at depth 3 wins;
            // digestAlgorithms is a SET at the same depth that comes earlier. If none matched,
            // setIndex would stay 0, the ContentInfo itself.
            if (result.table[i].depth == 3 && result.table[i].type == "SET") result.setIndex = i;
        }
        // of() yields the whole element, tag included, which decodeSignerInfos needs. contentOf()
        // is used where only the content bytes are wanted.
        result.set = result.table[result.setIndex].of(result.message);
        return result;
    }

    // The message with its signerInfos SET replaced, lengths written anew.
    static Bytes withSignerInfos(const Signed& original, const Bytes& set)
    {
        // With no start index this is the first SEQUENCE at depth 2, which is SignedData itself.
        const Asn1Element signedData = sxtest::findElement(original.table, 2, "SEQUENCE");
        // fields holds every SignedData field from the version up to, but not including, the
        // signerInfos SET.
        const size_t fieldsStart = signedData.offset + signedData.headerLength;
        const size_t setStart = original.table[original.setIndex].offset;
        const Bytes fields(original.message.begin() + static_cast<long>(fieldsStart),
                           original.message.begin() + static_cast<long>(setStart));
        const Bytes signedDataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
        // Rebuilt from scratch rather than patched, so der::tlv recomputes every enclosing length.
        // This matters because a re-encoded SET can differ in size from the original. The nesting
        // is ContentInfo SEQUENCE, then the OID, then [0], then the SignedData SEQUENCE of the
        // kept fields plus the new SET.
        return der::tlv(0x30, der::cat({signedDataOid, der::tlv(0xA0, der::tlv(0x30, der::cat({fields, set})))}));
    }

    // What `openssl cms -verify` says of a message signed by signer.
    static std::string cmsVerify(const sxtest::TestSigner& signer, const Bytes& message)
    {
        // Each call overwrites verify.der and verified.bin in the shared folder. The signer's own
        // certificate is given as the CA file.
        sxtest::writeFile(folder_->file("verify.der"), message);
        const sxtest::ProcessResult result = sxtest::runProgram(
            {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", folder_->file("verify.der"), "-CAfile",
             signer.certFile, "-out", folder_->file("verified.bin")});
        // Both output streams are joined, because tests only search the text for "Verification
        // successful" and do not care which stream carries it.
        return result.out + result.err;
    }

    // What `openssl dgst -verify` says of a signature over data.
    static std::string verifyWithOpenssl(const sxtest::TestSigner& signer, const char* digest, const Bytes& data,
                                         const Bytes& signature)
    {
        // The public key is taken from the certificate with x509 -pubkey, then dgst -<digest>
        // -verify checks the raw signature over data. Tests look for "Verified OK".
        const std::string publicKey = folder_->file("pub.pem");
        sxtest::writeFile(publicKey,
                          sxtest::runProgram({"openssl", "x509", "-in", signer.certFile, "-pubkey", "-noout"}).out);
        sxtest::writeFile(folder_->file("data.bin"), data);
        sxtest::writeFile(folder_->file("sig.bin"), signature);
        const sxtest::ProcessResult result =
            sxtest::runProgram({"openssl", "dgst", std::string("-") + digest, "-verify", publicKey, "-signature",
                                folder_->file("sig.bin"), folder_->file("data.bin")});
        return result.out + result.err;
    }

    static std::unique_ptr<sxtest::TempFolder> folder_;
    static sxtest::TestSigner first_;
    static sxtest::TestSigner second_;
    static sxtest::TestSigner version1_;
};

// Static data members that are not inline need these definitions. They stay empty until
// SetUpTestSuite fills them.
std::unique_ptr<sxtest::TempFolder> SignerInfoTest::folder_;
sxtest::TestSigner SignerInfoTest::first_;
sxtest::TestSigner SignerInfoTest::second_;
sxtest::TestSigner SignerInfoTest::version1_;

// ----------------------------------------------------- IssuerAndSerialNumber

TEST_F(SignerInfoTest, IssuerAndSerialComeFromAVersion3Certificate)
{
    const IssuerAndSerialNumber id = fromCertificate(first_.certDer);
    EXPECT_EQ(CryptoQM::integerToDecimal(id.getSerialNumber()), "20988295479420645121");  // 0x0123456789ABCDEF01

    // tbsCertificate's elements: [0] version, serial, signature, issuer, ...
    std::vector<Asn1Element> tbs;
    // Depth 2 holds the direct children of tbsCertificate. In a version-3 certificate the [0]
    // version comes first, so index 1 is the serial and index 3 is the issuer.
    for (const Asn1Element& e : sxtest::asn1Parse(first_.certDerFile)) {
        if (e.depth == 2) tbs.push_back(e);
    }
    ASSERT_GE(tbs.size(), 4u);
    ASSERT_EQ(tbs[3].type, "SEQUENCE");
    // The issuer comes back as the whole Name element, tag and length included, byte for byte as
    // in the certificate.
    EXPECT_EQ(hexOf(bytesOf(id.getIssuerDer())), hexOf(tbs[3].of(first_.certDer)));

    // Its encoding decodes back to the same values.
    CryptoPP::ByteQueue encoded = id.encode();
    // The decoding constructor reads from the queue. The check at the end therefore calls encode()
    // again for fresh bytes.
    const IssuerAndSerialNumber decoded(encoded);
    EXPECT_EQ(decoded.getSerialNumber(), id.getSerialNumber());
    EXPECT_EQ(bytesOf(decoded.getIssuerDer()), bytesOf(id.getIssuerDer()));
    // The encoding must be exactly SEQUENCE { issuer, serial }, both copied verbatim from the
    // certificate.
    EXPECT_EQ(hexOf(bytesOf(id.encode())),
              hexOf(der::tlv(0x30, der::cat({tbs[3].of(first_.certDer), tbs[1].of(first_.certDer)}))));
}

TEST_F(SignerInfoTest, CertificatesThatIdentifyNoSignerAreRefused)
{
    Bytes notSequence = first_.certDer;
    // Only the outer tag changes, from SEQUENCE to SET. The rest of the certificate stays intact.
    notSequence[0] = 0x31;
    Bytes noVersion = first_.certDer;  // tbsCertificate opening with the serial INTEGER
    struct Case {
        const char* name;
        Bytes certificate;
        std::string thrown;
    };
    // Empty input gets its own message. A missing [0] version, in a real version-1 certificate or
    // a hand-built tbs that starts with an INTEGER, is refused by CryptoQM. Once the version is
    // present, structural faults after it surface as Crypto++ BER errors.
    const std::vector<Case> cases = {
        {"empty", {}, "CryptoQM: Certificate is null"},
        {"version 1", version1_.certDer, "CryptoQM: Invalid certificate data"},
        {"not a SEQUENCE", notSequence, "CryptoQM: Invalid certificate data"},
        {"only a SEQUENCE tag", {0x30}, "Crypto++: BER decode error"},
        {"tbs of a version-1 layout", der::tlv(0x30, der::tlv(0x30, {0x02, 0x01, 0x05})),
         "CryptoQM: Invalid certificate data"},
        {"version but nothing else", der::tlv(0x30, der::tlv(0x30, {0xA0, 0x03, 0x02, 0x01, 0x02})),
         "Crypto++: BER decode error"},
        {"issuer that is no SEQUENCE",
         der::tlv(0x30,
                  der::tlv(0x30,
                           der::cat({{0xA0, 0x03, 0x02, 0x01, 0x02}, {0x02, 0x01, 0x05}, {0x30, 0x00}, {0x31, 0x00}}))),
         "Crypto++: BER decode error"},
    };
    // Streaming c.name makes a failing case identifiable in the test output.
    for (const Case& c : cases) EXPECT_EQ(thrownBy([&] { fromCertificate(c.certificate); }), c.thrown) << c.name;
}

TEST_F(SignerInfoTest, EveryTruncatedCertificateFailsAndLeavesTheObjectEmpty)
{
    // Every prefix from one byte up to one byte short of the full certificate. The empty input is
    // covered by the refusal test.
    for (size_t length = 1; length < first_.certDer.size(); ++length) {
        IssuerAndSerialNumber id;
        const Bytes cut(first_.certDer.begin(), first_.certDer.begin() + static_cast<long>(length));
        EXPECT_NE(thrownBy([&] { id.setFromCertificate(blockOf(cut)); }), "nothing thrown") << length;
        // A failure at any cut point leaves no issuer behind, so a half-read certificate never
        // shows up as a partly filled object.
        EXPECT_EQ(id.getIssuerDer().MaxRetrievable(), 0u);
    }
}

TEST(IssuerAndSerialNumber, EncodingWithoutIssuerThrows)
{
    // A default-constructed id has no issuer, and encode() reports that as an InvalidDataFormat
    // error rather than writing an empty SEQUENCE.
    EXPECT_EQ(thrownBy([] { IssuerAndSerialNumber().encode(); }), "InvalidDataFormat: No issuer specified");
    for (const Bytes& der :
         {Bytes{}, Bytes{0x30, 0x00}, Bytes{0x30, 0x02, 0x30, 0x00}, Bytes{0x30, 0x05, 0x02, 0x01, 0x01, 0x30, 0x00},
          Bytes{0x30, 0x07, 0x30, 0x00, 0x02, 0x01, 0x01, 0x05, 0x00}}) {
        // Each input, including the empty one, must end in a BERDecodeErr from the decoding
        // constructor, not in an object with missing parts.
        CryptoPP::ByteQueue source = queueOf(der);
        EXPECT_THROW(IssuerAndSerialNumber{source}, CryptoPP::BERDecodeErr) << hexOf(der);
    }
}

// ---------------------------------------------------------------- SignerInfo

TEST_F(SignerInfoTest, DefaultSignerInfoEncodesSha1AndRsaEncryption)
{
    const IssuerAndSerialNumber id = fromCertificate(first_.certDer);
    // The length only needs to be non-zero, since encode() refuses an empty signature.
    const Bytes signature(256, 0x5A);
    SignerInfo signer;
    // These defaults hold before any setter runs. An unconfigured SignerInfo still encodes with
    // them.
    EXPECT_STREQ(signer.getDigestAlgorithm(), "1.3.14.3.2.26");
    EXPECT_STREQ(signer.getDigestEncryptionAlgorithm(), kRsaEncryption);
    signer.setIssuerAndSerialNumber(id);
    signer.setEncryptedDigest(signature.data(), signature.size());

    // The field order is the version INTEGER 1, IssuerAndSerialNumber, the digest algorithm, the
    // encryption algorithm and the signature OCTET STRING. No attribute fields are written when
    // none were set.
    const Bytes expected = der::tlv(
        0x30, der::cat({{0x02, 0x01, 0x01},
                        bytesOf(id.encode()),
                        {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00},
                        {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00},
                        der::tlv(0x04, signature)}));
    EXPECT_EQ(hexOf(bytesOf(signer.encode())), hexOf(expected));
}

TEST_F(SignerInfoTest, EncodingNeedsASignatureAndThenAnIssuer)
{
    SignerInfo signer;
    // Checks run in a fixed order: the signature is tested before the issuer, so the issuer error
    // only appears once a signature exists.
    EXPECT_EQ(thrownBy([&] { signer.encode(); }), "InvalidDataFormat: No signature specified");
    const unsigned char signature[] = {1, 2, 3};
    signer.setEncryptedDigest(signature, sizeof signature);
    EXPECT_EQ(thrownBy([&] { signer.encode(); }), "InvalidDataFormat: No issuer specified");
    signer.setIssuerAndSerialNumber(fromCertificate(first_.certDer));
    // A null pointer with length 0 clears the signature again, and the next encode() reports it as
    // missing.
    signer.setEncryptedDigest(nullptr, 0);
    EXPECT_EQ(thrownBy([&] { signer.encode(); }), "InvalidDataFormat: No signature specified");
    signer.setEncryptedDigest(signature, sizeof signature);
    signer.setDigestAlgorithm("");  // textToOid gives the one-arc 0
    // The bad OID surfaces at encode() time, not when setDigestAlgorithm stores the text.
    EXPECT_EQ(thrownBy([&] { signer.encode(); }), "CryptoQM: Invalid object identifier 0.");
}

TEST_F(SignerInfoTest, OpensslSignerInfoWithSignedAttributesDecodes)
{
    const Bytes content = sxtest::bytesOf("Pay 100 CZK to account 42.");
    // Without -noattr, openssl adds signed attributes, so the signature covers those attributes
    // rather than the content.
    const Signed signed_ = sign("attrs", {first_}, content, {"-md", "sha256"});
    const SignerInfos infos = decodeSignerInfos(signed_.set);
    // Asserted rather than expected, because get(0) would throw on an empty list.
    ASSERT_EQ(infos.count(), 1);
    const SignerInfo signer = infos.get(0);

    EXPECT_EQ(signer.getVersion(), CryptoPP::Integer::One());
    EXPECT_STREQ(signer.getDigestAlgorithm(), kSha256);  // sent without parameters
    EXPECT_STREQ(signer.getDigestEncryptionAlgorithm(), kRsaEncryption);
    const IssuerAndSerialNumber fromCert = fromCertificate(first_.certDer);
    EXPECT_EQ(signer.getIssuerAndSerialNumber().getSerialNumber(), fromCert.getSerialNumber());
    EXPECT_EQ(bytesOf(signer.getIssuerAndSerialNumber().getIssuerDer()), bytesOf(fromCert.getIssuerDer()));

    // SignerInfo (4) > [0] authenticated attributes (5); the signature is the
    // OCTET STRING at depth 5.
    const Asn1Element received = signed_.inSet(5, "cont [ 0 ]");
    const Asn1Element signature = signed_.inSet(5, "OCTET STRING");
    const Bytes& message = signed_.message;
    // The stored signature is the OCTET STRING's content only, without tag or length.
    EXPECT_EQ(bytesOf(signer.getEncryptedDigest()), signature.contentOf(message));

    const Bytes attributesDer = bytesOf(signer.getAuthenticatedAttributesDer());
    ASSERT_FALSE(attributesDer.empty());
    EXPECT_EQ(attributesDer[0], 0x31);
    const Bytes receivedBytes = received.of(message);
    // The stored attributes carry the SET OF tag 0x31 where the message has [0]. Every byte after
    // the tag, lengths included, is equal.
    EXPECT_EQ(Bytes(attributesDer.begin() + 1, attributesDer.end()),
              Bytes(receivedBytes.begin() + 1, receivedBytes.end()));
    EXPECT_EQ(signer.getUnauthenticatedAttributesDer().MaxRetrievable(), 0u);
    // Those are the bytes openssl signed.
    EXPECT_NE(verifyWithOpenssl(first_, "sha256", attributesDer, signature.contentOf(message)).find("Verified OK"),
              std::string::npos);

    // contentType, signingTime, messageDigest, S/MIME capabilities, as sent.
    const PKCS9Attributes attributes = signer.getAuthenticatedAttributes();
    EXPECT_TRUE(attributes.isAuthenticated());
    ASSERT_EQ(attributes.count(), 4);
    bool digestSeen = false;
    // Attributes are matched by OID, so the test does not depend on the order openssl wrote them
    // in.
    for (int i = 0; i < attributes.count(); ++i) {
        const PKCS9Attribute a = attributes.get(i);
        const std::string oid = a.getOid();
        if (oid == "1.2.840.113549.1.9.3") {
            EXPECT_EQ(a.getKind(), 0);
            // The contentType value is compared as a whole DER element, tag included, unlike the
            // time and digest values.
            EXPECT_EQ(hexOf(bytesOf(a.getValue())), "06092A864886F70D010701");
        } else if (oid == "1.2.840.113549.1.9.5") {
            EXPECT_EQ(a.getKind(), 8);
            const std::string time = sxtest::textOf(bytesOf(a.getValue()));
            // 13 characters ending in Z is the UTCTime form YYMMDDHHMMSSZ.
            EXPECT_EQ(time.size(), 13u);
            EXPECT_EQ(time.back(), 'Z');
        } else if (oid == "1.2.840.113549.1.9.4") {
            digestSeen = true;
            EXPECT_TRUE(a.isMessageDigest());
            EXPECT_EQ(a.getKind(), 3);
            Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
            // The digest is recomputed over the content with Crypto++ and must equal the
            // messageDigest attribute.
            CryptoPP::SHA256().CalculateDigest(digest.data(), content.data(), content.size());
            EXPECT_EQ(bytesOf(a.getValue()), digest);
        } else {
            EXPECT_EQ(oid, "1.2.840.113549.1.9.15");  // S/MIME capabilities: a SEQUENCE, kept raw
            EXPECT_EQ(a.getKind(), 0);
        }
    }
    EXPECT_TRUE(digestSeen);

    // Written back (the digest algorithm now with a NULL parameter), the
    // SET makes a message that openssl still verifies.
    const Bytes reencoded = bytesOf(infos.encode());
    // One SignerInfo gains one two-byte NULL parameter, so the SET grows by exactly 2. That holds
    // only while no enclosing length needs an extra length byte.
    EXPECT_EQ(reencoded.size(), signed_.set.size() + 2);
    EXPECT_NE(cmsVerify(first_, withSignerInfos(signed_, reencoded)).find("Verification successful"),
              std::string::npos);
    // The control case: the original SET, sent through the same rebuild, also verifies. A failure
    // above therefore points at the re-encoding, not at withSignerInfos.
    EXPECT_NE(cmsVerify(first_, withSignerInfos(signed_, signed_.set)).find("Verification successful"),
              std::string::npos);
}

TEST_F(SignerInfoTest, OpensslDigestAlgorithmsAreReadAsSent)
{
    struct Case {
        const char* md;
        const char* oid;
        size_t digestSize;
    };
    // Each digest gets its own file name "md-<name>", so the signed messages do not overwrite one
    // another.
    for (const Case& c : {Case{"sha1", "1.3.14.3.2.26", 20}, Case{"sha256", kSha256, 32},
                          Case{"sha512", "2.16.840.1.101.3.4.2.3", 64}}) {
        const SignerInfo signer =
            decodeSignerInfos(sign(std::string("md-") + c.md, {first_}, sxtest::bytesOf("x"), {"-md", c.md}).set)
                .get(0);
        EXPECT_STREQ(signer.getDigestAlgorithm(), c.oid) << c.md;
        const PKCS9Attributes attributes = signer.getAuthenticatedAttributes();
        for (int i = 0; i < attributes.count(); ++i) {
            if (attributes.get(i).isMessageDigest()) {
                // The messageDigest value must be as long as the chosen hash's output: 20, 32 or
                // 64 bytes.
                EXPECT_EQ(attributes.get(i).getValue().size(), c.digestSize) << c.md;
            }
        }
    }
}

TEST_F(SignerInfoTest, OpensslSignerInfoWithoutAttributesSignsTheContent)
{
    const Bytes content = sxtest::bytesOf("no attributes here");
    // With -noattr there are no signed attributes, so the signature is computed directly over the
    // content.
    const Signed signed_ = sign("noattr", {first_}, content, {"-noattr", "-md", "sha256"});
    const SignerInfos infos = decodeSignerInfos(signed_.set);
    const SignerInfo signer = infos.get(0);
    EXPECT_EQ(signer.getAuthenticatedAttributes().count(), 0);
    EXPECT_EQ(signer.getAuthenticatedAttributesDer().MaxRetrievable(), 0u);
    EXPECT_EQ(bytesOf(signer.getEncryptedDigest()), signed_.inSet(5, "OCTET STRING").contentOf(signed_.message));
    // Checking the signature against the plain content confirms that no attribute bytes were
    // signed.
    EXPECT_NE(verifyWithOpenssl(first_, "sha256", content, bytesOf(signer.getEncryptedDigest())).find("Verified OK"),
              std::string::npos);
    EXPECT_NE(cmsVerify(first_, withSignerInfos(signed_, bytesOf(infos.encode()))).find("Verification successful"),
              std::string::npos);
}

TEST_F(SignerInfoTest, TwoSignersKeepTheOrderOfTheMessage)
{
    // The empty options leave openssl's default digest. Both certificates come from the shared
    // fixture.
    const Signed signed_ = sign("two", {first_, second_}, sxtest::bytesOf("both"), {});
    const SignerInfos infos = decodeSignerInfos(signed_.set);
    ASSERT_EQ(infos.count(), 2);

    // The serial numbers as asn1parse lists them inside the signerInfos SET:
    // SignerInfo (4) > IssuerAndSerialNumber (5) > INTEGER (6).
    std::vector<std::string> serials;
    // The scan starts at setIndex, so the certificates' serial INTEGERs earlier in SignedData are
    // not collected.
    for (size_t i = signed_.setIndex; i < signed_.table.size(); ++i) {
        if (signed_.table[i].depth == 6 && signed_.table[i].type == "INTEGER")
            serials.push_back(signed_.table[i].value);
    }
    ASSERT_EQ(serials.size(), 2u);
    // asn1parse prints INTEGER values in hex. The appended "h" makes Crypto++'s Integer parse the
    // text as hex, so a printed 07 becomes 07h, which is 7.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(infos.get(i).getIssuerAndSerialNumber().getSerialNumber(),
                  CryptoPP::Integer((serials[i] + "h").c_str()));
    // Without this, two equal serials would let the order check pass whatever order was kept.
    EXPECT_NE(infos.get(0).getIssuerAndSerialNumber().getSerialNumber(),
              infos.get(1).getIssuerAndSerialNumber().getSerialNumber());
    // Re-encoding and decoding again must keep both the count and the order of the signatures.
    const SignerInfos reencoded = decodeSignerInfos(bytesOf(infos.encode()));
    ASSERT_EQ(reencoded.count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(bytesOf(reencoded.get(i).getEncryptedDigest()), bytesOf(infos.get(i).getEncryptedDigest()));
    // Indexes past the end and negative indexes both throw CryptoQMException.
    EXPECT_THROW(infos.get(2), CryptoQM::CryptoQMException);
    EXPECT_THROW(infos.get(-1), CryptoQM::CryptoQMException);
}

TEST_F(SignerInfoTest, EncodeThenDecodeKeepsEverything)
{
    SignerInfo signer;
    signer.setIssuerAndSerialNumber(fromCertificate(second_.certDer));
    signer.setDigestAlgorithm(kSha256);
    // Replacing both algorithms checks that the set values, not the defaults, are written and read
    // back.
    signer.setDigestEncryptionAlgorithm("1.2.840.113549.1.1.11");
    const Bytes signature{0x00, 0x01, 0xFF, 0x80};
    signer.setEncryptedDigest(signature.data(), signature.size());

    PKCS9Attributes signedList;
    // The third constructor argument is the kind number that getKind() later returns.
    signedList.add(PKCS9Attribute("1.2.840.113549.1.9.4", blockOf(Bytes(32, 0x11)), 3));
    signedList.add(PKCS9Attribute("1.2.840.113549.1.9.5", blockOf(sxtest::bytesOf("260101000000Z")), 8));
    PKCS9Attributes unsignedList(true);  // marked unauthenticated when set as such
    unsignedList.add(PKCS9Attribute("1.2.3.4.5", blockOf({'u'}), 5));
    signer.setAuthenticatedAttributes(signedList);
    signer.setUnauthenticatedAttributes(unsignedList);
    // Whatever flag the list was built with, it reads back as not authenticated once set as the
    // unauthenticated attributes.
    EXPECT_FALSE(signer.getUnauthenticatedAttributes().isAuthenticated());

    const Bytes encoded = bytesOf(signer.encode());
    const SignerInfo decoded = decodeSignerInfo(encoded);
    EXPECT_STREQ(decoded.getDigestAlgorithm(), kSha256);
    EXPECT_STREQ(decoded.getDigestEncryptionAlgorithm(), "1.2.840.113549.1.1.11");
    EXPECT_EQ(decoded.getIssuerAndSerialNumber().getSerialNumber(), CryptoPP::Integer(7L));
    EXPECT_EQ(bytesOf(decoded.getIssuerAndSerialNumber().getIssuerDer()),
              bytesOf(fromCertificate(second_.certDer).getIssuerDer()));
    EXPECT_EQ(bytesOf(decoded.getEncryptedDigest()), signature);
    // The decoder keeps the attributes' DER, and it matches what each list itself encodes with the
    // same false argument.
    EXPECT_EQ(hexOf(bytesOf(decoded.getAuthenticatedAttributesDer())), hexOf(bytesOf(signedList.encode(false))));
    EXPECT_EQ(hexOf(bytesOf(decoded.getUnauthenticatedAttributesDer())), hexOf(bytesOf(unsignedList.encode(false))));
    ASSERT_EQ(decoded.getAuthenticatedAttributes().count(), 2);
    ASSERT_EQ(decoded.getUnauthenticatedAttributes().count(), 1);
    EXPECT_FALSE(decoded.getUnauthenticatedAttributes().isAuthenticated());
    EXPECT_EQ(sxtest::textOf(bytesOf(decoded.getUnauthenticatedAttributes().get(0).getValue())), "u");
    // A second encoding must be byte-identical to the first, so nothing is lost or reordered in
    // the round trip.
    EXPECT_EQ(hexOf(bytesOf(decoded.encode())), hexOf(encoded));
}

TEST_F(SignerInfoTest, SignerInfosEncodeInTheOrderAdded)
{
    SignerInfos infos;
    // An empty collection still encodes as an empty SET, and get(0) on it throws.
    EXPECT_EQ(hexOf(bytesOf(infos.encode())), "3100");
    EXPECT_THROW(infos.get(0), CryptoQM::CryptoQMException);
    const unsigned char signature[] = {0x42};
    // The serial-7 signer is added first. Index 0 decoding to 7 shows that add order is kept, not
    // a sorted order.
    for (const auto* signer : {&second_, &first_}) {
        SignerInfo info;
        info.setIssuerAndSerialNumber(fromCertificate(signer->certDer));
        // A one-byte signature plus an issuer is all encode() needs. The algorithms keep their
        // defaults.
        info.setEncryptedDigest(signature, 1);
        infos.add(info);
    }
    const Bytes encoded = bytesOf(infos.encode());
    const SignerInfos decoded = decodeSignerInfos(encoded);
    ASSERT_EQ(decoded.count(), 2);
    EXPECT_EQ(decoded.get(0).getIssuerAndSerialNumber().getSerialNumber(), CryptoPP::Integer(7L));
    EXPECT_EQ(decoded.get(1).getIssuerAndSerialNumber().getSerialNumber(),
              fromCertificate(first_.certDer).getSerialNumber());
    EXPECT_EQ(hexOf(bytesOf(decoded.encode())), hexOf(encoded));
    // A bare empty SET decodes to a collection with no signers.
    EXPECT_EQ(decodeSignerInfos({0x31, 0x00}).count(), 0);
}

// ------------------------------------------------------------ hostile input

// Classifies what decoding a SignerInfos SET does with these bytes.
std::string decodeOutcome(const Bytes& der)
{
    // Collapses any outcome into a label, so a test can demand a Crypto++ exception or merely rule
    // out other kinds.
    try {
        decodeSignerInfos(der);
        return "decoded";
    } catch (const CryptoQM::CryptoQMException&) {
        return "CryptoQMException";
    } catch (const CryptoPP::Exception&) {
        return "Crypto++ exception";
    } catch (...) {
        // The catch-all classifies any other kind of throw instead of letting it end the test run.
        return "unexpected exception";
    }
}

TEST_F(SignerInfoTest, MalformedSignerInfosThrowBerDecodeErrors)
{
    const Bytes id = bytesOf(fromCertificate(first_.certDer).encode());
    // The algorithm identifiers here have no parameters after the OID, which the final good case
    // shows is accepted.
    const Bytes sha1{0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
    const Bytes rsa{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    const Bytes sig{0x04, 0x01, 0x55};
    const Bytes attrs{0xA0, 0x02, 0x30, 0x00};
    Bytes deepNesting;
    // 1000 indefinite-length SEQUENCE headers with no content and no end markers. Decoding has to
    // end in an exception however deep it goes.
    for (int i = 0; i < 1000; ++i) deepNesting.insert(deepNesting.end(), {0x30, 0x80});
    struct Case {
        const char* name;
        Bytes signerInfo;
    };
    const std::vector<Case> cases = {
        {"no version", der::tlv(0x30, der::cat({id, sha1, rsa, sig}))},
        {"no issuer and serial", der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, sha1, rsa, sig}))},
        {"algorithm without OID",
         der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, {0x30, 0x02, 0x05, 0x00}, rsa, sig}))},
        {"no encryption algorithm", der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, sig}))},
        {"signature not an OCTET STRING",
         der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, rsa, {0x03, 0x01, 0x00}}))},
        {"no signature", der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, rsa}))},
        {"attribute that is no SEQUENCE", der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, attrs, rsa, sig}))},
        {"element after the unauthenticated attributes",
         der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, rsa, sig, {0xA1, 0x00, 0x05, 0x00}}))},
        {"[2] after the signature", der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, rsa, sig, {0xA2, 0x00}}))},
        {"high tag number attributes",
         der::tlv(0x30,
                  der::cat({{0x02, 0x01, 0x01}, id, sha1, {0xA0, 0x80, 0x1F, 0x01, 0x00, 0x00, 0x00}, rsa, sig}))},
        {"indefinite attributes without end",
         der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, {0xA0, 0x80, 0x30, 0x00}, rsa, sig}))},
        {"deep indefinite nesting",
         der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, {0xA0, 0x80}, deepNesting}))},
    };
    for (const Case& c : cases) {
        // Each case goes both through SignerInfos, wrapped in a SET, and straight into SignerInfo.
        // Both paths must reject it with a Crypto++ exception.
        EXPECT_EQ(decodeOutcome(der::tlv(0x31, c.signerInfo)), "Crypto++ exception") << c.name;
        EXPECT_THROW(decodeSignerInfo(c.signerInfo), CryptoPP::BERDecodeErr) << c.name;
    }
    // A good one of the same parts decodes, with empty attributes and absent
    // algorithm parameters.
    EXPECT_EQ(
        decodeOutcome(der::tlv(
            0x31, der::tlv(0x30, der::cat({{0x02, 0x01, 0x01}, id, sha1, {0xA0, 0x00}, rsa, sig, {0xA1, 0x00}})))),
        "decoded");
}

TEST_F(SignerInfoTest, TruncatedAndMutatedOpensslSignerInfosNeverCrash)
{
    const Bytes set = sign("hostile", {first_}, sxtest::bytesOf("hostile"), {}).set;
    // The untouched SET must decode first; otherwise every cut below would fail for the wrong
    // reason.
    ASSERT_EQ(decodeOutcome(set), "decoded");
    // Every strict prefix, starting at length 0, must throw a Crypto++ exception: none may decode
    // and none may raise CryptoQMException.
    for (size_t length = 0; length < set.size(); ++length) {
        const std::string outcome = decodeOutcome(Bytes(set.begin(), set.begin() + static_cast<long>(length)));
        EXPECT_EQ(outcome, "Crypto++ exception") << "cut at " << length;
    }
    // Every byte replaced by values that upset tags and lengths: either it
    // still decodes or it throws one of the two library exceptions.
    for (size_t i = 0; i < set.size(); ++i) {
        // Five replacement values at every position give five decodes per byte. A mutation that
        // still decodes is acceptable; only an unexpected kind of throw fails.
        for (const unsigned char replacement : {0x00, 0x80, 0xFF, 0x84, 0x1F}) {
            Bytes mutated = set;
            mutated[i] = replacement;
            EXPECT_NE(decodeOutcome(mutated), "unexpected exception") << "byte " << i;
        }
    }
}

}  // namespace
