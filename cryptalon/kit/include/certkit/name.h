// Name: an X.509 distinguished name as a list of relative distinguished names
// (RDNs), each a list of (type, value) attributes, in the order of the DER.
// The type is OpenSSL's short name where it has one (CN, O, OU, C, L, ST,
// emailAddress, serialNumber, ...) and the dotted OID otherwise; the value is
// UTF-8 whatever string type the certificate used (UTF8String, BMPString,
// PrintableString, T61String read as Latin-1, ...). A value that cannot be
// read as a string is shown as "#" and the upper-case hexadecimal of its
// bytes.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

#include "certkit/bytes.h"

namespace certkit {

struct NameAttribute {
    std::string type;
    std::string value;

    bool operator==(const NameAttribute&) const = default;
};

using RelativeDistinguishedName = std::vector<NameAttribute>;

class Name {
public:
    // Reads an OpenSSL name; throws KitException (error::kBadArgument) for
    // NULL, kBadEncoding for a name OpenSSL cannot encode.
    static Name fromNative(const X509_NAME* name);

    const std::vector<RelativeDistinguishedName>& rdns() const noexcept { return rdns_; }
    bool empty() const noexcept { return rdns_.empty(); }
    // The Name's DER.
    const Bytes& der() const noexcept { return der_; }

private:
    std::vector<RelativeDistinguishedName> rdns_;
    Bytes der_;
};

}  // namespace certkit
