/*
 * Wraps OpenSSL for the module. The loaders turn PEM or DER file bytes into RSA keys held in
 * shared pointers and reject every other key type. Certificate parsing yields the DER subject,
 * issuer and serial number. The sign and verify functions apply PKCS#1 v1.5 padding, either raw or
 * over a SHA-256 hash, and map OpenSSL's results onto CK_RV codes. The unique_ptr aliases free
 * each OpenSSL object on every return path, and the public parsers clear OpenSSL's error queue
 * when they return.
 */
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

namespace vendormodule {

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each alias below carries its own
// cleanup in its type.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const noexcept { Free(object); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Context = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

Bio memoryBio(const Bytes& content)
{
    // BIO_new_mem_buf takes an int length, so content longer than INT_MAX gets no BIO at all;
    // callers then skip their PEM attempt and fall through to DER.
    if (content.size() > INT_MAX)
        return nullptr;
    return Bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

// Only RSA keys count.
RsaKey rsaOnly(EVP_PKEY* key)
{
    // Ownership is taken before the class check, so a key that is not RSA is freed when `owned`
    // goes out of scope and the caller gets an empty pointer.
    RsaKey owned(key, KeyDeleter{});
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return nullptr;
    return owned;
}

X509Ptr parseCertificate(const Bytes& content)
{
    const unsigned char* at = content.data();
    // DER is tried first and PEM second; d2i_X509 advances `at`, so the PEM attempt reads from
    // `content` again rather than from `at`.
    X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(content.size())));
    if (certificate)
        return certificate;
    const Bio bio = memoryBio(content);
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

template <class Encode, class Object>
Bytes encoded(Encode encode, Object* object)
{
    // Uses the two-pass i2d pattern: the call with a null output only reports the length, and the
    // second call writes the bytes. A length of zero or less yields empty bytes.
    const int length = encode(object, nullptr);
    if (length <= 0)
        return {};
    Bytes bytes(static_cast<size_t>(length));
    unsigned char* at = bytes.data();
    encode(object, &at);
    return bytes;
}

Bytes bigEndian(EVP_PKEY* key, const char* parameter)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &raw) != 1)
        return {};
    const BigNumber number(raw);
    // BN_num_bytes gives the minimal length with no leading zero bytes; for example, exponent
    // 65537 comes out as the 3 bytes 01 00 01. A failed parameter fetch returns empty bytes.
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

Context keyContext(EVP_PKEY* key) { return Context(EVP_PKEY_CTX_new(key, nullptr)); }

// Failed attempts leave OpenSSL's error queue empty: the module shares the
// process (and libcrypto) with its host.
class ClearErrors {
public:
    ClearErrors() = default;
    // The destructor runs after the return value has been built, so errors from every attempt the
    // function made, including failed fallbacks, are gone when the caller resumes.
    ~ClearErrors() { ERR_clear_error(); }
    ClearErrors(const ClearErrors&) = delete;
    ClearErrors& operator=(const ClearErrors&) = delete;
};

}  // namespace

RsaKey loadPrivateKey(const Bytes& content)
{
    const ClearErrors clear;
    // Tries PEM first, then DER through d2i_AutoPrivateKey. A PEM key that is not RSA returns
    // empty at once and is not tried as DER.
    if (const Bio bio = memoryBio(content)) {
        if (EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr))
            return rsaOnly(key);
    }
    const unsigned char* at = content.data();
    return rsaOnly(d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(content.size())));
}

