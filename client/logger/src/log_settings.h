// The logger's settings file, an INI file in UTF-8:
//
//   [Log]
//   Level=3                  ; lines above this level are dropped
//   Directory=/var/log/app   ; relative paths are taken from the file's folder
//   Prefix=QX_patch_         ; file name prefix, no '/'
//
// Section and key names are compared without regard to case; blanks around
// names and values are trimmed and a value may be enclosed in double quotes.
// Lines starting with ';' or '#', other sections, unknown keys and values
// that do not parse are ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace qxlog {

struct LogSettings {
    std::optional<LONG> level;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> prefix;
};

// Whether a text may serve as a file name prefix: no path separator, no NUL.
bool isValidPrefix(std::string_view prefix) noexcept;

// The settings in an INI text; relative directories are resolved against `base`.
LogSettings parseLogSettings(std::string_view text, const std::filesystem::path& base);

// The settings file at `path`; nullopt when it cannot be read or is larger
// than any settings file has reason to be (64 KiB).
std::optional<LogSettings> readLogSettings(const std::filesystem::path& path);

}  // namespace qxlog
