// What the logger's tests share, on top of the shared test support: a test
// environment that registers the logger server with the regsvr tool into a
// private WINPLAT_ROOT, a fixture with a fresh logger object (created by
// CLSID) and its own log folder, and reading the log back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keyvance/iclog.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/comptr.h"

namespace qxlog_test {

using testsupport::readFile;
using testsupport::TempFolder;

// Registers libqxlog.so once for the whole test program.
class RegisteredLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<testsupport::WinplatRootScope> root_;
};

// A new logger object through CoCreateInstance; fails the test when it cannot.
winplat::ComPtr<_ICLog> createLogger();

// Today's date as the logger names its files ("YYYYMMDD").
std::string today();

std::vector<std::string> readLines(const std::filesystem::path& path);

// The line's fields after the time stamp: level, module, text.
struct LineFields {
    std::string timestamp;
    std::string level;
    std::string module;
    std::string text;
};
LineFields splitLine(const std::string& line);

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The file the logger writes today with `prefix`.
    std::filesystem::path logFile(const std::string& prefix = "") const;
    void setPrefix(const std::u16string& prefix);
    LONG registerModule(const std::u16string& name);
    // WriteLine with a text in UTF-16; returns the HRESULT, the flag in *flag.
    HRESULT writeLine(const std::u16string& text, LONG level, LONG handle, VARIANT_BOOL* flag = nullptr);

    TempFolder folder;
    winplat::ComPtr<_ICLog> logger;
};

}  // namespace qxlog_test
