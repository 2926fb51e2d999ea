// The image names of the running processes, for "is program X running"
// checks.
#pragma once

#include <string>
#include <vector>

#include "winplat/wintypes.h"

namespace winplat {

// One image file name (without its folder) per running process, read from
// /proc: the file name of the program the process runs (/proc/<pid>/exe);
// when that link cannot be read (another user's process), the file name of
// its first argument; for a kernel thread, its command name. Processes that
// end while the list is read are left out. Empty when /proc cannot be read.
WINPLAT_API std::vector<std::string> processImageNames();

}  // namespace winplat
