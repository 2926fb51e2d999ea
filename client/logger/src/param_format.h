// How WriteParams writes a procedure's arguments after its text: the values
// of the argument array separated by ", ", strings in double quotes (a quote
// inside doubled), numbers plainly, True/False, Empty, Null, Nothing for a
// missing object and [Object] for a present one, dates as
// "YYYY-MM-DD HH:MM:SS", error values as Error(0x...), and nested arrays in
// parentheses. An empty array, or no array at all (Empty), writes nothing; a
// single value that is not an array is written as the one argument.
// The text is cut with "..." past 64 Ki characters, and nesting past 8 levels
// is written as "(...)".
#pragma once

#include <string>

#include "winplat/oleauto.h"

namespace qxlog {

void appendParams(std::u16string& out, const VARIANT* args);

}  // namespace qxlog
