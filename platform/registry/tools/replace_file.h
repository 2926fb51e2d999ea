// Writing a file that the user named, whole or not at all: the bytes go to
// a new file beside it, which then takes the name. A write that fails half
// way (a full disk, a file-size limit) leaves the earlier file as it was.
#pragma once

#include <string>
#include <string_view>

namespace winplat::regtool {

// Puts `bytes` at `path`. The new file is made new (never an existing
// entry, never through a link), under a name nobody uses, in the folder of
// `path`; it keeps the permission bits of the file it replaces, else gets
// 0666 less the umask. Throws std::system_error (with what failed) and
// leaves nothing behind when it fails.
void replaceFile(const std::string& path, std::string_view bytes);

}  // namespace winplat::regtool
