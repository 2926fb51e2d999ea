// The byte layout of a protected blob, version 1 (integers little-endian):
//
//   offset  size  field
//   0       4     magic "WPDP"
//   4       1     version, 1
//   5       1     key scope: 0 the user's key, 1 the machine key
//   6       8     key identifier (derived from the master key, see
//                 blob_cipher.h), so a blob of another key is told apart
//                 from a damaged one before any decryption
//   14      12    nonce, random per blob (salt of the data key, GCM IV)
//   26      4     description length in bytes (even)
//   30      n     description, UTF-16LE, no terminator
//   30+n    m     AES-256-GCM ciphertext of the data (m = data length)
//   30+n+m  16    GCM tag
//
// Bytes 0 to 30+n (the header) are the additional authenticated data, so
// no header byte can change without the tag check failing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat::dpapi {

enum class KeyScope : BYTE { User = 0, Machine = 1 };

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kFixedHeaderSize = 30;

using KeyId = std::array<BYTE, kKeyIdSize>;
using Nonce = std::array<BYTE, kNonceSize>;

// What goes into a new blob's header.
struct HeaderFields {
    KeyScope scope;
    KeyId keyId;
    Nonce nonce;
    std::u16string_view description;
};

// A blob split into its parts; the spans point into the parsed bytes.
struct BlobView {
    KeyScope scope;
    std::span<const BYTE, kKeyIdSize> keyId;
    std::span<const BYTE, kNonceSize> nonce;
    std::span<const BYTE> description;  // UTF-16LE
    std::span<const BYTE> header;       // the authenticated header
    std::span<const BYTE> ciphertext;
    std::span<const BYTE, kTagSize> tag;
};

// Size of a blob with that description and data; nullopt when it would not
// fit in a DWORD.
std::optional<DWORD> blobSize(std::size_t descriptionChars, std::size_t dataSize);

// Writes the header into `out`, which holds at least kFixedHeaderSize +
// 2 * description.size() bytes; returns the number written.
std::size_t writeHeader(const HeaderFields& fields, BYTE* out);

// Splits a blob; nullopt for anything that is not a well-formed version 1
// blob (too short, other magic, other version, unknown scope, description
// overrunning the blob). Authenticity is checked later, by the tag.
std::optional<BlobView> parseBlob(std::span<const BYTE> blob);

}  // namespace winplat::dpapi
