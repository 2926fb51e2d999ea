// PublicKey and PrivateKey: keys taken from certificates and PKCS#12 files.
// Both share the underlying OpenSSL key, so copies are cheap; a private key's
// material is wiped by OpenSSL when the last copy goes.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "certkit/bytes.h"

namespace certkit {

class PublicKey {
public:
    // Takes a reference of its own to `key` (the caller keeps its own).
    // Throws KitException (error::kBadArgument) for a NULL key.
    static PublicKey fromNative(EVP_PKEY* key);

    // Size of the key in bits (the modulus length of an RSA key).
    int sizeInBits() const;
    // The OpenSSL key type name, e.g. "RSA" or "EC".
    std::string typeName() const;
    bool isRsa() const;
    // The SubjectPublicKeyInfo DER.
    Bytes der() const;

    EVP_PKEY* native() const noexcept { return key_.get(); }

private:
    explicit PublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

class PrivateKey {
public:
    // Takes a reference of its own to `key`; kBadArgument for NULL.
    static PrivateKey fromNative(EVP_PKEY* key);

    int sizeInBits() const;
    std::string typeName() const;
    // True when `publicKey` is the public half of this key.
    bool matches(const PublicKey& publicKey) const;

    EVP_PKEY* native() const noexcept { return key_.get(); }

private:
    explicit PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace certkit
