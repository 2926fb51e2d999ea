#include "testsupport/write_failures.h"

#include <sys/mount.h>

#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV;

std::string sizeOption(std::uintmax_t bytes) { return "size=" + std::to_string(bytes); }

}  // namespace

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("cannot read the file-size limit");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &savedAction_) != 0) throw std::runtime_error("cannot ignore SIGXFSZ");
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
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

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::uintmax_t bytes) : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", kFlags, sizeOption(bytes).c_str()) == 0;
}

bool SmallFileSystem::resize(std::uintmax_t bytes)
{
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", kFlags | MS_REMOUNT, sizeOption(bytes).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
