// Kit: process-wide start-up of the certificate kit. The kit runs in an
// OpenSSL library context of its own, with the "default" and "legacy"
// providers loaded into it, so that single DES, RC2-40 PKCS#12 files and
// modern AES/PBKDF2 files all work while the process-wide default context
// stays exactly as the host configured it (no legacy provider there).
#pragma once

#include <openssl/types.h>

#include <memory>

namespace certkit {

class CryptoProvider;

class Kit {
public:
    Kit() = delete;

    // Creates the library context and loads both providers. Safe to call
    // from several threads and more than once: the first success stays, a
    // failure leaves nothing behind and a later call tries again. Never
    // throws; a server calls it while it loads and goes on without the kit
    // when it fails.
    static bool start() noexcept;

    // True once start() succeeded.
    static bool isStarted() noexcept;

    // The software crypto provider (digests, signature checks, random
    // generator, DES-CBC), shared by every caller; empty when the kit is not
    // started. Does not start the kit.
    static std::shared_ptr<CryptoProvider> provider() noexcept;

    // The kit's library context, starting the kit when needed. Every OpenSSL
    // object of the kit is made in it. Throws common::KitException
    // (error::kNotStarted) when the kit cannot start.
    //
    // The context lives until the process ends: kit objects may be released
    // from static destructors in any order, and OpenSSL's own clean-up at
    // exit must not find the context freed under it.
    static OSSL_LIB_CTX* context();
};

}  // namespace certkit
