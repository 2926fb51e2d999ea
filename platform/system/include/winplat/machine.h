// Machine and user facts that the programs ask the system for: the computer
// name, the account name, whether the user may administer the machine, and
// the short form of a path. None of them throws; a failure is an empty answer.
#pragma once

#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat {

// The host name in NetBIOS form: the part before the first dot, upper case,
// at most 15 characters. "" when the host name cannot be read.
WINPLAT_API std::string computerName();

// The account of the effective user in the form COMPUTER\user, as the
// SAM-compatible account name reads. "" when either part is unknown.
WINPLAT_API std::string samUserName();

// True when the process may administer the machine: its effective user is
// root (uid 0), or the user belongs (as primary or supplementary group) to one
// of the groups that grant sudo rights on the usual distributions: "sudo",
// "wheel" or "admin".
WINPLAT_API bool isAdministrator();

// Linux keeps no 8.3 names, so an existing path (file or folder) is its own
// short form and comes back unchanged; a missing path gives "".
WINPLAT_API std::string shortPathName(std::string_view path);

}  // namespace winplat
