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

}  // namespace

LineReader::LineReader(const std::string& path)
{
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd_) fail(errno);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) fail(errno);
    if (!S_ISREG(info.st_mode)) fail(EACCES);
}

bool LineReader::fill()
{
    buffer_.resize(kReadChunk);
    pos_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno);
        buffer_.resize(static_cast<std::size_t>(got));
        return got > 0;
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
