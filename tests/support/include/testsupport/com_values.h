// Builders and readers for the values that cross the servers' interfaces in
// tests: byte BSTRs, byte arrays (and the wrong shapes a hostile caller may
// pass), batch buffers, and their contents as bytes or text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/comutil.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::string_view text);
std::string textOf(std::span<const BYTE> bytes);

// A BSTR that carries exactly these bytes (its byte length may be odd).
winplat::BStr byteBstr(std::span<const BYTE> bytes);
winplat::BStr byteBstr(std::string_view bytes);
// For brace lists: byteBstr({0x30, 0x00}), byteBstr({}).
inline winplat::BStr byteBstr(std::initializer_list<BYTE> bytes)
{
    return byteBstr(std::span<const BYTE>(bytes.begin(), bytes.size()));
}
// A UTF-16 BSTR from UTF-8 text.
winplat::BStr textBstr(std::string_view utf8);

// A one-dimensional VT_UI1 array, lower bound 0, holding the bytes; no bytes
// give an array without a data block.
winplat::SafeArrayPtr byteArray(std::span<const BYTE> bytes);
winplat::SafeArrayPtr byteArray(std::string_view bytes);
// Wrong shapes: a 2 x 2 array of bytes, and 4 elements of two bytes each.
winplat::SafeArrayPtr twoDimensionalByteArray();
winplat::SafeArrayPtr twoByteElementArray();

// The inputs every byte-array parameter must refuse as having the wrong
// shape (ECer_BADDATAFORMAT): NULL, two dimensions, two-byte elements.
class WrongShapes {
public:
    struct Shape {
        const char* name;
        SAFEARRAY* array;
    };
    WrongShapes();
    std::vector<Shape> all() const;

private:
    winplat::SafeArrayPtr twoDimensional_;
    winplat::SafeArrayPtr twoByteElements_;
};

// The bytes of a byte array (all elements); empty for NULL.
Bytes arrayBytes(SAFEARRAY* array);
// The bytes of a BSTR, as many as its byte length.
Bytes bstrBytesOf(BSTR text);
// A BSTR's characters as UTF-8.
std::string utf8Of(BSTR text);

// Upper-case hexadecimal text of bytes, for readable comparisons.
std::string hexOf(std::span<const BYTE> bytes);
Bytes bytesFromHex(std::string_view hex);

// Batch buffers: a 32-bit big-endian count, then per item a 32-bit
// big-endian length and the bytes.
Bytes uint32Bytes(std::uint32_t value);
Bytes batchOf(const std::vector<Bytes>& items);
// The items of a batch buffer; nothing for a malformed one.
std::vector<Bytes> parseBatch(const Bytes& batch);

}  // namespace testsupport
