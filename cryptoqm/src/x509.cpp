// X.509 certificate decoding over Crypto++'s BER decoders.
#include "cryptoqm/x509.h"

#include <cstring>

#include <cryptopp/asn.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/textcoding.h"

namespace CryptoQM {

using CryptoPP::BERGeneralDecoder;
using CryptoPP::BERSequenceDecoder;
using CryptoPP::byte;

namespace {

// Tag of the tbs signature AlgorithmIdentifier, which is skipped without being parsed.
constexpr byte kSequenceTag = 0x30;
// The others are tags of the optional TBSCertificate fields: [0] version, [1] and [2] unique ids,
// [3] extensions.
constexpr byte kVersionTag = 0xA0;
constexpr byte kIssuerUniqueIdTag = 0x81;
constexpr byte kSubjectUniqueIdTag = 0x82;
constexpr byte kExtensionsTag = 0xA3;

// The parts kept as DER are re-encoded from their content by its length, so
// an open-ended (indefinite) length is refused there.
void requireDefiniteLength(const BERGeneralDecoder& element)
{
    if (!element.IsDefiniteLength())
        CryptoPP::BERDecodeError();
}

// The element's content under a new definite-length SEQUENCE header.
void copyAsSequence(const BERGeneralDecoder& element, CryptoPP::BufferedTransformation& out)
{
    CryptoPP::DERSequenceEncoder sequence(out);
    // CopyTo leaves the element's content unread, so callers must still consume or skip it.
    element.CopyTo(sequence);
    sequence.MessageEnd();
}

void skipElement(BERGeneralDecoder& parent, byte tag)
{
    // Throws if the next element does not carry this tag.
    BERGeneralDecoder element(parent, tag);
    requireDefiniteLength(element);
    element.SkipAll();
    element.MessageEnd();
}

// Only algorithm identifiers whose parameters are NULL (as for RSA) pass.
void readAlgorithmWithNullParameters(BERGeneralDecoder& parent)
{
    BERSequenceDecoder algorithm(parent);
    const CryptoPP::OID oid(algorithm);
    // Serves both the key's algorithm and the certificate's signature algorithm, so either one
    // with non-NULL parameters is refused.
    if (algorithm.PeekByte() != CryptoPP::TAG_NULL)
        throw CryptoPP::BERDecodeErr("Unsupported signature algorithm");
    CryptoPP::BERDecodeNull(algorithm);
    algorithm.MessageEnd();
}

void readName(BERGeneralDecoder& tbs, CryptoPP::ByteQueue& der, std::string& text)
{
    BERSequenceDecoder name(tbs);
    requireDefiniteLength(name);
    copyAsSequence(name, der);
    name.SkipAll();
    name.MessageEnd();
    // nameToText consumes its input, so it gets a copy and der keeps the re-encoded Name.
    CryptoPP::ByteQueue copy(der);
    nameToText(copy, text);
}

}  // namespace

// Keeps the TBS, issuer and subject as DER, plus the names as text, the SubjectPublicKeyInfo DER
// and the bare key bits. Version, serial number, validity and signature are decoded only to move
// past them.
X509CertInfo::X509CertInfo(CryptoPP::BufferedTransformation& der)
{
    BERSequenceDecoder certificate(der);
    {
        BERSequenceDecoder tbs(certificate);
        requireDefiniteLength(tbs);
        // Copied before any field is read, which works because CopyTo does not consume.
        copyAsSequence(tbs, tbsDer_);

        // The version field is optional, so it is skipped only when its tag is next.
        if (tbs.PeekByte() == kVersionTag)
            skipElement(tbs, kVersionTag);

        CryptoPP::Integer serialNumber;
        serialNumber.BERDecode(tbs);

        skipElement(tbs, kSequenceTag);

        readName(tbs, issuerDer_, issuerText_);

        {
            BERSequenceDecoder validity(tbs);
            UTCTime notBefore;
            UTCTime notAfter;
            // The times are decoded only to advance, but a malformed time still fails the whole
            // certificate.
            notBefore.decode(validity);
            notAfter.decode(validity);
            validity.MessageEnd();
        }

        readName(tbs, subjectDer_, subjectText_);

        {
            BERSequenceDecoder keyInfo(tbs);
            requireDefiniteLength(keyInfo);
            CryptoPP::ByteQueue keyInfoDer;
            copyAsSequence(keyInfo, keyInfoDer);
            // The whole SubjectPublicKeyInfo is kept for the "X509" format, then parsed on for the
            // BIT STRING kept for "PKCS1".
            toSecByteBlock(keyInfoDer, publicKeyInfo_);
            readAlgorithmWithNullParameters(keyInfo);
            unsigned unusedBits = 0;
            CryptoPP::BERDecodeBitString(keyInfo, publicKey_, unusedBits);
            keyInfo.MessageEnd();
        }

        // Only unique ids and extensions may follow, in any order, and each one is skipped. Any
        // other tag is an error.
        while (!tbs.EndReached()) {
            const byte tag = tbs.PeekByte();
            if (tag != kIssuerUniqueIdTag && tag != kSubjectUniqueIdTag && tag != kExtensionsTag)
                CryptoPP::BERDecodeError();
            skipElement(tbs, tag);
        }
        tbs.MessageEnd();
    }

    readAlgorithmWithNullParameters(certificate);

    CryptoPP::SecByteBlock signature;
    unsigned unusedBits = 0;
    CryptoPP::BERDecodeBitString(certificate, signature, unusedBits);

    // With a definite length, bytes left after the signature are dropped before MessageEnd.
    if (certificate.IsDefiniteLength())
        certificate.SkipAll();
    certificate.MessageEnd();
}

// "PKCS1" returns the BIT STRING content and "X509" the whole SubjectPublicKeyInfo. A null or any
// other format throws, naming it.
CryptoPP::SecByteBlock X509CertInfo::getPublicKeyBytes(const char* format) const
{
    if (format != nullptr && std::strcmp(format, "PKCS1") == 0)
        return publicKey_;
    if (format != nullptr && std::strcmp(format, "X509") == 0)
        return publicKeyInfo_;
    throw CryptoQMException::formatted(CryptoQMException::kGenericCode, "Unknown type - %s.",
                                       format != nullptr ? format : "(null)");
}

// Reads publicKey_ as a SEQUENCE of modulus and exponent and returns the modulus bit length, e.g.
// 2048. A key without that shape fails to decode.
unsigned X509CertInfo::getPublicKeySize() const
{
    CryptoPP::ByteQueue key = toByteQueue(publicKey_);
    BERSequenceDecoder sequence(key);
    CryptoPP::Integer modulus;
    CryptoPP::Integer publicExponent;
    modulus.BERDecode(sequence);
    publicExponent.BERDecode(sequence);
    sequence.MessageEnd();
    return modulus.BitCount();
}

}  // namespace CryptoQM
