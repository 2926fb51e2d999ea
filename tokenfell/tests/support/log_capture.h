// A recording logger set as this program's module logger (the plain classes
// of tokenfell_core log through the logging module linked into the test
// program), for tests that check what the classes log. It leaves the module
// without logger and scopes when it goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/recording_log.h"

namespace tftest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    common::testing::RecordingLog& log() { return log_; }
    // The texts of all lines so far, UTF-8, each without the module prefix
    // ("Tokenfell") and without the "\t(line:n)" suffix:
    // "[clsPKCS11:1](Init)\tPokus o init".
    std::vector<std::string> lines() const;
    // The last part of each line (the message after the scopes), in order:
    // "Pokus o init".
    std::vector<std::string> messages() const;
    bool contains(std::string_view part) const;
    void clear() { log_.lines.clear(); }

private:
    common::testing::RecordingLog log_;
};

}  // namespace tftest
