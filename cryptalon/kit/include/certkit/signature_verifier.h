// SignatureVerifier: checks an RSA PKCS#1 v1.5 signature, the signature
// algorithm chosen by its OID (md5WithRSAEncryption, sha1WithRSAEncryption,
// sha224/256/384/512WithRSAEncryption).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/keys.h"

namespace certkit {

namespace detail {
struct VerifierState;
}

class SignatureVerifier {
public:
    // An empty OID selects sha1WithRSAEncryption, the system's default;
    // another OID the kit does not offer throws KitException
    // (error::kUnsupported).
    explicit SignatureVerifier(std::string_view signatureOid);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;

    const std::string& oid() const noexcept;

    // Starts a check with `key`, which must be an RSA key (kBadArgument
    // otherwise). Can be called again to start over.
    void initVerify(const PublicKey& key);
    // Feeds the signed data; kNotReady before initVerify().
    void update(ByteView data);
    // True when `signature` is a valid signature of the data fed since
    // initVerify() (false for any other signature, also one of the wrong
    // length or empty). Ends the check: the next one needs initVerify().
    bool verify(ByteView signature);

private:
    std::unique_ptr<detail::VerifierState> state_;
};

}  // namespace certkit
