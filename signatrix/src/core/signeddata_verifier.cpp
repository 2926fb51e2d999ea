/*
 * Checks a PKCS#7 SignedData by decoding it field by field from one BERSequenceDecoder: version,
 * digestAlgorithms, the inner data ContentInfo whose OCTET STRING becomes content_, optional
 * certificates and CRLs, then SignerInfos, of which only the first signer is checked. verify fills
 * the members as it goes, so they keep what was read even when it throws or returns false, and a
 * second call appends to content_ and certificates_. With authenticated attributes the signature
 * is checked over their SET OF DER and the messageDigest value against the content's digest;
 * without them, over the content.
 */
#include "signeddata_verifier.h"

#include <cryptopp/asn.h>
#include <cryptopp/integer.h>

#include <cstdio>
#include <optional>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/helpers.h"
#include "signerinfo.h"

namespace CryptoQM {

namespace {

using CryptoPP::byte;

// Tags as they stand in the encoding.
constexpr byte kTagOctetString = 0x04;
constexpr byte kTagConstructedOctetString = 0x24;
constexpr byte kTagCertificates = 0xA0;  // [0] IMPLICIT, constructed
constexpr byte kTagCrls = 0xA1;          // [1] IMPLICIT, constructed
constexpr byte kTagSet = 0x31;
constexpr byte kTagSequence = 0x30;

// Constructed OCTET STRINGs nest their segments; BER puts no limit on the
// depth, this reader does, so that hostile input cannot exhaust the stack.
constexpr int kMaxOctetStringNesting = 16;

[[noreturn]] void fail(const char* text)
{
    throw CryptoPP::InvalidDataFormat(text);
}

// The tag of the next element, without taking it; 0 when nothing is left.
byte peekTag(const CryptoPP::BufferedTransformation& source)
{
    byte tag = 0;
    source.Peek(tag);
    return tag;
}

// Takes the next element (tag `tag`, definite or indefinite length) whole
// and drops it.
void skipElement(CryptoPP::BufferedTransformation& source, byte tag)
{
    CryptoPP::BERGeneralDecoder element(source, tag);
    CryptoPP::ByteQueue discarded;
    // The content has to be drained before MessageEnd, which throws BERDecodeErr while a
    // definite-length element still has bytes left.
    moveWrappedContent(element, discarded);
    element.MessageEnd();
}

// Appends the octets of one OCTET STRING element to `out`: a primitive one
// gives its content as it stands, a constructed one the octets of each of
// its segments in order.
void appendOctetString(CryptoPP::BufferedTransformation& source, CryptoPP::BufferedTransformation& out, int depth)
{
    const byte tag = peekTag(source);
    if (tag == kTagOctetString) {
        CryptoPP::SecByteBlock octets;
        CryptoPP::BERDecodeOctetString(source, octets);
        out.Put(octets.data(), octets.size());
        return;
    }
    // Any other tag, or a 17th constructed level (depth counts from 0 at the outer string), throws
    // BERDecodeErr through BERDecodeError.
    if (tag != kTagConstructedOctetString || depth >= kMaxOctetStringNesting)
        CryptoPP::BERDecodeError();
    CryptoPP::BERGeneralDecoder segments(source, kTagConstructedOctetString);
    while (!segments.EndReached())
        appendOctetString(segments, out, depth + 1);
    segments.MessageEnd();
}

// The bytes of the data content: one OCTET STRING, primitive or made of
// segments.
void readContentOctets(CryptoPP::BufferedTransformation& content, CryptoPP::BufferedTransformation& out)
{
    appendOctetString(content, out, 0);
}

// The certificates of the [0] IMPLICIT element, each stored as a
// definite-length DER SEQUENCE with the same inner bytes.
void readCertificates(CryptoPP::BufferedTransformation& source, std::vector<CryptoPP::ByteQueue>& certificates)
{
    CryptoPP::BERGeneralDecoder list(source, kTagCertificates);
    while (!list.EndReached()) {
        // The loop stops at the first entry that is not a SEQUENCE; the text is printed only when
        // the list has a definite length.
        if (peekTag(list) != kTagSequence) {
            if (list.IsDefiniteLength())
                std::printf("Strange content - certChain.IsDefiniteLength is true - but next byte is not "
                            "SEQUENCE.. It may fail later.");
            break;
        }
        CryptoPP::BERSequenceDecoder certificate(list);
        CryptoPP::ByteQueue inner;
        moveWrappedContent(certificate, inner);
        certificate.MessageEnd();

        CryptoPP::ByteQueue der;
        // Re-encoding gives every certificate a definite-length header, so a BER certificate sent
        // as 30 80 ... 00 00 is stored as 30 with its computed length and the same inner bytes.
        CryptoPP::DERSequenceEncoder wrapper(der);
        inner.TransferAllTo(wrapper);
        wrapper.MessageEnd();
        certificates.push_back(std::move(der));
    }
    list.MessageEnd();
}

bool sameBytes(const CryptoPP::ByteQueue& a, const CryptoPP::ByteQueue& b)
{
    return a == b;
}

// The first certificate whose issuer Name DER and serial number are the
// signer's; nullptr when none is.
const CryptoPP::ByteQueue* findSignerCertificate(const std::vector<CryptoPP::ByteQueue>& certificates,
                                                 const IssuerAndSerialNumber& signer)
{
    // Both issuers come from IssuerAndSerialNumber, which rewraps the Name with a definite-length
    // header, so the byte comparison does not depend on the length form used in the message.
    const CryptoPP::ByteQueue signerIssuer = signer.getIssuerDer();
    const CryptoPP::Integer signerSerial = signer.getSerialNumber();
    for (const CryptoPP::ByteQueue& certificate : certificates) {
        IssuerAndSerialNumber candidate;
        // A certificate without the [0] version field, or one that does not decode, throws here
        // and ends verify even if a later one would match.
        candidate.setFromCertificate(toSecByteBlock(certificate));
        if (candidate.getSerialNumber() == signerSerial && sameBytes(candidate.getIssuerDer(), signerIssuer))
            return &certificate;
    }
    return nullptr;
}

// Whether the messageDigest attribute's value is the digest of the content.
bool checkMessageDigest(CryptoDeviceBase& device, const CryptoPP::ByteQueue& content,
                        const CryptoPP::SecByteBlock& expected, const std::string& digestAlgorithm)
{
    const CryptoPP::SecByteBlock digest = device.digestData(toSecByteBlock(content), digestAlgorithm.c_str());
    return digest.size() == expected.size() && digest == expected;
}

}  // namespace

std::string SignedDataVerifier::signatureAlgorithmFor(const std::string& encryptionAlgorithm,
                                                      const std::string& digestAlgorithm)
{
    struct Pair {
        const char* digest;
        const char* signature;
    };
    // Maps each digest OID accepted with rsaEncryption to its RSA signature OID; for example
    // kSha256 with rsaEncryption gives kSha256WithRsa.
    static constexpr Pair kRsaSignatures[] = {
        {AlgorithmOid::kSha1, AlgorithmOid::kSha1WithRsa},
        {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4"},  // MD5, md5WithRSAEncryption
        {AlgorithmOid::kSha256, AlgorithmOid::kSha256WithRsa},
        {AlgorithmOid::kSha512, AlgorithmOid::kSha512WithRsa},
    };
    if (encryptionAlgorithm != AlgorithmOid::kRsaEncryption)
        throw CryptoPP::InvalidArgument("unsupported encryption algorithm ");
    for (const Pair& pair : kRsaSignatures) {
        if (digestAlgorithm == pair.digest)
            return pair.signature;
    }
    throw CryptoPP::InvalidArgument("unsupported digest algorithm ");
}

CryptoPP::SecByteBlock SignedDataVerifier::publicKeyOf(const CryptoPP::BufferedTransformation& certificate)
{
    CryptoPP::ByteQueue source;
    certificate.CopyTo(source);
    CryptoPP::BERSequenceDecoder outer(source);
    CryptoPP::BERSequenceDecoder tbs(outer);
    // version, serialNumber, signature, issuer, validity, subject
    for (int skipped = 0; skipped < 6; ++skipped)
        skipElement(tbs, peekTag(tbs));
    CryptoPP::BERSequenceDecoder keyInfo(tbs);
    skipElement(keyInfo, kTagSequence);
    CryptoPP::SecByteBlock key;
    unsigned int unusedBits = 0;
    // The BIT STRING content is the RSAPublicKey DER; a bit count that does not fill whole bytes
    // is rejected below.
    CryptoPP::BERDecodeBitString(keyInfo, key, unusedBits);
    if (unusedBits != 0)
        CryptoPP::BERDecodeError();
    return key;
}

bool SignedDataVerifier::verify(CryptoDeviceBase* device, const CryptoPP::SecByteBlock& message)
{
    if (device == nullptr)
        throw CryptoPP::InvalidArgument("SignedDataVerifier: no device");

    CryptoPP::ByteQueue input = toByteQueue(message);
    const ContentInfo outer(input);
    if (outer.getKind() != ContentInfo::kSignedData)
        fail("not a PKCS#7 signed data message");

    CryptoPP::ByteQueue signedDataBytes = outer.getContent();
    CryptoPP::BERSequenceDecoder signedData(signedDataBytes);
    CryptoPP::Integer version;
    version.BERDecode(signedData);
    // Only versions 1 and 3 pass; the digestAlgorithms SET is then checked for its tag and
    // skipped, since the SignerInfo names the digest actually used.
    if (version != CryptoPP::Integer(1) && version != CryptoPP::Integer(3))
        fail("Expecting PKCS#7 message version 1 or 3.");

    if (peekTag(signedData) != kTagSet)
        fail("Invalid data structure. DigestAlgorithmIdentifier expected.");
    skipElement(signedData, kTagSet);

    // The inner ContentInfo is read from the same decoder and consumed, so the next field is at
    // the front.
    const ContentInfo inner(signedData);
    if (inner.getKind() != ContentInfo::kData)
        fail("No message content in signature: probably a p7c or clearsigned");
    CryptoPP::ByteQueue contentElement = inner.getContent();
    readContentOctets(contentElement, content_);

    // Certificates [0] must come before CRLs [1]; each peek tests only the next element, and CRLs
    // are dropped unread.
    if (peekTag(signedData) == kTagCertificates)
        readCertificates(signedData, certificates_);
    if (peekTag(signedData) == kTagCrls)
        skipElement(signedData, kTagCrls);

    const SignerInfos signerInfos(signedData);
    if (signerInfos.count() == 0)
        fail("no signer in message");
    // Only the first signer is checked; its algorithm pair is resolved before the certificate
    // search, so an unsupported pair throws first.
    const SignerInfo signer = signerInfos.get(0);
    const std::string signatureAlgorithm =
        signatureAlgorithmFor(signer.getDigestEncryptionAlgorithm(), signer.getDigestAlgorithm());

    const CryptoPP::ByteQueue* certificate = findSignerCertificate(certificates_, signer.getIssuerAndSerialNumber());
    if (certificate == nullptr)
        fail("signer's certicate not found in message - unable to verify");
    signerCertificate_ = *certificate;

    // Stored before any check, so the accessors show the signer's attributes even when verify
    // returns false.
    signedAttributesDer_ = signer.getAuthenticatedAttributesDer();
    unsignedAttributesDer_ = signer.getUnauthenticatedAttributesDer();
    signedAttributes_ = signer.getAuthenticatedAttributes();
    unsignedAttributes_ = signer.getUnauthenticatedAttributes();

    const CryptoPP::SecByteBlock publicKey = publicKeyOf(signerCertificate_);
    const CryptoPP::SecByteBlock signature = toSecByteBlock(signer.getEncryptedDigest());

    bool verified = false;
    // SignerInfo::decode rewrapped the attribute DER under 0x31, the SET OF form the signer
    // signed, not the [0] form found in the message.
    if (!signedAttributesDer_.IsEmpty()) {
        if (!device->verifyData(toSecByteBlock(signedAttributesDer_), publicKey, signature,
                                signatureAlgorithm.c_str()))
            return false;
        std::optional<PKCS9Attribute> messageDigest;
        // The loop stops at the first messageDigest value; later ones are not looked at.
        for (int index = 0; index < signedAttributes_.count() && !messageDigest; ++index) {
            PKCS9Attribute attribute = signedAttributes_.get(index);
            if (attribute.isMessageDigest())
                messageDigest = std::move(attribute);
        }
        if (!messageDigest)
            return false;
        // The signature has passed; the content's digest under the signer's digest algorithm must
        // now equal the attribute's value.
        verified = checkMessageDigest(*device, content_, messageDigest->getValue(), signer.getDigestAlgorithm());
    } else {
        verified = device->verifyData(toSecByteBlock(content_), publicKey, signature, signatureAlgorithm.c_str());
    }
    // Reached only when neither early return was taken; throws BERDecodeErr when bytes follow
    // SignerInfos in the SignedData.
    signedData.MessageEnd();
    return verified;
}

}  // namespace CryptoQM
