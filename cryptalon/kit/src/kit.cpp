#include "certkit/kit.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <atomic>
#include <mutex>
#include <string>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "openssl_util.h"

namespace certkit {

namespace {

std::mutex startMutex;
// Set once, never freed (see Kit::context()).
std::atomic<OSSL_LIB_CTX*> kitContext{nullptr};
// Why the last start() failed, for the error of context(). A function-local
// static, because start() may run from a library's load-time constructor,
// before this file's namespace-scope objects are built.
std::string& lastStartFailure()
{
    static std::string text;
    return text;
}

std::string takeErrorText()
{
    char line[256];
    std::string texts;
    unsigned long error = 0;
    while ((error = ERR_get_error()) != 0) {
        ERR_error_string_n(error, line, sizeof line);
        texts += texts.empty() ? "" : "; ";
        texts += line;
    }
    return texts;
}

bool startLocked()
{
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) {
        lastStartFailure() = "no OpenSSL library context: " + takeErrorText();
        return false;
    }
    // Loading a provider explicitly switches off the implicit "default"
    // one, so both are loaded by name.
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(context, "default");
    OSSL_PROVIDER* legacyProvider = defaultProvider != nullptr ? OSSL_PROVIDER_load(context, "legacy") : nullptr;
    if (legacyProvider == nullptr) {
        lastStartFailure() = std::string("the OpenSSL \"") + (defaultProvider == nullptr ? "default" : "legacy") +
                           "\" provider does not load: " + takeErrorText();
        if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(context);
        return false;
    }
    kitContext.store(context, std::memory_order_release);
    lastStartFailure().clear();
    return true;
}

}  // namespace

bool Kit::start() noexcept
{
    try {
        std::lock_guard lock(startMutex);
        return isStarted() || startLocked();
    } catch (...) {
        return false;
    }
}

bool Kit::isStarted() noexcept { return kitContext.load(std::memory_order_acquire) != nullptr; }

std::shared_ptr<CryptoProvider> Kit::provider() noexcept
{
    if (!isStarted()) return {};
    try {
        // The provider holds no state of its own: every caller may have one.
        return std::make_shared<CryptoProvider>();
    } catch (...) {
        return {};
    }
}

OSSL_LIB_CTX* Kit::context()
{
    if (OSSL_LIB_CTX* context = kitContext.load(std::memory_order_acquire)) return context;
    if (!start()) {
        std::string reason;
        {
            std::lock_guard lock(startMutex);
            reason = lastStartFailure();
        }
        detail::throwKitError(error::kNotStarted, "the certificate kit could not start: " + reason);
    }
    return kitContext.load(std::memory_order_acquire);
}

}  // namespace certkit
