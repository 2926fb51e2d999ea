/*
 * Converts between test values and COM types: byte strings, BSTRs that carry raw bytes or UTF-16
 * text, one-dimensional byte SAFEARRAYs, and upper-case hex text. WrongShapes keeps arrays that a
 * byte-array argument must reject alive for its own lifetime and hands them out with labels.
 * batchOf and parseBatch write and read a list of byte strings framed by big-endian 32-bit counts
 * and lengths.
 */
#include "testsupport/com_values.h"

#include <stdexcept>

#include "winplat/text.h"

namespace testsupport {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(std::span<const BYTE> bytes) { return std::string(bytes.begin(), bytes.end()); }

winplat::BStr byteBstr(std::span<const BYTE> bytes) { return winplat::BStr::fromBytes(bytes); }

winplat::BStr byteBstr(std::string_view bytes)
{
    return byteBstr(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

winplat::BStr textBstr(std::string_view utf8) { return winplat::BStr(winplat::utf8ToUtf16(utf8)); }

winplat::SafeArrayPtr byteArray(std::span<const BYTE> bytes)
{
    auto array = winplat::makeByteArray(bytes);
    // A null result from makeByteArray is treated as running out of memory.
    if (!array)
        throw std::bad_alloc();
    return array;
}

winplat::SafeArrayPtr byteArray(std::string_view bytes)
{
    return byteArray(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

winplat::SafeArrayPtr twoDimensionalByteArray()
{
    // Each bound is {element count, lower bound}, so this makes a 2x2 byte array indexed from 0.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    return winplat::SafeArrayPtr(SafeArrayCreate(VT_UI1, 2, bounds));
}

// Four 16-bit integers from index 0: a one-dimensional array whose elements are not bytes.
winplat::SafeArrayPtr twoByteElementArray() { return winplat::SafeArrayPtr(SafeArrayCreateVector(VT_I2, 0, 4)); }

// The arrays belong to this object, so the raw pointers that all() hands out stay valid only as
// long as it does.
WrongShapes::WrongShapes() : twoDimensional_(twoDimensionalByteArray()), twoByteElements_(twoByteElementArray()) {}

std::vector<WrongShapes::Shape> WrongShapes::all() const
{
    return {{"NULL array", nullptr},
            {"two dimensions", twoDimensional_.get()},
            {"two-byte elements", twoByteElements_.get()}};
}

Bytes arrayBytes(SAFEARRAY* array)
{
    // A null array reads as no bytes.
    if (array == nullptr)
        return {};
    const winplat::SafeArrayAccess access(array);
    const auto bytes = access.bytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes bstrBytesOf(BSTR text)
{
    const auto bytes = winplat::bstrBytes(text);
    return Bytes(bytes.begin(), bytes.end());
}

std::string utf8Of(BSTR text) { return winplat::utf16ToUtf8(winplat::bstrView(text)); }

std::string hexOf(std::span<const BYTE> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (BYTE byte : bytes) {
        // High nibble first, in upper case: 0x3A gives "3A".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

Bytes bytesFromHex(std::string_view hex)
{
    Bytes bytes;
    // An odd last digit is ignored, so "ABC" gives {0xAB}; a pair that does not start with a hex
    // digit makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

Bytes uint32Bytes(std::uint32_t value)
{
    // Big-endian: 0x01020304 gives {0x01, 0x02, 0x03, 0x04}.
    return {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(value)};
}

Bytes batchOf(const std::vector<Bytes>& items)
{
    // The item count comes first, then each item's length and its bytes: {"ab"} gives 00000001
    // 00000002 61 62.
    Bytes batch = uint32Bytes(static_cast<std::uint32_t>(items.size()));
    for (const Bytes& item : items) {
        const Bytes length = uint32Bytes(static_cast<std::uint32_t>(item.size()));
        batch.insert(batch.end(), length.begin(), length.end());
        batch.insert(batch.end(), item.begin(), item.end());
    }
    return batch;
}

std::vector<Bytes> parseBatch(const Bytes& batch)
{
    std::size_t at = 0;
    bool ok = true;
    const auto get32 = [&]() -> std::size_t {
        // at never passes the batch size, because every read checks first, so this subtraction
        // cannot wrap.
        if (batch.size() - at < 4) {
            ok = false;
            return 0;
        }
        std::size_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | batch[at++];
        return value;
    };
    std::vector<Bytes> items;
    const std::size_t count = get32();
    for (std::size_t i = 0; ok && i < count; ++i) {
        const std::size_t length = get32();
        // A length longer than the bytes that remain rejects the whole batch.
        if (!ok || batch.size() - at < length) return {};
        items.emplace_back(batch.begin() + static_cast<std::ptrdiff_t>(at),
                           batch.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // Leftover bytes also reject it, so an empty result cannot tell a malformed batch from one
    // with zero items.
    if (!ok || at != batch.size()) return {};
    return items;
}

}  // namespace testsupport
