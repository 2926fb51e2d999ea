// SignedDataGenerator: wraps a signature that a crypto device made over a
// message into a PKCS#7 (RFC 2315) SignedData, DER-encoded as a ContentInfo:
//
//   SEQUENCE { signedData OID, [0] { SEQUENCE {
//     INTEGER 1,
//     SET { SEQUENCE { digest algorithm, NULL } },
//     SEQUENCE { data OID, [0] { OCTET STRING message } },
//     [0] IMPLICIT <the device's certificate chain bytes, unchanged>,
//     SET { SignerInfo { 1, issuer and serial of the device's certificate,
//                        digest algorithm, rsaEncryption, signature } } } } }
//
// The signer has no authenticated attributes, so the signature is one over
// the message itself. The device is asked, in this order, for a signature
// (only when none was set), its certificate chain and its certificate.
//
//   CryptoQM::SignedDataGenerator generator;
//   generator.setSignatureAlgorithm(CryptoQM::AlgorithmOid::kSha256WithRsa);
//   generator.setDigestAlgorithm(CryptoQM::AlgorithmOid::kSha256);
//   generator.setSignature(signature);          // optional
//   CryptoPP::ByteQueue der = generator.generate(&adapter, message);
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <string>

#include "cryptoqm/cryptodevice.h"

namespace CryptoQM {

class SignedDataGenerator {
public:
    // Signature algorithm sha1WithRSAEncryption, digest algorithm SHA-1,
    // digest encryption algorithm rsaEncryption, no signature.
    SignedDataGenerator() = default;
    SignedDataGenerator(const SignedDataGenerator&) = default;
    SignedDataGenerator& operator=(const SignedDataGenerator&) = default;
    virtual ~SignedDataGenerator() = default;

    // The dotted OID the device is asked to sign with (only when no signature
    // was set). NULL stores the empty text.
    void setSignatureAlgorithm(const char* oidText);
    // The dotted OID written into digestAlgorithms and the SignerInfo.
    void setDigestAlgorithm(const char* oidText);
    // A copy of a signature made beforehand; generate then does not ask the
    // device to sign. An empty block means none.
    void setSignature(const CryptoPP::SecByteBlock& signature);

    const std::string& signatureAlgorithm() const noexcept { return signatureAlgorithm_; }
    const std::string& digestAlgorithm() const noexcept { return digestAlgorithm_; }
    const std::string& digestEncryptionAlgorithm() const noexcept { return digestEncryptionAlgorithm_; }

    // The DER of the ContentInfo holding the SignedData over every byte of
    // `data` (read, not consumed). Throws what its steps throw and keeps
    // nothing from a failed call:
    //  - a null device: CryptoPP::InvalidArgument;
    //  - the device's own exceptions (an operation it does not offer);
    //  - an empty certificate from getCert: CryptoQMException "Certificate is
    //    null"; one without the [0] version: "Invalid certificate data";
    //    malformed certificate DER: CryptoPP::BERDecodeErr;
    //  - no signature (none set and the device gave none):
    //    CryptoPP::InvalidDataFormat "No signature specified".
    CryptoPP::ByteQueue generate(CryptoDeviceBase* device, const CryptoPP::BufferedTransformation& data) const;

private:
    std::string signatureAlgorithm_ = AlgorithmOid::kSha1WithRsa;
    std::string digestAlgorithm_ = AlgorithmOid::kSha1;
    std::string digestEncryptionAlgorithm_ = AlgorithmOid::kRsaEncryption;
    CryptoPP::SecByteBlock signature_;
};

}  // namespace CryptoQM
