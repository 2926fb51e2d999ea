// The cryptography of a blob: the key identifier and the per-blob data key
// derived from the master key with HKDF-SHA256, and AES-256-GCM over the
// data with the blob header as additional authenticated data.
//
//   key id   = HKDF(ikm = master key, no salt,
//                   info = "winplat dataprotect v1 key id")[0..8]
//   data key = HKDF(ikm = master key, salt = nonce,
//                   info = "winplat dataprotect v1 data key" || SHA-256(entropy))
//
// An absent entropy is the empty one.
#pragma once

#include <span>

#include "blob_format.h"
#include "secret_bytes.h"

namespace winplat::dpapi {

inline constexpr std::size_t kDataKeySize = 32;
using DataKey = SecretBytes<kDataKeySize>;

KeyId keyIdOf(const MasterKey& masterKey);

void deriveDataKey(const MasterKey& masterKey, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> entropy,
                   DataKey& dataKey);

// A fresh random nonce.
Nonce randomNonce();

// Encrypts `plaintext` into `ciphertext` (same size) and writes the tag.
void sealData(const DataKey& key, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> aad,
              std::span<const BYTE> plaintext, BYTE* ciphertext, std::span<BYTE, kTagSize> tag);

// Decrypts into `plaintext` (same size as the ciphertext). False when the
// tag does not match; the caller must then discard and wipe `plaintext`.
bool openData(const DataKey& key, std::span<const BYTE, kNonceSize> nonce, std::span<const BYTE> aad,
              std::span<const BYTE> ciphertext, std::span<const BYTE, kTagSize> tag, BYTE* plaintext);

// Fills `out` from the operating system's random source through OpenSSL.
void randomBytes(std::span<BYTE> out);

}  // namespace winplat::dpapi
