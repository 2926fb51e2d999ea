// Narrow text in a code page to a malloc'd zero-terminated UTF-16 buffer,
// shared by multiByteToWide and the BMPString encoder, which report the
// outcomes in their own words.
#pragma once

#include <cstddef>

namespace CryptoQM::detail {

enum class WideResult { ok, conversionFailed, noMemory };

// On ok, out holds units UTF-16 code units and a terminating zero; free it
// with free(). Invalid input in the code page is a conversion failure.
WideResult narrowToWide(int codePage, const char* text, char16_t*& out, std::size_t& units);

}  // namespace CryptoQM::detail
