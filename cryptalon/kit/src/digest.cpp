/*
 * MessageDigest keeps its fetched OpenSSL digest and its context in DigestState. The constructor
 * fetches the algorithm from the kit's library context and starts the context. final() finishes
 * the digest and restarts the context at once, so the same object can hash the next message;
 * digest() is the one-shot form.
 */
#include "certkit/digest.h"

#include "algorithms.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "openssl_util.h"

namespace certkit {

namespace detail {

struct DigestState {
    std::string oid;
    EvpMdPtr md;
    EvpMdCtxPtr context;
};

}  // namespace detail

MessageDigest::MessageDigest(std::string_view oid) : state_(std::make_unique<detail::DigestState>())
{
    const auto& algorithm = detail::findDigest(oid);
    // The OID stored is the table's, so an empty argument makes oid() report SHA-1's OID.
    state_->oid = std::string(algorithm.oid);
    // Kit::context() starts the kit when needed and throws kNotStarted when it cannot.
    state_->md.reset(EVP_MD_fetch(Kit::context(), algorithm.openSslName, nullptr));
    state_->context.reset(EVP_MD_CTX_new());
    if (!state_->md || !state_->context || EVP_DigestInit_ex2(state_->context.get(), state_->md.get(), nullptr) != 1)
        detail::throwKitError(error::kCryptoFailure, std::string("digest ") + algorithm.openSslName + " cannot start");
}

MessageDigest::~MessageDigest() = default;

const std::string& MessageDigest::oid() const noexcept { return state_->oid; }

std::size_t MessageDigest::size() const noexcept { return static_cast<std::size_t>(EVP_MD_get_size(state_->md.get())); }

void MessageDigest::update(ByteView data)
{
    // Empty data returns without calling OpenSSL.
    if (!data.empty() && EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1)
        detail::throwKitError(error::kCryptoFailure, "digest update failed");
}

Bytes MessageDigest::final()
{
    Bytes result(size());
    unsigned int length = 0;
    // The context is restarted after finishing, so a later update() begins a new message; a
    // failure of either step throws kCryptoFailure.
    if (EVP_DigestFinal_ex(state_->context.get(), result.data(), &length) != 1 ||
        EVP_DigestInit_ex2(state_->context.get(), state_->md.get(), nullptr) != 1)
        detail::throwKitError(error::kCryptoFailure, "digest final failed");
    // The result is cut to the length OpenSSL reports as written.
    result.resize(length);
    return result;
}

Bytes digest(std::string_view oid, ByteView data)
{
    MessageDigest digest(oid);
    digest.update(data);
    return digest.final();
}

}  // namespace certkit
