/*
 * Derives a short key identifier and a per-blob data key from a master key with HKDF-SHA256, and
 * encrypts or decrypts blob data with AES-256-GCM. keyIdOf and deriveDataKey both go through
 * hkdfSha256. sealData and openData both get a context from startGcm, which loads the key and
 * nonce and feeds the header as additional data. They then stream the data through updateAll and
 * finish with the tag. Every failing OpenSSL call becomes a DpapiError carrying kErrorInternal,
 * except a tag mismatch, which openData reports as false.
 */
#include "blob_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "dpapi_error.h"

namespace winplat::dpapi {

namespace {

// The two labels are HKDF info strings that keep the key id and the data key apart, although both
// come from the same master key; changing either one makes existing blobs unopenable.
constexpr std::string_view kKeyIdLabel = "winplat dataprotect v1 key id";
constexpr std::string_view kDataKeyLabel = "winplat dataprotect v1 data key";

// The EVP update calls take an int length; larger inputs go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 26;

// One deleter type with an overload for each pointer type serves both unique_ptrs in hkdfSha256.
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::span<const BYTE> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Every OpenSSL call checked here returns 1 on success, so any other value is treated as an
// internal failure.
void check(int ok)
{
    if (ok != 1) fail(kErrorInternal);
}

// The number of bytes derived is out.size(): 8 for a key id, 32 for a data key.
void hkdfSha256(std::span<const BYTE> ikm, std::span<const BYTE> salt, std::span<const BYTE> info, std::span<BYTE> out)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) fail(kErrorInternal);
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) fail(kErrorInternal);
    // OSSL_PARAM wants mutable pointers; HKDF only reads these buffers.
    char digest[] = "SHA256";
    // Five slots are needed: digest, key, info, the optional salt and the end marker.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(ikm.data()), ikm.size());
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<BYTE*>(info.data()), info.size());
    // With an empty span the salt parameter is left out, so HKDF falls back to its standard
    // no-salt behaviour; the key id derivation relies on this.
    if (!salt.empty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<BYTE*>(salt.data()), salt.size());
    *p = OSSL_PARAM_construct_end();
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params));
}

// Feeds `in` through the cipher; `out` is null for additional data.
void updateAll(EVP_CIPHER_CTX* ctx, std::span<const BYTE> in, BYTE* out)
{
    // Each piece is at most 2^26 bytes so its size fits the int parameter; a 150 MiB input goes in
    // pieces of 64, 64 and 22 MiB.
    for (std::size_t done = 0; done < in.size();) {
        int piece = static_cast<int>(std::min(kChunk, in.size() - done));
        int written = 0;
        // GCM writes exactly as many bytes as it reads, so the output offset can follow `done`;
        // for additional data the output is null.
        check(EVP_CipherUpdate(ctx, out != nullptr ? out + done : nullptr, &written, in.data() + done, piece));
        done += static_cast<std::size_t>(piece);
    }
}

// The cipher is chosen first without a key, so the IV length can be set before the key and nonce
// are loaded in the second init.
CipherCtx startGcm(const DataKey& key, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> aad, bool encrypt)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fail(kErrorInternal);
    int mode = encrypt ? 1 : 0;
    check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode));
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr));
    check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), mode));
    // GCM needs all additional data before any plaintext or ciphertext, so the returned context is
    // ready only for the data.
    updateAll(ctx.get(), aad, nullptr);
    return ctx;
}

}  // namespace

KeyId keyIdOf(const MasterKey& masterKey)
{
    KeyId id{};
    hkdfSha256(masterKey.span(), {}, bytesOf(kKeyIdLabel), id);
    return id;
}

// The nonce is the salt, so each blob gets its own data key. The info is the 31-byte label
// followed by a 32-byte hash of the entropy, 63 bytes in all.
void deriveDataKey(const MasterKey& masterKey, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> entropy,
                   DataKey& dataKey)
{
    // The entropy is hashed so that any amount of it fits HKDF's bounded info.
    SecretBytes<kDataKeyLabel.size() + 32> info;
    std::ranges::copy(bytesOf(kDataKeyLabel), info.data());
    unsigned int digestSize = 0;
    // SHA-256 always yields 32 bytes, which exactly fill the space reserved after the label.
    check(EVP_Digest(entropy.data(), entropy.size(), info.data() + kDataKeyLabel.size(), &digestSize, EVP_sha256(),
                     nullptr));
    hkdfSha256(masterKey.span(), nonce, info.span(), dataKey.span());
}

Nonce randomNonce()
{
    Nonce nonce{};
    randomBytes(nonce);
    return nonce;
}

void randomBytes(std::span<BYTE> out) { check(RAND_bytes(out.data(), static_cast<int>(out.size()))); }

void sealData(const DataKey& key, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> aad,
              std::span<const BYTE> plaintext, BYTE* ciphertext, std::span<BYTE, kTagSize> tag)
{
    CipherCtx ctx = startGcm(key, nonce, aad, true);
    updateAll(ctx.get(), plaintext, ciphertext);
    int written = 0;
    // GCM emits nothing at finalisation, but the call is needed to complete the tag, which can be
    // read only afterwards.
    check(EVP_CipherFinal_ex(ctx.get(), ciphertext + plaintext.size(), &written));
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()));
}

// Plaintext is written before the tag is verified.
bool openData(const DataKey& key, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> aad,
              std::span<const BYTE> ciphertext, std::span<const BYTE, kTagSize> tag, BYTE* plaintext)
{
    CipherCtx ctx = startGcm(key, nonce, aad, false);
    updateAll(ctx.get(), ciphertext, plaintext);
    // The tag is only read by the cipher despite the non-const parameter.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                              const_cast<BYTE*>(tag.data())));
    int written = 0;
    // This result bypasses check: a wrong tag, key or entropy is an expected outcome, returned as
    // false rather than thrown.
    return EVP_CipherFinal_ex(ctx.get(), plaintext + ciphertext.size(), &written) == 1;
}

}  // namespace winplat::dpapi
