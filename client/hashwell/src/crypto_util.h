// The two services of the hash component, free of COM so they read plainly:
// the older password hash and the conversion of unsigned numbers between
// bases.
#pragma once

#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace hashwell {

// The older password hash: SHA-256 over the UTF-8 bytes of the user id, one
// zero byte, and the UTF-8 bytes of the password, written as 64 upper-case
// hexadecimal digits. The zero byte keeps ("ab", "c") and ("a", "bc") apart;
// the user id's case is kept, so "Novak" and "NOVAK" differ.
std::string oldPasswordHash(std::string_view userId, std::string_view password);

// Outcome of a number-base conversion: 0 on success, else one of these.
inline constexpr LONG kConvertOk = 0;
inline constexpr LONG kConvertEmptyNumber = 1;   // nothing but blanks
inline constexpr LONG kConvertBadBase = 2;       // a base outside 2..36
inline constexpr LONG kConvertBadDigit = 3;      // a character that is no digit of the input base
inline constexpr LONG kConvertTooLong = 4;       // more digits than kMaxNumberDigits

// Far beyond any serial number; keeps the conversion of hostile input short.
inline constexpr std::size_t kMaxNumberDigits = 4096;

// Rewrites the unsigned number `number` (digits 0-9 then letters in either
// case, surrounding blanks ignored) from base `baseIn` into base `baseOut`
// (upper-case letters, no leading zeros, "0" for zero).
LONG convertNumberBase(std::u16string_view number, LONG baseIn, LONG baseOut, std::string& result);

}  // namespace hashwell
