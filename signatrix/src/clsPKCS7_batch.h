// The BatchBuffer: several byte strings framed as one, so that one device
// call can sign several messages and answer with several signatures:
//
//   count N (4 bytes) | length L1 (4) | item 1 (L1 bytes) | length L2 | ... item N
//
// Integers are unsigned 32-bit big-endian when written. A reader takes count
// and lengths as signed 32-bit values, refuses any that is not positive, and
// ignores bytes after the last item. The reader works on the bytes in place
// and never allocates, so a hostile answer cannot make it run away.
#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <span>
#include <vector>

#include "winplat/wintypes.h"

namespace signatrix {

// Four bytes, most significant first.
void WriteUInt32BE(std::uint32_t value, BYTE out[4]) noexcept;
std::uint32_t ReadUInt32BE(const BYTE in[4]) noexcept;

// The BatchBuffer of `items`, in their order. Throws std::length_error when
// an item or the count does not fit 32 bits.
CryptoPP::SecByteBlock writeBatch(std::span<const CryptoPP::SecByteBlock> items);

// Reads a BatchBuffer from its start: first the count, then one item after
// the other.
class BatchReader {
public:
    enum class Failure {
        none,
        empty,      // no bytes at all
        noCount,    // fewer than 4 bytes for the count
        badCount,   // count not positive, or above the items expected
        noLength,   // fewer than 4 bytes for an item's length
        badLength,  // an item's length not positive
        noItem,     // fewer bytes left than the item's length
    };

    explicit BatchReader(std::span<const BYTE> bytes) noexcept : bytes_(bytes) {}

    // The count, which must lie in 1..maxItems.
    Failure readCount(std::size_t maxItems, std::size_t& count) noexcept;
    // The next item, a view into the bytes given at construction.
    Failure readItem(std::span<const BYTE>& item) noexcept;

private:
    // The next four bytes as a signed value; false when fewer are left.
    bool readInt32(std::int32_t& value) noexcept;

    std::span<const BYTE> bytes_;
    std::size_t offset_ = 0;
};

}  // namespace signatrix
