#include "winplat/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes, mode_t mode) noexcept
{
    try {
        bool exists = false;
        struct stat entry {};
        if (const std::error_code refused = inspectEntry(path, exists, entry)) return refused;
        // A new file gets `mode` less the umask, as open() gives it; a
        // replaced one keeps its own rights.
        const mode_t newMode = exists ? (entry.st_mode & 0777) : mode;
        std::random_device seed;
        std::mt19937_64 names(seed());
        UniqueFd fd;
        std::filesystem::path scratch;
        for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
            scratch = path;
            scratch += ".new-" + std::to_string(names() % 1000000000000ULL);
            fd.reset(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            newMode));
            if (!fd && errno != EEXIST) return lastError();
        }
        if (!fd) return std::make_error_code(std::errc::file_exists);
        std::error_code failure;
        if (!writeAll(fd.get(), bytes) || (exists && ::fchmod(fd.get(), newMode) != 0) || ::fsync(fd.get()) != 0)
            failure = lastError();
        fd.reset();
        if (!failure && ::rename(scratch.c_str(), path.c_str()) != 0) failure = lastError();
        if (failure) ::unlink(scratch.c_str());
        return failure;
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace winplat
