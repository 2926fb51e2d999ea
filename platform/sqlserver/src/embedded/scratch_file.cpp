#include "embedded/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 100;

std::string randomSuffix()
{
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string suffix(8, '\0');
    for (char& c : suffix)
        c = kChars[pick(source)];
    return suffix;
}

}  // namespace

ScratchFile::ScratchFile(const fs::path& folder, std::string_view stem, mode_t mode)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path_ = folder / (std::string(stem) + "." + randomSuffix());
        // O_EXCL: only a name where nothing stands, not even a link.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        error_ = std::error_code(errno, std::generic_category());
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        error_ = std::error_code(errno, std::generic_category());
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
        return;
    }
    made_ = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

ScratchFile::~ScratchFile()
{
    if (fd_ < 0)
        return;
    if (intact())
        ::unlink(path_.c_str());
    ::close(fd_);
}

bool ScratchFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ScratchFile::intact() const { return fd_ >= 0 && regularFileIdentity(path_) == made_; }

bool ScratchFile::renameTo(const fs::path& target)
{
    if (!intact() || ::rename(path_.c_str(), target.c_str()) != 0)
        return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

}  // namespace winplat::embedded
