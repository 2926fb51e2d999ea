// X509Certificate: one decoded X.509 certificate (RFC 5280) and the questions
// the system asks of it. Copies share the decoded certificate, which is never
// changed after decoding.
//
// Client identifier: extensionValue(oid::kClientIdentifierExtension) gives
// the content of the extension's extnValue OCTET STRING, and the identifier
// is the text after its first four bytes. Four header bytes are what an inner
// SEQUENCE { UTF8String } gives (30 LL 0C LL) for identifiers under 126
// bytes, e.g. written by an openssl config as
// "1.3.154.61829407.1.4.0 = ASN1:SEQUENCE:uid" and "[ uid ] id = UTF8String:12345678";
// a bare "ASN1:UTF8String:12345678" gives only two (0C 08) and the first two
// characters would be lost.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/keys.h"
#include "certkit/name.h"

namespace certkit {

class X509Certificate {
public:
    // Decodes DER. Anything that is not exactly one certificate (empty
    // input, bad or truncated DER, bytes after the certificate, a time that
    // is no valid UTCTime or GeneralizedTime) throws KitException
    // (error::kBadEncoding).
    static X509Certificate fromDer(ByteView der);

    // The DER as decoded, byte for byte.
    const Bytes& der() const noexcept { return der_; }

    // The subject public key; kUnsupported for a key type OpenSSL cannot read.
    PublicKey publicKey() const;
    // True when the signature value is not empty.
    bool isSigned() const;
    // True when the issuer name equals the subject name (RFC 5280 name
    // comparison: string case and spacing are folded).
    bool isSelfSigned() const;

    // Validity period, seconds since the epoch (UTC).
    std::time_t notBefore() const;
    std::time_t notAfter() const;
    // True when `when` lies in [notBefore, notAfter].
    bool checkValidity(std::time_t when) const;
    bool checkValidity() const { return checkValidity(std::time(nullptr)); }

    // 1, 2 or 3 (the version field plus one).
    int version() const;
    // The serial number's bytes as the certificate encodes the INTEGER, most
    // significant first, two's complement: 0x80 is 00 80.
    Bytes serialNumber() const;
    Name issuer() const;
    Name subject() const;

    // The content of the extnValue OCTET STRING of the first extension whose
    // OID is `oid` (dotted text), or nothing when the certificate has none.
    // kBadArgument when `oid` is no dotted OID.
    std::optional<Bytes> extensionValue(std::string_view oid) const;

    // Whether the key may be used for digital signatures: the
    // digitalSignature bit of the keyUsage extension (other bits may be set).
    // A certificate without a keyUsage extension places no restriction on
    // its key (RFC 5280) and so allows it; a keyUsage extension that does not
    // decode allows nothing.
    bool allowsDigitalSignature() const;

    // SHA-1 of the DER, in the usual byte order.
    Bytes fingerprintSha1() const;

    // True when `issuerKey` verifies this certificate's signature (with the
    // signature algorithm the certificate names). False for a key of another
    // type, an algorithm the kit cannot check, or a mismatch.
    bool verifySignature(const PublicKey& issuerKey) const;

    X509* native() const noexcept { return cert_.get(); }

private:
    X509Certificate(std::shared_ptr<X509> cert, Bytes der) : cert_(std::move(cert)), der_(std::move(der)) {}
    std::shared_ptr<X509> cert_;
    Bytes der_;
};

}  // namespace certkit
