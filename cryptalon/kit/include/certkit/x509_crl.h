// X509Crl: a decoded X.509 certificate revocation list. Only its contents are
// read: its own signature and issuer are not checked.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <optional>

#include "certkit/bytes.h"
#include "certkit/name.h"
#include "certkit/x509_certificate.h"

namespace certkit {

class X509Crl {
public:
    // Decodes DER; kBadEncoding for anything but exactly one CRL.
    static X509Crl fromDer(ByteView der);

    const Bytes& der() const noexcept { return der_; }
    Name issuer() const;
    std::time_t lastUpdate() const;
    // The nextUpdate time, or nothing when the CRL has none (it is optional).
    std::optional<std::time_t> nextUpdate() const;

    // True when the serial number (the bytes X509Certificate::serialNumber()
    // gives) is listed as revoked; kBadArgument for empty bytes.
    bool isRevoked(ByteView serialNumber) const;
    bool isRevoked(const X509Certificate& certificate) const;

    X509_CRL* native() const noexcept { return crl_.get(); }

private:
    X509Crl(std::shared_ptr<X509_CRL> crl, Bytes der) : crl_(std::move(crl)), der_(std::move(der)) {}
    std::shared_ptr<X509_CRL> crl_;
    Bytes der_;
};

}  // namespace certkit
