// A fixed-size buffer for key material that is wiped when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <span>

#include "winplat/wintypes.h"

namespace winplat::dpapi {

template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    // Copying is deleted, which also removes the implicit moves, so the key bytes stay in the one
    // object the destructor wipes.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    BYTE* data() { return bytes_.data(); }
    const BYTE* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<BYTE, N> span() { return bytes_; }
    std::span<const BYTE, N> span() const { return bytes_; }

private:
    // Zero-initialised, so a key is all zeros until filled.
    std::array<BYTE, N> bytes_{};
};

inline constexpr std::size_t kMasterKeySize = 32;
using MasterKey = SecretBytes<kMasterKeySize>;

}  // namespace winplat::dpapi