RsaKey loadPublicKey(const Bytes& content)
{
    const ClearErrors clear;
    // The order is private key, PEM public key, DER SubjectPublicKeyInfo, then certificate (DER or
    // PEM). The first format that parses decides the result, even when its key turns out not to be
    // RSA.
    if (RsaKey key = loadPrivateKey(content))
        return key;
    if (const Bio bio = memoryBio(content)) {
        if (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
            return rsaOnly(key);
    }
    const unsigned char* at = content.data();
    if (EVP_PKEY* key = d2i_PUBKEY(nullptr, &at, static_cast<long>(content.size())))
        return rsaOnly(key);
    if (const X509Ptr certificate = parseCertificate(content))
        return rsaOnly(X509_get_pubkey(certificate.get()));
    return nullptr;
}

std::optional<CertificateFields> certificateFields(const Bytes& der)
{
    const ClearErrors clear;
    const unsigned char* at = der.data();
    // Accepts DER only, unlike parseCertificate. loading.cpp passes a certificate file's raw bytes
    // here, so a PEM certificate gets no subject, issuer or serial attributes.
    const X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
    if (!certificate)
        return std::nullopt;
    CertificateFields fields;
    fields.subject = encoded(i2d_X509_NAME, X509_get_subject_name(certificate.get()));
    fields.issuer = encoded(i2d_X509_NAME, X509_get_issuer_name(certificate.get()));
    fields.serialNumber = encoded(i2d_ASN1_INTEGER, X509_get_serialNumber(certificate.get()));
    return fields;
}

Bytes modulus(EVP_PKEY* key) { return bigEndian(key, OSSL_PKEY_PARAM_RSA_N); }

Bytes publicExponent(EVP_PKEY* key) { return bigEndian(key, OSSL_PKEY_PARAM_RSA_E); }

// For RSA this is the modulus size in bytes; for example, 256 for a 2048-bit key.
size_t keyBytes(EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

CK_RV rsaPkcsSign(EVP_PKEY* key, const Bytes& data, Bytes& signature)
{
    // Eleven bytes is PKCS#1 v1.5's minimum padding. With a 256-byte key, up to 245 bytes are
    // signed as given (the caller supplies any DigestInfo), and 246 bytes give CKR_DATA_LEN_RANGE.
    if (data.size() + 11 > keyBytes(key))
        return CKR_DATA_LEN_RANGE;
    const Context context = keyContext(key);
    size_t length = keyBytes(key);
    signature.assign(length, 0);
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return CKR_FUNCTION_FAILED;
    // The buffer is sized to the modulus first, then shrunk to the length OpenSSL reports.
    signature.resize(length);
    return CKR_OK;
}

CK_RV sha256RsaSign(EVP_PKEY* key, const Bytes& data, Bytes& signature)
{
    const DigestContext context(EVP_MD_CTX_new());
    size_t length = keyBytes(key);
    signature.assign(length, 0);
    // EVP_DigestSign hashes the data and builds the DigestInfo itself, so any data length is
    // accepted. Any OpenSSL failure becomes CKR_FUNCTION_FAILED.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return CKR_FUNCTION_FAILED;
    signature.resize(length);
    return CKR_OK;
}

CK_RV rsaPkcsVerify(EVP_PKEY* key, const Bytes& data, const Bytes& signature)
{
    // The length is checked before OpenSSL sees the signature. Any verify result other than 1,
    // whether a mismatch or an error, is reported as CKR_SIGNATURE_INVALID.
    if (signature.size() != keyBytes(key))
        return CKR_SIGNATURE_LEN_RANGE;
    const Context context = keyContext(key);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
        return CKR_FUNCTION_FAILED;
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
}

CK_RV sha256RsaVerify(EVP_PKEY* key, const Bytes& data, const Bytes& signature)
{
    if (signature.size() != keyBytes(key))
        return CKR_SIGNATURE_LEN_RANGE;
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return CKR_FUNCTION_FAILED;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
}

Bytes digest(CK_MECHANISM_TYPE mechanism, const Bytes& data)
{
    // Every mechanism other than CKM_SHA256 gets SHA-1. The buffer starts at the digest size (32
    // or 20 bytes) and the result is empty if EVP_Digest fails.
    const EVP_MD* md = mechanism == CKM_SHA256 ? EVP_sha256() : EVP_sha1();
    Bytes result(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), result.data(), &length, md, nullptr) != 1)
        return {};
    result.resize(length);
    return result;
}

}  // namespace vendormodule
