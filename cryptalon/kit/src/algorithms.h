// The algorithm OIDs the kit offers and the OpenSSL names behind them.
#pragma once

#include <string_view>

namespace certkit::detail {

struct DigestAlgorithm {
    std::string_view oid;
    const char* openSslName;
};

struct SignatureAlgorithm {
    std::string_view oid;
    const char* digestName;  // RSA PKCS#1 v1.5 over this digest
};

// The algorithm for `oid`; an empty OID gives SHA-1 (sha1WithRSAEncryption).
// Throws KitException (error::kUnsupported) for any other OID.
const DigestAlgorithm& findDigest(std::string_view oid);
const SignatureAlgorithm& findSignature(std::string_view oid);

}  // namespace certkit::detail
