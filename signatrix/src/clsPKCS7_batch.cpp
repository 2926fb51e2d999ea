/*
 * Lays the BatchBuffer out and takes it apart again. writeBatch first adds up the exact size, then
 * fills one block in a single pass: the count, then each item preceded by its length, all through
 * WriteUInt32BE. A BatchReader keeps one offset into bytes it does not own. readCount must come
 * first, then readItem once for each item counted; each successful read moves the offset past what
 * it consumed.
 */
#include "clsPKCS7_batch.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace signatrix {

void WriteUInt32BE(std::uint32_t value, BYTE out[4]) noexcept
{
    out[0] = static_cast<BYTE>(value >> 24);
    out[1] = static_cast<BYTE>(value >> 16);
    out[2] = static_cast<BYTE>(value >> 8);
    out[3] = static_cast<BYTE>(value);
}

std::uint32_t ReadUInt32BE(const BYTE in[4]) noexcept
{
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

CryptoPP::SecByteBlock writeBatch(std::span<const CryptoPP::SecByteBlock> items)
{
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (items.size() > kMax) throw std::length_error("too many items for a batch");
    // The 4 is the count field. Two items of 3 and 5 bytes give 4 + (4+3) + (4+5) = 20.
    std::size_t total = 4;
    for (const auto& item : items) {
        // The second test keeps total + 4 + size from wrapping size_t before the addition below is
        // done.
        if (item.size() > kMax || total > std::numeric_limits<std::size_t>::max() - 4 - item.size())
            throw std::length_error("batch item too long");
        total += 4 + item.size();
    }
    CryptoPP::SecByteBlock batch(total);
    BYTE* at = batch.data();
    WriteUInt32BE(static_cast<std::uint32_t>(items.size()), at);
    at += 4;
    for (const auto& item : items) {
        WriteUInt32BE(static_cast<std::uint32_t>(item.size()), at);
        at += 4;
        // An empty item is skipped, since its data() may be null; its length field is still
        // written.
        if (!item.empty()) std::memcpy(at, item.data(), item.size());
        at += item.size();
    }
    return batch;
}

bool BatchReader::readInt32(std::int32_t& value) noexcept
{
    // Every read checks before it advances, so offset_ never passes size() and this subtraction
    // cannot wrap.
    if (bytes_.size() - offset_ < 4) return false;
    value = static_cast<std::int32_t>(ReadUInt32BE(bytes_.data() + offset_));
    offset_ += 4;
    return true;
}

BatchReader::Failure BatchReader::readCount(std::size_t maxItems, std::size_t& count) noexcept
{
    if (bytes_.empty()) return Failure::empty;
    std::int32_t value = 0;
    if (!readInt32(value)) return Failure::noCount;
    // A count with its top bit set reads as negative here and is refused along with zero.
    if (value <= 0 || static_cast<std::size_t>(value) > maxItems) return Failure::badCount;
    count = static_cast<std::size_t>(value);
    return Failure::none;
}

BatchReader::Failure BatchReader::readItem(std::span<const BYTE>& item) noexcept
{
    std::int32_t length = 0;
    if (!readInt32(length)) return Failure::noLength;
    if (length <= 0) return Failure::badLength;
    // Checked against the bytes that remain, so the subspan below always stays inside bytes_.
    if (bytes_.size() - offset_ < static_cast<std::size_t>(length)) return Failure::noItem;
    item = bytes_.subspan(offset_, static_cast<std::size_t>(length));
    offset_ += static_cast<std::size_t>(length);
    return Failure::none;
}

}  // namespace signatrix
