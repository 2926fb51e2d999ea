// Writes that fail part way through, for tests of what a failed write leaves
// behind: a file-size limit that works for any user, and a small file system
// where the process may mount one.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace testsupport {

// For as long as the object lives, every write of this process (and of the
// programs it starts) that would take a file beyond `bytes` fails with EFBIG
// (RLIMIT_FSIZE; SIGXFSZ is ignored meanwhile, so the write fails instead of
// ending the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    struct sigaction savedAction_ {};
};

// Runs `work` in a child process in which a write that would take a file
// beyond `bytes` ends the process (SIGXFSZ, leaving no core file): it ends
// part way through that write, as a kill then would. True when the child
// ended so; false when `work` came to its end, threw, or the child could
// not be started.
bool EndedPartWayThroughAWrite(std::uintmax_t bytes, const std::function<void()>& work);

// A file system of `bytes` (tmpfs) mounted at `folder` (made when missing)
// for as long as the object lives. mounted() is false where this process may
// not mount one; a test then skips what needs it.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, std::uintmax_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // Gives the mounted file system `bytes` (what it holds stays); false
    // when it cannot.
    bool resize(std::uintmax_t bytes);

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace testsupport
