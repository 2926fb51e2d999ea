/*
 * Checks RSA signatures through a digest-and-verify context in the kit's library context. The
 * constructor resolves the signature OID to a digest name. initVerify() creates a fresh context
 * for an RSA key, update() feeds data into it, and verify() consumes it, so every check needs its
 * own initVerify() first. Calling update() or verify() without that throws kNotReady.
 */
#include "certkit/signature_verifier.h"

#include "algorithms.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "openssl_util.h"

namespace certkit {

namespace detail {

struct VerifierState {
    std::string oid;
    const char* digestName = nullptr;
    EvpMdCtxPtr context;  // set between initVerify() and verify()
};

}  // namespace detail

SignatureVerifier::SignatureVerifier(std::string_view signatureOid) : state_(std::make_unique<detail::VerifierState>())
{
    const auto& algorithm = detail::findSignature(signatureOid);
    state_->oid = std::string(algorithm.oid);
    state_->digestName = algorithm.digestName;
}

SignatureVerifier::~SignatureVerifier() = default;

const std::string& SignatureVerifier::oid() const noexcept { return state_->oid; }

void SignatureVerifier::initVerify(const PublicKey& key)
{
    // Drops any earlier context first, so a failed initVerify leaves the verifier not started
    // rather than still holding the old key.
    state_->context.reset();
    if (!key.isRsa())
        detail::throwKitError(error::kBadArgument, "an RSA signature needs an RSA key, not " + key.typeName());
    detail::EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, state_->digestName, Kit::context(), nullptr,
                                            key.native(), nullptr) != 1)
        detail::throwKitError(error::kCryptoFailure, "the signature check cannot start");
    state_->context = std::move(context);
}

void SignatureVerifier::update(ByteView data)
{
    if (!state_->context)
        detail::throwKitError(error::kNotReady, "the signature check was not started with initVerify");
    // Empty input is skipped without touching the context.
    if (!data.empty() && EVP_DigestVerifyUpdate(state_->context.get(), data.data(), data.size()) != 1)
        detail::throwKitError(error::kCryptoFailure, "the signature check cannot take the data");
}

bool SignatureVerifier::verify(ByteView signature)
{
    if (!state_->context)
        detail::throwKitError(error::kNotReady, "the signature check was not started with initVerify");
    // Moving the context out ends the session whatever the result; a second verify() throws
    // kNotReady until initVerify runs again.
    const auto context = std::move(state_->context);
    // 1 is a valid signature; 0 or a negative value (a signature of the wrong
    // length, not a number below the modulus) is none.
    static const unsigned char kNoSignature = 0;
    const bool valid = EVP_DigestVerifyFinal(context.get(), signature.empty() ? &kNoSignature : signature.data(),
                                             signature.size()) == 1;
    // A rejected signature leaves OpenSSL errors queued; clearing them keeps them out of later
    // error reports.
    detail::clearOpenSslErrors();
    return valid;
}

}  // namespace certkit
