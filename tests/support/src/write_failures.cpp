/*
 * Gives tests three ways to make file writes fail. FileSizeLimit lowers this process's soft
 * file-size limit and ignores SIGXFSZ, so writes past the limit fail with an error instead of
 * killing the process. EndedPartWayThroughAWrite runs work in a forked child under a hard size
 * limit and reports whether the kernel killed it mid-write. SmallFileSystem mounts a tmpfs of a
 * given size on a folder, can resize it in place, and detaches it when it goes.
 */
#include "testsupport/write_failures.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// Flags shared by the first mount and every remount, so a resize keeps the same nosuid/nodev
// options.
constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV;

// For example 4096 gives "size=4096", the tmpfs size option in bytes.
std::string sizeOption(std::uintmax_t bytes) { return "size=" + std::to_string(bytes); }

}  // namespace

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("cannot read the file-size limit");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    if (::sigaction(SIGXFSZ, &ignore, &savedAction_) != 0) throw std::runtime_error("cannot ignore SIGXFSZ");
    rlimit limit = saved_;
    // Only the soft limit changes, so the destructor can raise it back to the saved value.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // The destructor does not run when a constructor throws, so the signal action is put back here
    // first.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::sigaction(SIGXFSZ, &savedAction_, nullptr);
        throw std::runtime_error("cannot set the file-size limit");
    }
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
}

bool EndedPartWayThroughAWrite(std::uintmax_t bytes, const std::function<void()>& work)
{
    // The limit and default signal apply to the child only, so the test process itself is never
    // killed.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // SIGXFSZ dumps core by default; a zero core limit keeps each expected kill from leaving a
        // core file.
        const rlimit noCore{0, 0};
        const rlimit fileSize{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::signal(SIGXFSZ, SIG_DFL);
        // Exit code 2 means the limits could not be set; it is not a signal, so the result is
        // false.
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(2);
        try {
            // An exception or normal return both end in exit 0, which counts as not ending
            // part-way through.
            work();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    // Retries only on EINTR; any other wait error gives false.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::uintmax_t bytes) : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    // mounted_ stays false when mount fails, for example without the privilege mount needs, and
    // resize and the destructor then do nothing.
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", kFlags, sizeOption(bytes).c_str()) == 0;
}

bool SmallFileSystem::resize(std::uintmax_t bytes)
{
    // MS_REMOUNT changes the size of the existing tmpfs without unmounting it, so its files stay.
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", kFlags | MS_REMOUNT, sizeOption(bytes).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH unmounts even while files inside are still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
