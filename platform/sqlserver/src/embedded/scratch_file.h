// A scratch file: made new under a name nobody used, in the folder where
// its content is needed (beside the file it will replace or feed), and
// never through a link. Whatever stood at another name stays untouched.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "embedded/instance.h"

namespace winplat::embedded {

class ScratchFile {
public:
    // Makes "<folder>/<stem>.<random>" with `mode` (less the umask). When
    // that fails, the object is false and error() says why.
    ScratchFile(const std::filesystem::path& folder, std::string_view stem, mode_t mode = 0600);
    // Removes the file, unless it was renamed into place or its name no
    // longer leads to the file made here.
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    explicit operator bool() const noexcept { return fd_ >= 0; }
    std::error_code error() const noexcept { return error_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Writes all of `data` at the file's current end; false on failure.
    bool write(const char* data, std::size_t size);
    // Whether the name still leads to the file made here (and not, say, to
    // something put in its place since).
    bool intact() const;
    // Puts the file in place of `target` (a rename: whatever stood there is
    // replaced, not written). False, and the file still here, when it is no
    // longer the file made here or the rename fails.
    bool renameTo(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::error_code error_;
    FileIdentity made_{};
};

}  // namespace winplat::embedded
