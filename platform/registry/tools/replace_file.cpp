#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace winplat::regtool {

namespace {

[[noreturn]] void failWith(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The new file until it takes its name: closed, and removed unless it did.
class NewFile {
public:
    NewFile(const std::string& folder, const std::string& name, mode_t mode)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = folder + "." + name + "." + std::to_string(random()) + ".tmp";
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
            if (fd_ < 0 && errno != EEXIST)
                failWith(errno, "cannot create a file in the folder of " + folder + name);
        }
        if (fd_ < 0)
            failWith(EEXIST, "cannot find an unused file name beside " + folder + name);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }

    void write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failWith(n < 0 ? errno : EIO, "cannot write");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void renameTo(const std::string& target)
    {
        if (::fsync(fd_) != 0)
            failWith(errno, "cannot write");
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0)
            failWith(errno, "cannot write");
        if (::rename(path_.c_str(), target.c_str()) != 0)
            failWith(errno, "cannot replace the file");
        renamed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace

void replaceFile(const std::string& path, std::string_view bytes)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    struct stat existing {};
    const bool replacing = ::lstat(path.c_str(), &existing) == 0;
    const mode_t mode = replacing ? existing.st_mode & 0777 : 0666;
    NewFile file(folder, name, mode);
    if (replacing && ::fchmod(file.fd(), mode) != 0)
        failWith(errno, "cannot set the permissions");
    file.write(bytes);
    file.renameTo(path);
}

}  // namespace winplat::regtool
