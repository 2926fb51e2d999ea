// LogFile: the file the logger appends to, "<folder>/<prefix><YYYYMMDD>.log".
// Every line goes out with one write() on a descriptor opened with O_APPEND,
// so lines of several loggers and processes sharing the file never mix. A
// new date, folder or prefix switches to the matching file with the next line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "winplat/unique_fd.h"

namespace qxlog {

class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Where the next line goes; a missing folder is created when the file is opened.
    void setFolder(std::filesystem::path folder);
    void setPrefix(std::string prefix);
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // The file of a date ("YYYYMMDD").
    std::filesystem::path pathFor(std::string_view date) const;

    // Appends one complete line (with its '\n') to the file of `date`,
    // opening the file first when needed. False when the file cannot be
    // opened or written; the next line tries again.
    bool append(std::string_view line, std::string_view date);

private:
    bool open(std::string_view date);
    void close() noexcept;

    std::filesystem::path folder_ = ".";
    std::string prefix_;
    winplat::UniqueFd fd_;
    std::string openDate_;
};

}  // namespace qxlog
