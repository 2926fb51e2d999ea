/*
 * Lays out and splits version-1 blobs. writeHeader puts the fixed fields at fixed offsets and
 * appends the description as UTF-16LE. parseBlob validates a buffer and returns spans into it
 * without copying. blobSize gives the exact total length both rely on, so a caller can allocate
 * the whole blob before writing the header.
 */
#include "blob_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace winplat::dpapi {

namespace {

constexpr std::array<BYTE, 4> kMagic = {'W', 'P', 'D', 'P'};
constexpr BYTE kVersion = 1;

constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kScopeOffset = 5;
constexpr std::size_t kKeyIdOffset = 6;
// The offsets chain from the sizes: key id at 6, nonce at 6+8=14, description length at 14+12=26,
// so the fixed part ends at 30.
constexpr std::size_t kNonceOffset = kKeyIdOffset + kKeyIdSize;
constexpr std::size_t kDescriptionLengthOffset = kNonceOffset + kNonceSize;
static_assert(kDescriptionLengthOffset + 4 == kFixedHeaderSize);

// Little-endian: 0x11223344 is written as 44 33 22 11.
void putUint32(BYTE* out, DWORD value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD getUint32(const BYTE* in)
{
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

// The result is the header, description, data and tag added up: 5 description characters and 100
// data bytes give 46+10+100=156.
std::optional<DWORD> blobSize(std::size_t descriptionChars, std::size_t dataSize)
{
    constexpr std::uint64_t kLimit = std::numeric_limits<DWORD>::max();
    constexpr std::uint64_t kOverhead = kFixedHeaderSize + kTagSize;
    // Each term is checked alone first so the sum cannot wrap.
    if (descriptionChars > kLimit / 2 || dataSize > kLimit) return std::nullopt;
    std::uint64_t total = kOverhead + 2 * std::uint64_t{descriptionChars} + dataSize;
    if (total > kLimit) return std::nullopt;
    return static_cast<DWORD>(total);
}

std::size_t writeHeader(const HeaderFields& fields, BYTE* out)
{
    std::copy(kMagic.begin(), kMagic.end(), out);
    out[kVersionOffset] = kVersion;
    out[kScopeOffset] = static_cast<BYTE>(fields.scope);
    std::copy(fields.keyId.begin(), fields.keyId.end(), out + kKeyIdOffset);
    std::copy(fields.nonce.begin(), fields.nonce.end(), out + kNonceOffset);
    // The stored length is in bytes, twice the character count.
    putUint32(out + kDescriptionLengthOffset, static_cast<DWORD>(2 * fields.description.size()));
    BYTE* text = out + kFixedHeaderSize;
    for (char16_t c : fields.description) {
        *text++ = static_cast<BYTE>(c & 0xFF);
        *text++ = static_cast<BYTE>(c >> 8);
    }
    return static_cast<std::size_t>(text - out);
}

std::optional<BlobView> parseBlob(std::span<const BYTE> blob)
{
    // 46 bytes is the smallest blob: no description and no data.
    if (blob.size() < kFixedHeaderSize + kTagSize) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), blob.begin()) || blob[kVersionOffset] != kVersion)
        return std::nullopt;
    BYTE scope = blob[kScopeOffset];
    if (scope != static_cast<BYTE>(KeyScope::User) && scope != static_cast<BYTE>(KeyScope::Machine))
        return std::nullopt;
    std::size_t descriptionSize = getUint32(blob.data() + kDescriptionLengthOffset);
    // This cannot underflow, because the size was checked against the same sum above.
    std::size_t room = blob.size() - kFixedHeaderSize - kTagSize;
    // An odd length cannot hold whole UTF-16 code units.
    if (descriptionSize > room || descriptionSize % 2 != 0) return std::nullopt;

    std::size_t headerSize = kFixedHeaderSize + descriptionSize;
    return BlobView{
        .scope = static_cast<KeyScope>(scope),
        .keyId = blob.subspan<kKeyIdOffset, kKeyIdSize>(),
        .nonce = blob.subspan<kNonceOffset, kNonceSize>(),
        .description = blob.subspan(kFixedHeaderSize, descriptionSize),
        .header = blob.first(headerSize),
        .ciphertext = blob.subspan(headerSize, blob.size() - headerSize - kTagSize),
        .tag = blob.last<kTagSize>(),
    };
}

}  // namespace winplat::dpapi
