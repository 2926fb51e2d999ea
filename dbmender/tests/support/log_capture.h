// LogCapture: the real logger object (libqxlog.so, registered once per test
// program into a private WINPLAT_ROOT) writing into a folder of its own and
// attached to the program's logging facade for the life of the capture, with
// its lines read back.
#pragma once

#include <string>
#include <vector>

#include "keyvance/iclog.h"
#include "testsupport/temp_folder.h"
#include "winplat/comptr.h"

namespace dbmender_test {

struct LogLine {
    int level = -1;
    std::string text;  // what the program wrote: module, tag, TAB, message
};

class LogCapture {
public:
    // Attaches a new logger with InitLog(logger, "Dbmender").
    LogCapture();
    // Detaches it again with InitLog(none, "").
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A new logger object writing into this capture's folder (not attached).
    winplat::ComPtr<_ICLog> newLogger() const;
    // Every line written so far into this capture's folder.
    std::vector<LogLine> lines() const;
    // The texts of the lines, for matching.
    std::vector<std::string> texts() const;
    // The whole log as it stands, for failure messages and searching.
    std::string all() const;

private:
    testsupport::TempFolder folder_;
};

}  // namespace dbmender_test
