// How every file of the project is written. A file is opened for writing only
// when the entry at its name is a regular file or nothing: a symbolic link at
// that name is never followed (a link planted at a log's or an output's name
// must not carry the text elsewhere), and a pipe or device is never opened
// (its opening alone could act or block). Links in the folders above the
// name are the installation's own (a folder moved to another disk) and are
// followed. A file that is written whole is made new beside its name and
// renamed into place, so a failed write never leaves half a file behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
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

// Whether `a` and `b` name one file, so that a write at `a` would land in
// `b`: the same file where both lead to one (whatever the spelling, through
// links and hard links), else, existing or not, the same name in the same
// folder (the folder compared as a file). For guards that must never write
// over a given file, even one not made yet.
WINPLAT_API bool SameFileEntry(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// A scratch file: made new under a name nobody used, in the folder where
// its content is needed (beside the file it will replace or feed), and
// never through a link. Whatever stood at another name stays untouched.
// It is made with no rights for anyone but its owner and gets its own rights
// before the caller can write a byte, so another account never opens it
// while it holds more than its final rights allow.
class WINPLAT_API ScratchFile {
public:
    // Makes "<folder>/<stem>.<random>" (the random part eight letters and
    // digits) and gives it `mode` less the umask. A stem too long for that
    // name to fit in a file name's 255 bytes is cut to fit (at a character's
    // start), so a scratch file can be made beside any file that can be
    // made. When that fails, the object is false and error() says why.
    ScratchFile(const std::filesystem::path& folder, std::string_view stem, mode_t mode = 0600);
    // Whether `name` is one that a scratch file of `stem` is given. For a
    // user that recognises its own leftovers by their names.
    static bool isNameOf(std::string_view name, std::string_view stem) noexcept;
    // Removes the file, unless it was renamed into place or its name no
    // longer leads to the file made here.
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    explicit operator bool() const noexcept { return fd_ >= 0; }
    std::error_code error() const noexcept { return error_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }

    // Gives the file the rights of `original`, the file it is to replace
    // (read, write and run bits, and its group where this process may give
    // it; where not, the group's rights are dropped, so that no group reads
    // it that could not read the original). Called before the first byte is
    // written; false (errno set) on failure.
    bool takeRightsOf(const struct stat& original);
    // Writes all of `data` at the file's current end; false (errno set) on
    // failure.
    bool write(const char* data, std::size_t size);
    // Whether the name still leads to the file made here (and not, say, to
    // something put in its place since).
    bool intact() const;
    // Puts the file in place of `target` (a rename: whatever stood there is
    // replaced, not written). False (errno set), and the file still here,
    // when it is no longer the file made here or the rename fails.
    bool renameTo(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::error_code error_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Writes `bytes` as the whole new content of `path`: into a file made new
// beside it under an unused name, flushed, then renamed over `path`. An
// existing link, pipe or folder at `path` is refused, not replaced. The new
// file has the rights of the file it replaces (ScratchFile::takeRightsOf),
// else `mode` less the umask, from before its first byte.
WINPLAT_API std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    mode_t mode) noexcept;

// A file made new at exactly `path` (where nothing stood, not even a link)
// by a step that may still fail: unless kept, it is removed again when the
// object goes, and only while its name still leads to the file made here.
// Whatever stood at the name before is never used nor removed.
class WINPLAT_API NewFile {
public:
    // Makes the file (read-write) with `mode` less the umask. When that
    // fails, the object is false and error() says why (EEXIST: something
    // stands at the name).
    NewFile(const std::filesystem::path& path, mode_t mode);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    explicit operator bool() const noexcept { return fd_ >= 0; }
    std::error_code error() const noexcept { return error_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }
    // The step succeeded: the file stays.
    void keep() noexcept { kept_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::error_code error_;
    bool kept_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

}  // namespace winplat
