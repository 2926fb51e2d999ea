// How every file of the project is written. A file is opened for writing only
// when the entry at its name is a regular file or nothing: a symbolic link at
// that name is never followed (a link planted at a log's or an output's name
// must not carry the text elsewhere), and a pipe or device is never opened
// (its opening alone could act or block). Links in the folders above the
// name are the installation's own (a folder moved to another disk) and are
// followed. A file that is written whole is made new beside its name and
// renamed into place, so a failed write never leaves half a file behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "winplat/unique_fd.h"
#include "winplat/wintypes.h"

namespace winplat {

enum class OutputStart { truncate, append };

// Opens (creating with `mode` when missing) the regular file at `path` for
// writing, emptied or positioned for appending. An empty handle and `error`
// set when it cannot: ELOOP for a link at the name, EACCES for an entry
// that is no regular file.
WINPLAT_API UniqueFd OpenFileForOutput(const std::filesystem::path& path, OutputStart start, mode_t mode,
                           std::error_code& error) noexcept;

// Writes `bytes` as the whole new content of `path`: into a file made new
// beside it under an unused name, flushed, then renamed over `path`. An
// existing link, pipe or folder at `path` is refused, not replaced. The new
// file keeps the mode of the file it replaces, else gets `mode` less the
// umask.
WINPLAT_API std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    mode_t mode) noexcept;

}  // namespace winplat
