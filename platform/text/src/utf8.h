// UTF-8 to and from UTF-16, with the replacement rules of the conversion
// functions: an invalid UTF-8 sequence (each maximal invalid part) becomes
// U+FFFD and a lone surrogate becomes U+FFFD's encoding, unless `strict`,
// where either makes the conversion fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace winplat::text {

bool decodeUtf8(std::string_view in, bool strict, std::u16string& out);
bool encodeUtf8(std::u16string_view in, bool strict, std::string& out);
// Where the first byte that starts no valid UTF-8 sequence stands (an
// overlong form, a surrogate, a value past U+10FFFF or a cut-off sequence
// count as invalid), or npos when all of `in` is valid UTF-8.
std::size_t firstInvalidUtf8(std::string_view in) noexcept;

// One character of a UTF-8 text: its code point and the number of bytes of
// its sequence (1 for ASCII). Length 0: no valid sequence starts there.
struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0;
};
// The character whose sequence starts at in[at] (at < in.size()).
Utf8Char utf8CharAt(std::string_view in, std::size_t at) noexcept;

}  // namespace winplat::text
