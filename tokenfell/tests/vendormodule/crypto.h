// The stand-in module's cryptography, over OpenSSL: RSA keys from files,
// the fields of a certificate, PKCS#1 v1.5 signatures (raw and with
// SHA-256) and their checks, and digests.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vendor_pkcs11.h"

namespace vendormodule {

using Bytes = std::vector<unsigned char>;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using RsaKey = std::shared_ptr<EVP_PKEY>;

// An RSA private key from PEM or DER (PKCS#1 or PKCS#8); empty when the
// bytes hold none.
RsaKey loadPrivateKey(const Bytes& content);
// An RSA public key from a private key, a public key or a certificate, PEM
// or DER; empty when the bytes hold none.
RsaKey loadPublicKey(const Bytes& content);

struct CertificateFields {
    Bytes subject;  // DER of the names
    Bytes issuer;
    Bytes serialNumber;  // DER of the INTEGER
};
// The fields of a DER certificate, or nothing when it does not parse.
std::optional<CertificateFields> certificateFields(const Bytes& der);

// Big-endian modulus and public exponent.
Bytes modulus(EVP_PKEY* key);
Bytes publicExponent(EVP_PKEY* key);
// The modulus length in bytes.
size_t keyBytes(EVP_PKEY* key);

// CKM_RSA_PKCS: the PKCS#1 v1.5 block of `data` as given; CKR_DATA_LEN_RANGE
// when the data does not fit.
CK_RV rsaPkcsSign(EVP_PKEY* key, const Bytes& data, Bytes& signature);
// SHA-256 with RSA (PKCS#1 v1.5) over the data.
CK_RV sha256RsaSign(EVP_PKEY* key, const Bytes& data, Bytes& signature);
// CKR_OK, CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
CK_RV rsaPkcsVerify(EVP_PKEY* key, const Bytes& data, const Bytes& signature);
CK_RV sha256RsaVerify(EVP_PKEY* key, const Bytes& data, const Bytes& signature);

// CKM_SHA_1 or CKM_SHA256 of the data.
Bytes digest(CK_MECHANISM_TYPE mechanism, const Bytes& data);

}  // namespace vendormodule
