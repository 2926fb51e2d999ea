// Byte buffers of the certificate kit: Bytes for public data (certificates,
// digests, ciphertext), SecureBytes for secrets (passwords, keys, plaintext),
// whose memory is wiped whenever it is given back, and ByteView, the read-only
// view every kit call takes, so either kind (or a string) can be passed in.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace certkit {

// An allocator that overwrites memory with zeros (OPENSSL_cleanse, which the
// compiler may not optimise away) before it frees it. A vector that grows
// wipes its old block too, since the old block goes through deallocate().
template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept
    {
        OPENSSL_cleanse(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <class U>
    bool operator==(const CleansingAllocator<U>&) const noexcept
    {
        return true;
    }
};

using Bytes = std::vector<unsigned char>;
using SecureBytes = std::vector<unsigned char, CleansingAllocator<unsigned char>>;
using ByteView = std::span<const unsigned char>;

// The bytes of a text, for calls that take a ByteView.
inline ByteView asBytes(std::string_view text) noexcept
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace certkit
