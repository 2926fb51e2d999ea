// UTF-8 to and from UTF-16, with the replacement rules of the conversion
// functions: an invalid UTF-8 sequence (each maximal invalid part) becomes
// U+FFFD and a lone surrogate becomes U+FFFD's encoding, unless `strict`,
// where either makes the conversion fail.
#pragma once

#include <string>
#include <string_view>

namespace winplat::text {

bool decodeUtf8(std::string_view in, bool strict, std::u16string& out);
bool encodeUtf8(std::u16string_view in, bool strict, std::string& out);
// Where the first byte that starts no valid UTF-8 sequence stands (an
// overlong form, a surrogate, a value past U+10FFFF or a cut-off sequence
// count as invalid), or npos when all of `in` is valid UTF-8.
std::size_t firstInvalidUtf8(std::string_view in) noexcept;

}  // namespace winplat::text
