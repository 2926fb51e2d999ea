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

}  // namespace winplat::text
