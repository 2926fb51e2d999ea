// SignedDataVerifier: checks a DER or BER encoded PKCS#7 (RFC 2315)
// ContentInfo of type signedData that carries its content. It decodes the
// structure, keeps the content and the certificates, finds the first
// signer's certificate by issuer and serial number, and checks that signer's
// RSA signature and, when the signer has authenticated attributes, the
// content's digest against the messageDigest attribute. Digests and
// signature checks go through a CryptoDeviceBase (in this module the device
// adapter, which checks signatures in software when its device does not).
//
// One verifier per message:
//   CryptoQM::SignedDataVerifier verifier;
//   if (verifier.verify(&adapter, messageBytes))
//       CryptoPP::ByteQueue content = verifier.getContent();
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <string>
#include <vector>

#include "cryptoqm/cryptodevice.h"
#include "pkcs9attributes.h"

namespace CryptoQM {

class SignedDataVerifier {
public:
    SignedDataVerifier() = default;
    SignedDataVerifier(const SignedDataVerifier&) = default;
    SignedDataVerifier& operator=(const SignedDataVerifier&) = default;
    virtual ~SignedDataVerifier() = default;

    // True when the first signer's signature holds and, with authenticated
    // attributes, the messageDigest attribute equals the content's digest;
    // false when either check fails (a missing messageDigest attribute
    // included). Throws on anything it cannot decode or does not support:
    //  - CryptoPP::InvalidDataFormat "not a PKCS#7 signed data message",
    //    "Expecting PKCS#7 message version 1 or 3.", "Invalid data structure.
    //    DigestAlgorithmIdentifier expected.", "No message content in
    //    signature: probably a p7c or clearsigned", "no signer in message",
    //    "signer's certicate not found in message - unable to verify";
    //  - CryptoPP::InvalidArgument "unsupported digest algorithm " /
    //    "unsupported encryption algorithm ";
    //  - the ContentInfo, SignerInfo and attribute decoding failures
    //    (CryptoPP::BERDecodeErr for any structure that does not match);
    //  - the device's own failures (a digestData it does not offer).
    bool verify(CryptoDeviceBase* device, const CryptoPP::SecByteBlock& message);

    // A copy of the signed content (empty until the content was decoded).
    CryptoPP::ByteQueue getContent() const { return content_; }
    // The certificates of the message, one DER each, in message order.
    const std::vector<CryptoPP::ByteQueue>& getCertificates() const noexcept { return certificates_; }
    // The DER of the certificate found for the first signer.
    CryptoPP::ByteQueue getSignerCertificate() const { return signerCertificate_; }
    // The first signer's authenticated attributes as the signature covers
    // them (SET OF tag), and its unauthenticated attributes; empty when
    // absent.
    CryptoPP::ByteQueue getSignedAttributesDer() const { return signedAttributesDer_; }
    CryptoPP::ByteQueue getUnsignedAttributesDer() const { return unsignedAttributesDer_; }
    // The same two lists decoded.
    const PKCS9Attributes& getSignedAttributes() const noexcept { return signedAttributes_; }
    const PKCS9Attributes& getUnsignedAttributes() const noexcept { return unsignedAttributes_; }

    // The signature algorithm OID for a SignerInfo's digestEncryptionAlgorithm
    // and digestAlgorithm (rsaEncryption with SHA-1, MD5, SHA-256, SHA-512).
    // Throws CryptoPP::InvalidArgument for any other pair.
    static std::string signatureAlgorithmFor(const std::string& encryptionAlgorithm,
                                             const std::string& digestAlgorithm);
    // The PKCS#1 RSAPublicKey DER inside a certificate's subjectPublicKeyInfo
    // (a certificate with the explicit version field). BERDecodeErr when it
    // does not decode.
    static CryptoPP::SecByteBlock publicKeyOf(const CryptoPP::BufferedTransformation& certificate);

private:
    CryptoPP::ByteQueue content_;
    CryptoPP::ByteQueue signedAttributesDer_;
    CryptoPP::ByteQueue unsignedAttributesDer_;
    PKCS9Attributes signedAttributes_{true};
    PKCS9Attributes unsignedAttributes_{false};
    std::vector<CryptoPP::ByteQueue> certificates_;
    CryptoPP::ByteQueue signerCertificate_;
};

}  // namespace CryptoQM
