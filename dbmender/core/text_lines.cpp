#include "text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "file_utilities.h"
#include "program_error.h"

namespace dbmender {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

[[noreturn]] void fail(int error) { throw FileAccessError(std::error_code(error, std::generic_category())); }

// A regular file opened for reading; throws when it is anything else, a
// link too: a script or log is never read from where a link points.
winplat::UniqueFd openRegularFile(const std::string& path)
{
    winplat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(errno);
    if (!S_ISREG(info.st_mode)) fail(EACCES);
    return fd;
}

// Up to `size` bytes into `into`; 0 at the end of the file, throws on failure.
std::size_t readSome(int fd, char* into, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno);
        return static_cast<std::size_t>(got);
    }
}

}  // namespace

LineReader::LineReader(const std::string& path) : fd_(openRegularFile(path)) {}

LineReader LineReader::ofText(std::string text)
{
    LineReader reader;
    reader.buffer_ = std::move(text);
    return reader;
}

bool LineReader::fill()
{
    pos_ = 0;
    if (!fd_) {
        buffer_.clear();
        return false;
    }
    buffer_.resize(kReadChunk);
    buffer_.resize(readSome(fd_.get(), buffer_.data(), buffer_.size()));
    return !buffer_.empty();
}

std::string ReadRegularFile(const std::string& path)
{
    const winplat::UniqueFd fd = openRegularFile(path);
    std::string text;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        text.reserve(static_cast<std::size_t>(info.st_size));
    for (std::size_t filled = text.size();;) {
        text.resize(filled + kReadChunk);
        const std::size_t got = readSome(fd.get(), text.data() + filled, kReadChunk);
        filled += got;
        text.resize(filled);
        if (got == 0) return text;
    }
}

bool LineReader::next(std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == buffer_.size() && !fill()) return any;
        if (skipLf_) {
            skipLf_ = false;
            if (buffer_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        const std::size_t end = buffer_.find_first_of("\r\n", pos_);
        if (end == std::string::npos) {
            line.append(buffer_, pos_);
            pos_ = buffer_.size();
            any = true;
            continue;
        }
        line.append(buffer_, pos_, end - pos_);
        skipLf_ = buffer_[end] == '\r';
        pos_ = end + 1;
        return true;
    }
}

}  // namespace dbmender
