#include "certkit/keys.h"

#include "certkit/error_codes.h"
#include "openssl_util.h"

namespace certkit {

namespace {

std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* key)
{
    if (key == nullptr) detail::throwKitError(error::kBadArgument, "no key");
    if (EVP_PKEY_up_ref(key) != 1) detail::throwKitError(error::kCryptoFailure, "the key cannot be shared");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::string typeNameOf(const EVP_PKEY* key)
{
    const char* name = EVP_PKEY_get0_type_name(key);
    return name != nullptr ? name : "an unknown key type";
}

}  // namespace

PublicKey PublicKey::fromNative(EVP_PKEY* key) { return PublicKey(shareKey(key)); }

int PublicKey::sizeInBits() const { return EVP_PKEY_get_bits(key_.get()); }

std::string PublicKey::typeName() const { return typeNameOf(key_.get()); }

bool PublicKey::isRsa() const { return EVP_PKEY_is_a(key_.get(), "RSA") == 1; }

Bytes PublicKey::der() const
{
    const int length = i2d_PUBKEY(key_.get(), nullptr);
    if (length <= 0) detail::throwKitError(error::kCryptoFailure, "the public key cannot be encoded");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_PUBKEY(key_.get(), &out);
    return der;
}

PrivateKey PrivateKey::fromNative(EVP_PKEY* key) { return PrivateKey(shareKey(key)); }

int PrivateKey::sizeInBits() const { return EVP_PKEY_get_bits(key_.get()); }

std::string PrivateKey::typeName() const { return typeNameOf(key_.get()); }

bool PrivateKey::matches(const PublicKey& publicKey) const
{
    const bool same = EVP_PKEY_eq(key_.get(), publicKey.native()) == 1;
    detail::clearOpenSslErrors();
    return same;
}

}  // namespace certkit
