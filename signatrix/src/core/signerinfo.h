// The PKCS#7 (RFC 2315) structures that name and describe a signer:
// IssuerAndSerialNumber, SignerInfo and SignerInfos (SET OF SignerInfo).
// The SignedData generator builds and encodes one SignerInfo; the verifier
// decodes the SignerInfos of a received message.
//
// Failures are exceptions only: CryptoQMException -1 for certificates that
// cannot identify a signer and for indexes out of range, Crypto++
// InvalidDataFormat for structures that cannot be encoded, BERDecodeErr for
// malformed input. A failed decoding leaves a half-filled object to discard.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <string>
#include <vector>

#include "pkcs9attributes.h"

namespace CryptoQM {

// Default algorithms of a SignerInfo: SHA-1 and rsaEncryption.
inline constexpr const char* kOidSha1 = "1.3.14.3.2.26";
inline constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";

// The issuer Name (as DER) and serial number that identify a certificate.
class IssuerAndSerialNumber {
public:
    IssuerAndSerialNumber() = default;
    // Decodes SEQUENCE { Name, INTEGER } from source.
    explicit IssuerAndSerialNumber(CryptoPP::BufferedTransformation& source);

    IssuerAndSerialNumber(const IssuerAndSerialNumber&) = default;
    IssuerAndSerialNumber& operator=(const IssuerAndSerialNumber&) = default;
    virtual ~IssuerAndSerialNumber() = default;

    // Takes issuer and serial number from a DER X.509 certificate of
    // version 2 or 3. Throws CryptoQMException -1 "Certificate is null" for an
    // empty block, "Invalid certificate data" when it does not start with a
    // SEQUENCE or has no [0] version field (version 1), BERDecodeErr for
    // malformed elements.
    void setFromCertificate(const CryptoPP::SecByteBlock& certificate);

    // SEQUENCE { issuer Name DER, INTEGER serial }. Throws InvalidDataFormat
    // "No issuer specified" when there is no issuer.
    CryptoPP::ByteQueue encode() const;

    CryptoPP::Integer getSerialNumber() const { return serialNumber_; }
    // The issuer Name as a definite-length DER SEQUENCE; empty when unset.
    CryptoPP::ByteQueue getIssuerDer() const { return issuer_; }

private:
    void decode(CryptoPP::BufferedTransformation& source);

    CryptoPP::Integer serialNumber_;
    CryptoPP::ByteQueue issuer_;
};

// One signer: identification, algorithms, signature and attributes.
class SignerInfo {
public:
    // Version 1, SHA-1, rsaEncryption, no issuer, no signature, no attributes.
    SignerInfo() = default;
    // Decodes one SignerInfo SEQUENCE from source.
    explicit SignerInfo(CryptoPP::BufferedTransformation& source);

    SignerInfo(const SignerInfo&) = default;
    SignerInfo& operator=(const SignerInfo&) = default;
    virtual ~SignerInfo() = default;

    // SEQUENCE { version, issuerAndSerialNumber, digestAlgorithm,
    // [0] authenticatedAttributes (when any), digestEncryptionAlgorithm,
    // encryptedDigest, [1] unauthenticatedAttributes (when any) }; each
    // algorithm with a NULL parameter. Throws InvalidDataFormat "No signature
    // specified" without a signature, then "No issuer specified".
    CryptoPP::ByteQueue encode() const;

    void setIssuerAndSerialNumber(const IssuerAndSerialNumber& value) { issuerAndSerialNumber_ = value; }
    IssuerAndSerialNumber getIssuerAndSerialNumber() const { return issuerAndSerialNumber_; }

    // Dotted OIDs; a null text stores "".
    void setDigestAlgorithm(const char* oidText);
    const char* getDigestAlgorithm() const noexcept { return digestAlgorithm_.c_str(); }
    void setDigestEncryptionAlgorithm(const char* oidText);
    const char* getDigestEncryptionAlgorithm() const noexcept { return digestEncryptionAlgorithm_.c_str(); }

    // Replaces the signature bytes (null with length 0: none).
    void setEncryptedDigest(const CryptoPP::byte* bytes, size_t length);
    CryptoPP::ByteQueue getEncryptedDigest() const { return encryptedDigest_; }

    // Copies; the list set as authenticated is marked authenticated and the
    // other one unauthenticated, so each encodes with its own tag.
    void setAuthenticatedAttributes(const PKCS9Attributes& attributes);
    PKCS9Attributes getAuthenticatedAttributes() const { return authenticatedAttributes_; }
    void setUnauthenticatedAttributes(const PKCS9Attributes& attributes);
    PKCS9Attributes getUnauthenticatedAttributes() const { return unauthenticatedAttributes_; }

    // The received attribute elements, re-encoded with a definite length and
    // the SET OF tag 0x31 in place of [0]/[1]; for the authenticated ones of a
    // DER message the bytes a signer digests. Set only by decoding.
    CryptoPP::ByteQueue getAuthenticatedAttributesDer() const { return authenticatedAttributesDer_; }
    CryptoPP::ByteQueue getUnauthenticatedAttributesDer() const { return unauthenticatedAttributesDer_; }

    CryptoPP::Integer getVersion() const { return version_; }

private:
    void decode(CryptoPP::BufferedTransformation& source);

    CryptoPP::Integer version_ = CryptoPP::Integer::One();
    IssuerAndSerialNumber issuerAndSerialNumber_;
    std::string digestAlgorithm_ = kOidSha1;
    std::string digestEncryptionAlgorithm_ = kOidRsaEncryption;
    CryptoPP::ByteQueue encryptedDigest_;
    PKCS9Attributes authenticatedAttributes_{true};
    PKCS9Attributes unauthenticatedAttributes_{false};
    CryptoPP::ByteQueue authenticatedAttributesDer_;
    CryptoPP::ByteQueue unauthenticatedAttributesDer_;
};

// The signerInfos SET OF SignerInfo, in the order of the encoding.
class SignerInfos {
public:
    SignerInfos() = default;
    // Decodes a SET (tag 0x31) of SignerInfo from source.
    explicit SignerInfos(CryptoPP::BufferedTransformation& source);

    SignerInfos(const SignerInfos&) = default;
    SignerInfos& operator=(const SignerInfos&) = default;
    virtual ~SignerInfos() = default;

    void add(const SignerInfo& signerInfo) { signerInfos_.push_back(signerInfo); }
    int count() const noexcept { return static_cast<int>(signerInfos_.size()); }
    // A copy of the element at index (0 is the first in the encoding); an
    // index outside 0..count()-1 (an empty SET included) throws
    // CryptoQMException -1 "SignerInfo index out of range".
    SignerInfo get(int index) const;

    // SET { each element's encoding, in list order (not sorted) }.
    CryptoPP::ByteQueue encode() const;

private:
    std::vector<SignerInfo> signerInfos_;
};

}  // namespace CryptoQM
