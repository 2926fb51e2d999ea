// X509CertInfo: decodes one DER X.509 certificate and keeps what the signing
// path of a device needs: subject and issuer as text and DER, the DER of the
// to-be-signed part and the RSA public key with its size.
#pragma once

#include <string>

#include <cryptopp/cryptlib.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

namespace CryptoQM {

class X509CertInfo {
public:
    // Decodes the certificate at once, consuming it from the source. Throws
    // CryptoPP::BERDecodeErr for malformed DER, for indefinite lengths in the
    // parts it keeps and for key or signature algorithms whose parameters are
    // not NULL ("Unsupported signature algorithm"), and CryptoQMException for a
    // validity time that is not a well-formed UTCTime.
    explicit X509CertInfo(CryptoPP::BufferedTransformation& der);
    X509CertInfo(const X509CertInfo&) = default;
    X509CertInfo& operator=(const X509CertInfo&) = default;
    virtual ~X509CertInfo() = default;

    std::string getSubjectText() const { return subjectText_; }
    std::string getIssuerText() const { return issuerText_; }
    CryptoPP::ByteQueue getSubjectDer() const { return subjectDer_; }
    CryptoPP::ByteQueue getIssuerDer() const { return issuerDer_; }
    // The tbsCertificate element, the bytes the issuer signed.
    CryptoPP::ByteQueue getTbsDer() const { return tbsDer_; }

    // "PKCS1": the RSAPublicKey (content of the subjectPublicKey BIT STRING);
    // "X509": the whole SubjectPublicKeyInfo DER. Compared with case; another
    // format throws CryptoQMException "Unknown type - <format>.".
    CryptoPP::SecByteBlock getPublicKeyBytes(const char* format) const;

    // Bit length of the RSA modulus; BERDecodeErr when the key is not an
    // RSAPublicKey.
    unsigned getPublicKeySize() const;

private:
    CryptoPP::SecByteBlock publicKey_;
    CryptoPP::SecByteBlock publicKeyInfo_;
    std::string subjectText_;
    CryptoPP::ByteQueue subjectDer_;
    std::string issuerText_;
    CryptoPP::ByteQueue issuerDer_;
    CryptoPP::ByteQueue tbsDer_;
};

}  // namespace CryptoQM
