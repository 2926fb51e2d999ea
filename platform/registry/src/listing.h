// Whole listings of one open key, for RegKey: the subkey names and the values
// that RegEnumKeyEx and RegEnumValue give for the indexes 0, 1, 2 ..., read
// in one transaction and one pass, so that a listing takes time in
// proportion to its length (enumerating index by index skips the first i
// entries to reach entry i). The handle needs the right that the enumeration
// call of the same kind needs, and the codes are that call's; the list is
// empty on failure.
#pragma once

#include <string>
#include <vector>

#include "winplat/regkey.h"

namespace winplat::reg {

LONG listSubKeys(HKEY key, std::vector<std::string>& names) noexcept;
LONG listValues(HKEY key, std::vector<RegValue>& values) noexcept;

}  // namespace winplat::reg
