/*
 * Reads and writes the issuer-and-serial pair, a SignerInfo and a SET of SignerInfos. Decoding
 * walks nested Crypto++ BER decoders and drains each element before its MessageEnd. Every Name and
 * attribute set taken from input is rewrapped with a fresh definite-length header, so stored bytes
 * compare alike whichever length form arrived. SignerInfo keeps each attribute list twice:
 * decoded, and as a 0x31 SET DER, the form a signature over authenticated attributes covers.
 * Encoding throws when the issuer or the signature is missing.
 */
#include "signerinfo.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"

namespace CryptoQM {

using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
using CryptoPP::ByteQueue;
using CryptoPP::SecByteBlock;

namespace {

constexpr byte kSequenceTag = 0x30;
constexpr byte kSetTag = 0x31;
constexpr byte kVersionTag = 0xA0;                    // [0] EXPLICIT version of a tbsCertificate
constexpr byte kAuthenticatedAttributesTag = 0xA0;    // [0] IMPLICIT
constexpr byte kUnauthenticatedAttributesTag = 0xA1;  // [1] IMPLICIT

[[noreturn]] void invalidCertificate()
{
    throw CryptoQMException(CryptoQMException::kGenericCode, "Invalid certificate data");
}

// The tag of the next element, 0 when the source holds no more bytes.
byte peekTag(const BufferedTransformation& in)
{
    byte tag = 0;
    return in.Peek(tag) == 1 ? tag : byte{0};
}

// Takes the element with the given tag whole and returns its content.
ByteQueue takeContent(BufferedTransformation& in, byte tag)
{
    CryptoPP::BERGeneralDecoder element(in, tag);
    ByteQueue content;
    moveWrappedContent(element, content);
    // Everything was moved out first, so MessageEnd finds no bytes left in a definite-length
    // element.
    element.MessageEnd();
    return content;
}

// The content under a new definite-length header with the given tag.
ByteQueue wrap(byte tag, const ByteQueue& content)
{
    ByteQueue out;
    CryptoPP::DERGeneralEncoder element(out, tag);
    // The header is built at MessageEnd from the copied size; the content is only copied, so the
    // caller's queue keeps its bytes.
    content.CopyTo(element);
    element.MessageEnd();
    return out;
}

// Skips one element whatever its tag.
void skipElement(BufferedTransformation& in) { takeContent(in, peekTag(in)); }

// Reads an AlgorithmIdentifier's OID as dotted text; its parameters,
// whatever they are (or none), are skipped.
std::string readAlgorithm(BufferedTransformation& in)
{
    CryptoPP::BERSequenceDecoder algorithm(in);
    CryptoPP::OID oid;
    oid.BERDecode(algorithm);
    // The parameters, whether NULL, absent or anything else, are drained unread so that MessageEnd
    // succeeds.
    moveWrappedContent(algorithm, CryptoPP::TheBitBucket());
    algorithm.MessageEnd();
    return oidToText(oid);
}

// SEQUENCE { OID, NULL }.
void writeAlgorithm(BufferedTransformation& out, const std::string& oidText)
{
    CryptoPP::DERSequenceEncoder algorithm(out);
    derEncodeOid(textToOid(oidText), algorithm);
    CryptoPP::DEREncodeNull(algorithm);
    algorithm.MessageEnd();
}

}  // namespace

// ----------------------------------------------------- IssuerAndSerialNumber

IssuerAndSerialNumber::IssuerAndSerialNumber(BufferedTransformation& source) { decode(source); }

void IssuerAndSerialNumber::decode(BufferedTransformation& source)
{
    CryptoPP::BERSequenceDecoder sequence(source);
    // The Name's content is taken out and rewrapped, so issuer_ holds a definite-length SEQUENCE
    // even when the input used indefinite length.
    issuer_ = wrap(kSequenceTag, takeContent(sequence, kSequenceTag));
    serialNumber_.BERDecode(sequence);
    sequence.MessageEnd();
}

void IssuerAndSerialNumber::setFromCertificate(const SecByteBlock& certificate)
{
    if (certificate.empty()) throw CryptoQMException(CryptoQMException::kGenericCode, "Certificate is null");
    // A first byte other than 0x30 gives "Invalid certificate data" before BER decoding starts.
    if (certificate[0] != kSequenceTag) invalidCertificate();

    CryptoPP::ArraySource source(certificate.data(), certificate.size(), true);
    CryptoPP::BERSequenceDecoder outer(source);
    CryptoPP::BERSequenceDecoder tbs(outer);
    // The tbsCertificate fields read are [0] version, serialNumber, signature algorithm and
    // issuer; the rest is drained unread.
    if (peekTag(tbs) != kVersionTag) invalidCertificate();  // a version-1 certificate has no version field
    skipElement(tbs);
    CryptoPP::Integer serialNumber;
    serialNumber.BERDecode(tbs);
    skipElement(tbs);  // the signature AlgorithmIdentifier
    ByteQueue issuer = wrap(kSequenceTag, takeContent(tbs, kSequenceTag));
    moveWrappedContent(tbs, CryptoPP::TheBitBucket());
    tbs.MessageEnd();
    moveWrappedContent(outer, CryptoPP::TheBitBucket());
    outer.MessageEnd();

    // Members change only after the whole certificate has decoded, so a call that throws leaves
    // the previous issuer and serial.
    serialNumber_ = serialNumber;
    issuer_ = issuer;
}

ByteQueue IssuerAndSerialNumber::encode() const
{
    if (issuer_.IsEmpty()) throw CryptoPP::InvalidDataFormat("No issuer specified");
    ByteQueue out;
    CryptoPP::DERSequenceEncoder sequence(out);
    issuer_.CopyTo(sequence);
    serialNumber_.DEREncode(sequence);
    sequence.MessageEnd();
    return out;
}

// ---------------------------------------------------------------- SignerInfo

SignerInfo::SignerInfo(BufferedTransformation& source) { decode(source); }

void SignerInfo::setDigestAlgorithm(const char* oidText) { digestAlgorithm_ = oidText != nullptr ? oidText : ""; }

void SignerInfo::setDigestEncryptionAlgorithm(const char* oidText)
{
    digestEncryptionAlgorithm_ = oidText != nullptr ? oidText : "";
}

void SignerInfo::setEncryptedDigest(const byte* bytes, size_t length)
{
    encryptedDigest_.Clear();
    // Cleared first so a second call replaces the signature; null bytes leave it empty, which
    // encode rejects.
    if (bytes != nullptr) encryptedDigest_.Put(bytes, length);
}

void SignerInfo::setAuthenticatedAttributes(const PKCS9Attributes& attributes)
{
    authenticatedAttributes_ = attributes;
    // The flag is forced so the list encodes under its own tag, [0] here and [1] below, whatever
    // it held before.
    authenticatedAttributes_.setAuthenticated(true);
}

void SignerInfo::setUnauthenticatedAttributes(const PKCS9Attributes& attributes)
{
    unauthenticatedAttributes_ = attributes;
    unauthenticatedAttributes_.setAuthenticated(false);
}

ByteQueue SignerInfo::encode() const
{
    // A generator without a signature fails here with "No signature specified".
    if (encryptedDigest_.IsEmpty()) throw CryptoPP::InvalidDataFormat("No signature specified");
    ByteQueue out;
    CryptoPP::DERSequenceEncoder sequence(out);
    version_.DEREncode(sequence);
    issuerAndSerialNumber_.encode().TransferTo(sequence);
    writeAlgorithm(sequence, digestAlgorithm_);
    // Both lists pass true; each list's own flag chooses 0xA0 or 0xA1, and an empty list writes
    // nothing, leaving the optional field out.
    authenticatedAttributes_.encode(true).TransferTo(sequence);  // nothing when empty
    writeAlgorithm(sequence, digestEncryptionAlgorithm_);
    CryptoPP::DEREncodeOctetString(sequence, toSecByteBlock(encryptedDigest_));
    unauthenticatedAttributes_.encode(true).TransferTo(sequence);
    sequence.MessageEnd();
    return out;
}

void SignerInfo::decode(BufferedTransformation& source)
{
    CryptoPP::BERSequenceDecoder sequence(source);
    version_.BERDecode(sequence);
    issuerAndSerialNumber_ = IssuerAndSerialNumber(sequence);
    digestAlgorithm_ = readAlgorithm(sequence);

    // Reset first so decoding into a reused object keeps no attributes from its previous contents.
    authenticatedAttributes_ = PKCS9Attributes(true);
    unauthenticatedAttributes_ = PKCS9Attributes(false);
    authenticatedAttributesDer_.Clear();
    unauthenticatedAttributesDer_.Clear();

    // The received attributes as the SET OF a signer digests; the lists are
    // decoded from a copy of those bytes.
    if (peekTag(sequence) == kAuthenticatedAttributesTag) {
        // The [0] content goes under a 0x31 definite-length header: A0 len content becomes 31 len
        // content, the bytes the signature covers.
        authenticatedAttributesDer_ = wrap(kSetTag, takeContent(sequence, kAuthenticatedAttributesTag));
        // The attribute list reads from its source, so it is given a copy and the DER member stays
        // whole.
        ByteQueue copy(authenticatedAttributesDer_);
        authenticatedAttributes_ = PKCS9Attributes(copy, kSetTag, true);
    }
    digestEncryptionAlgorithm_ = readAlgorithm(sequence);
    // BERDecodeOctetString appends to the queue, hence the Clear before it.
    encryptedDigest_.Clear();
    CryptoPP::BERDecodeOctetString(sequence, encryptedDigest_);
    if (peekTag(sequence) == kUnauthenticatedAttributesTag) {
        unauthenticatedAttributesDer_ = wrap(kSetTag, takeContent(sequence, kUnauthenticatedAttributesTag));
        ByteQueue copy(unauthenticatedAttributesDer_);
        unauthenticatedAttributes_ = PKCS9Attributes(copy, kSetTag, false);
    }
    sequence.MessageEnd();
}

// --------------------------------------------------------------- SignerInfos

SignerInfos::SignerInfos(BufferedTransformation& source)
{
    // Each SignerInfo decodes itself from the set decoder until the SET is used up; an empty SET
    // gives no signers.
    CryptoPP::BERSetDecoder set(source);
    while (!set.EndReached()) signerInfos_.emplace_back(set);
    set.MessageEnd();
}

SignerInfo SignerInfos::get(int index) const
{
    if (index < 0 || index >= count())
        throw CryptoQMException(CryptoQMException::kGenericCode, "SignerInfo index out of range");
    return signerInfos_[static_cast<size_t>(index)];
}

ByteQueue SignerInfos::encode() const
{
    ByteQueue out;
    CryptoPP::DERSetEncoder set(out);
    // Each signer's encode throws when it lacks a signature, so one unsigned entry fails the whole
    // SET.
    for (const SignerInfo& signerInfo : signerInfos_) signerInfo.encode().TransferTo(set);
    set.MessageEnd();
    return out;
}

}  // namespace CryptoQM
