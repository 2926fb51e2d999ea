// Text files read line by line, as the patch program reads every script and
// log: a line ends at CR LF, at LF or at a lone CR, and a last line without
// an end still counts. One reader for all of them, so that the script
// runner, the tag count, the version line and ReadFromFile always agree on
// where a line ends.
#pragma once

#include <sys/types.h>

#include <string>

#include "winplat/unique_fd.h"

namespace dbmender {

class LineReader {
public:
    // Opens the file; a ProgramError (FileAccessError) when it cannot be
    // opened or is not a regular file (a pipe or device could block for
    // ever, a link could point anywhere).
    explicit LineReader(const std::string& path);

    // The lines of a text already read (and decoded).
    static LineReader ofText(std::string text);

    // The next line without its end; false at the end of the file. A read
    // that fails throws a ProgramError: a failure never reads as the end.
    bool next(std::string& line);

private:
    LineReader() = default;
    bool fill();

    winplat::UniqueFd fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool skipLf_ = false;  // the last line ended at a CR: a LF right after it belongs to that end
};

// The whole content of a regular file, opened and checked as LineReader
// opens its file; a read that fails throws a ProgramError.
std::string ReadRegularFile(const std::string& path);

}  // namespace dbmender
