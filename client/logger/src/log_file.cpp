#include "log_file.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "winplat/file_output.h"

namespace qxlog {

void LogFile::setFolder(std::filesystem::path folder)
{
    close();
    folder_ = std::move(folder);
}

void LogFile::setPrefix(std::string prefix)
{
    close();
    prefix_ = std::move(prefix);
}

std::filesystem::path LogFile::pathFor(std::string_view date) const
{
    std::string name = prefix_;
    name.append(date).append(".log");
    return folder_ / name;
}

bool LogFile::open(std::string_view date)
{
    close();
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    // Never through a link planted at the log's name, never into a pipe.
    std::error_code refused;
    fd_ = winplat::OpenFileForOutput(pathFor(date), winplat::OutputStart::append, 0640, refused);
    if (!fd_)
        return false;
    openDate_ = date;
    return true;
}

void LogFile::close() noexcept
{
    fd_.reset();
    openDate_.clear();
}

bool LogFile::append(std::string_view line, std::string_view date)
{
    if ((!fd_ || date != openDate_) && !open(date))
        return false;
    const char* next = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_.get(), next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            close();
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace qxlog
