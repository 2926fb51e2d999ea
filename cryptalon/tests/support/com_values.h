// Builders and readers for the values that cross the server's interfaces in
// tests: byte BSTRs, byte arrays (and the wrong shapes a hostile caller may
// pass), and their contents as bytes or text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/comutil.h"

namespace cryptalon_test {

using Bytes = std::vector<BYTE>;

Bytes bytesOf(std::string_view text);
std::string textOf(std::span<const BYTE> bytes);

// A BSTR that carries exactly these bytes (its byte length may be odd).
winplat::BStr byteBstr(std::span<const BYTE> bytes);
winplat::BStr byteBstr(std::string_view bytes);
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
Bytes bstrByteContent(BSTR text);
// A BSTR's characters as UTF-8.
std::string utf8Of(BSTR text);

// Upper-case hexadecimal text of bytes, for readable comparisons.
std::string hexOf(std::span<const BYTE> bytes);
Bytes bytesFromHex(std::string_view hex);

}  // namespace cryptalon_test
