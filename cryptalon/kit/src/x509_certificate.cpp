/*
 * Wraps a decoded X.509 certificate, kept in shared ownership next to a copy of its DER bytes, and
 * answers questions about it by reading OpenSSL's parsed form. fromDer() decodes in the kit's
 * context and reads both validity times at once, so malformed times fail there. The getters
 * convert fields to kit types. The name, signature and key-usage checks clear OpenSSL's error
 * queue, so a negative answer leaves no errors behind.
 */
#include "certkit/x509_certificate.h"

#include <openssl/x509v3.h>

#include "certkit/digest.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "openssl_util.h"

namespace certkit {

X509Certificate X509Certificate::fromDer(ByteView der)
{
    // Made in the kit's context, so that its key and signature checks run there.
    auto decoded =
        detail::decodeWhole<X509, X509_free>(der, X509_new_ex(Kit::context(), nullptr), d2i_X509, "X.509 certificate");
    // The DER copy is kept for fingerprintSha1(), which hashes the bytes exactly as received.
    X509Certificate result(std::shared_ptr<X509>(decoded.release(), X509_free), Bytes(der.begin(), der.end()));
    // Fail now, not in a later getter, when a validity time is malformed.
    result.notBefore();
    result.notAfter();
    return result;
}

PublicKey X509Certificate::publicKey() const
{
    // X509_get0_pubkey gives the certificate's own key, or null when the key cannot be decoded.
    EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    if (key == nullptr) detail::throwKitError(error::kUnsupported, "the certificate's public key cannot be read");
    return PublicKey::fromNative(key);
}

bool X509Certificate::isSigned() const
{
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert_.get());
    // Counts as signed when the signature bit string has at least one byte; whether the signature
    // is correct is not checked here.
    return signature != nullptr && ASN1_STRING_length(signature) > 0;
}

bool X509Certificate::isSelfSigned() const
{
    // Names that cannot be put in canonical form compare unequal.
    const bool same = X509_NAME_cmp(X509_get_issuer_name(cert_.get()), X509_get_subject_name(cert_.get())) == 0;
    detail::clearOpenSslErrors();
    return same;
}

std::time_t X509Certificate::notBefore() const
{
    return detail::toTimeT(X509_get0_notBefore(cert_.get()), "the certificate's notBefore");
}

std::time_t X509Certificate::notAfter() const
{
    return detail::toTimeT(X509_get0_notAfter(cert_.get()), "the certificate's notAfter");
}

// Both ends are inclusive: a time equal to notAfter still passes.
bool X509Certificate::checkValidity(std::time_t when) const { return notBefore() <= when && when <= notAfter(); }

// OpenSSL keeps the version zero-based, so a v3 certificate stores 2 and this returns 3.
int X509Certificate::version() const { return static_cast<int>(X509_get_version(cert_.get())) + 1; }

Bytes X509Certificate::serialNumber() const { return detail::integerContentBytes(X509_get0_serialNumber(cert_.get())); }

Name X509Certificate::issuer() const { return Name::fromNative(X509_get_issuer_name(cert_.get())); }

Name X509Certificate::subject() const { return Name::fromNative(X509_get_subject_name(cert_.get())); }

std::optional<Bytes> X509Certificate::extensionValue(std::string_view oid) const
{
    const auto object = detail::parseDottedOid(oid);
    // Searching from -1 starts at the first extension, so when an OID appears twice only the first
    // match is returned.
    const int index = X509_get_ext_by_OBJ(cert_.get(), object.get(), -1);
    // No extension gives nullopt, and an extension without data gives empty bytes; otherwise the
    // result is the contents of the extension's OCTET STRING, still in their own DER encoding.
    if (index < 0) return std::nullopt;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert_.get(), index));
    if (value == nullptr) return Bytes{};
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return Bytes(data, data + ASN1_STRING_length(value));
}

bool X509Certificate::allowsDigitalSignature() const
{
    // UINT32_MAX when there is no keyUsage extension; 0 when the
    // certificate's extensions do not decode.
    const uint32_t usage = X509_get_key_usage(cert_.get());
    detail::clearOpenSslErrors();
    // A certificate without keyUsage therefore allows signing, and one whose extensions do not
    // decode does not.
    return (usage & KU_DIGITAL_SIGNATURE) != 0;
}

Bytes X509Certificate::fingerprintSha1() const { return digest(oid::kSha1, der_); }

bool X509Certificate::verifySignature(const PublicKey& issuerKey) const
{
    // Only 1 means a good signature; 0 and negative results both give false.
    const bool valid = X509_verify(cert_.get(), issuerKey.native()) == 1;
    detail::clearOpenSslErrors();
    return valid;
}

}  // namespace certkit
