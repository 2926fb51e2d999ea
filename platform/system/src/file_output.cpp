#include "winplat/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace winplat {

namespace {

std::error_code lastError() noexcept { return {errno, std::generic_category()}; }

bool writeAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Looks at the entry at `path` without following a link: no error for a
// regular file (`exists` true) or for nothing there (`exists` false).
std::error_code inspectEntry(const std::filesystem::path& path, bool& exists, struct stat& entry) noexcept
{
    exists = false;
    if (::lstat(path.c_str(), &entry) == 0) {
        exists = true;
        if (S_ISLNK(entry.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        if (!S_ISREG(entry.st_mode)) return std::make_error_code(std::errc::permission_denied);
        return {};
    }
    if (errno == ENOENT) return {};
    return lastError();
}

}  // namespace

UniqueFd OpenFileForOutput(const std::filesystem::path& path, OutputStart start, mode_t mode,
                           std::error_code& error) noexcept
{
    error.clear();
    bool exists = false;
    struct stat entry {};
    if ((error = inspectEntry(path, exists, entry))) return {};
    // O_NONBLOCK keeps a pipe swapped in after the check from blocking the
    // open; the handle's own type is checked below and the flag dropped.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (start == OutputStart::append ? O_APPEND : 0);
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (!fd) {
        error = lastError();
        return {};
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        error = lastError();
        return {};
    }
    if (!S_ISREG(opened.st_mode)) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (start == OutputStart::truncate && ::ftruncate(fd.get(), 0) != 0)) {
        error = lastError();
        return {};
    }
    return fd;
}

namespace {

// The process's umask, read without setting it: umask() can only be read by
// changing it, which would give a file another thread makes meanwhile the
// wrong rights.
mode_t processUmask()
{
    try {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    } catch (const std::exception&) {
        // Unreadable: the strictest answer below.
    }
    return 077;
}

constexpr std::string_view kSuffixChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 8;

std::string randomSuffix()
{
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixChars.size() - 1);
    std::string suffix(kSuffixLength, '\0');
    for (char& c : suffix) c = kSuffixChars[pick(source)];
    return suffix;
}

// The part of `stem` that a scratch name has room for: the name, with its
// dot and random part, within a file name's NAME_MAX bytes. The stem names
// the file it serves for whoever finds it; a cut one still does.
std::string_view fittingStem(std::string_view stem) noexcept
{
    constexpr std::size_t kRoom = NAME_MAX - 1 - kSuffixLength;
    if (stem.size() <= kRoom) return stem;
    std::size_t end = kRoom;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;  // not inside a character
    return stem.substr(0, end);
}

}  // namespace

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The folder of a path as given ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool SameFileEntry(const std::filesystem::path& a, const std::filesystem::path& b) noexcept
{
    try {
        const std::optional<Identity> fileA = identityOf(a);
        const std::optional<Identity> fileB = identityOf(b);
        if (fileA && fileB) return fileA == fileB;
        const std::optional<Identity> folderA = identityOf(folderOf(a));
        return folderA && folderA == identityOf(folderOf(b)) && a.filename() == b.filename();
    } catch (...) {
        return true;  // out of memory: taking it for the guarded file is the safe answer
    }
}

ScratchFile::ScratchFile(const std::filesystem::path& folder, std::string_view stem, mode_t mode)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path_ = folder / (std::string(fittingStem(stem)) + "." + randomSuffix());
        // O_EXCL: only a name where nothing stands, not even a link. Only
        // the owner may open it until it has its rights.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = lastError();
        return;
    }
    struct stat info {};
    if (::fchmod(fd_, mode & ~processUmask() & 0777) != 0 || ::fstat(fd_, &info) != 0) {
        error_ = lastError();
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
        return;
    }
    device_ = static_cast<std::uint64_t>(info.st_dev);
    inode_ = static_cast<std::uint64_t>(info.st_ino);
}

bool ScratchFile::isNameOf(std::string_view name, std::string_view stem) noexcept
{
    const std::string_view used = fittingStem(stem);
    if (name.size() != used.size() + 1 + kSuffixLength || !name.starts_with(used) || name[used.size()] != '.')
        return false;
    return name.substr(used.size() + 1).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

ScratchFile::~ScratchFile()
{
    if (fd_ < 0) return;
    if (intact()) ::unlink(path_.c_str());
    ::close(fd_);
}

bool ScratchFile::takeRightsOf(const struct stat& original)
{
    mode_t rights = original.st_mode & 0777;
    struct stat mine {};
    if (::fstat(fd_, &mine) != 0) return false;
    if (mine.st_gid != original.st_gid && ::fchown(fd_, static_cast<uid_t>(-1), original.st_gid) != 0)
        rights &= ~static_cast<mode_t>(070);
    return ::fchmod(fd_, rights) == 0;
}

bool ScratchFile::write(const char* data, std::size_t size)
{
    return writeAll(fd_, std::string_view(data, size));
}

bool ScratchFile::intact() const
{
    struct stat info {};
    return fd_ >= 0 && ::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == device_ && static_cast<std::uint64_t>(info.st_ino) == inode_;
}

bool ScratchFile::renameTo(const std::filesystem::path& target)
{
    if (!intact()) {
        errno = EEXIST;
        return false;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes, mode_t mode) noexcept
{
    try {
        bool exists = false;
        struct stat entry {};
        if (const std::error_code refused = inspectEntry(path, exists, entry)) return refused;
        // A replaced file's rights, given before the data and never wider
        // on the way: what another account may not read there, it may not
        // open here either.
        ScratchFile file(path.parent_path().empty() ? "." : path.parent_path(), path.filename().string(),
                         exists ? 0600 : mode);
        if (!file) return file.error();
        if ((exists && !file.takeRightsOf(entry)) || !file.write(bytes.data(), bytes.size()) ||
            ::fsync(file.fd()) != 0 || !file.renameTo(path))
            return lastError();
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

NewFile::NewFile(const std::filesystem::path& path, mode_t mode) : path_(path)
{
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
        device_ = static_cast<std::uint64_t>(info.st_dev);
        inode_ = static_cast<std::uint64_t>(info.st_ino);
        return;
    }
    error_ = lastError();
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
}

NewFile::~NewFile()
{
    if (fd_ < 0) return;
    struct stat info {};
    if (!kept_ && ::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_dev) == device_ && static_cast<std::uint64_t>(info.st_ino) == inode_)
        ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace winplat
