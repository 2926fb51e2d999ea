/*
 * A gtest global environment registers the libqxlog.so logger server once, inside a winplat root
 * scope, for the whole test program. Each LogCapture creates a logger that writes into its own
 * temp folder and attaches it to the program's log facade until the capture is destroyed. Reading
 * back concatenates every file in that folder and splits each line at its tabs into a level and a
 * text. Because the destructor calls InitLog with no logger, a capture that ends inside another
 * also stops the outer one's logging.
 */
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "log_facade.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace dbmender_test {

namespace {

// Registers the logger server once for the whole test program.
class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = std::make_unique<testsupport::WinplatRootScope>();
        ASSERT_EQ(testsupport::registerServerInProcess(testsupport::libraryPath("libqxlog.so")), "");
    }
    void TearDown() override
    {
        // Detaches any logger before the server's library is freed and the root scope is dropped.
        dbmender::InitLog(nullptr, "");
        CoFreeUnusedLibraries();
        root_.reset();
    }

private:
    std::unique_ptr<testsupport::WinplatRootScope> root_;
};

[[maybe_unused]] ::testing::Environment* const loggerEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

}  // namespace

LogCapture::LogCapture() { dbmender::InitLog(newLogger(), "Dbmender"); }

LogCapture::~LogCapture() { dbmender::InitLog(nullptr, ""); }

winplat::ComPtr<_ICLog> LogCapture::newLogger() const
{
    winplat::ComPtr<_ICLog> logger;
    EXPECT_EQ(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid()), S_OK);
    if (logger) {
        // The directory is passed as a UTF-16 BSTR converted from the folder's UTF-8 path.
        const winplat::BStr path(winplat::utf8ToUtf16(folder_.path().string()));
        EXPECT_EQ(logger->SetDirectory(path.get()), S_OK);
    }
    return logger;
}

std::string LogCapture::all() const
{
    std::string text;
    // Files are appended in directory order, so all() is meant for searching, not for ordering
    // across files.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        text += testsupport::readFile(entry.path());
    return text;
}

std::vector<LogLine> LogCapture::lines() const
{
    // Each line: time stamp, level, the registered module, then the text.
    std::vector<LogLine> result;
    std::istringstream in(all());
    for (std::string line; std::getline(in, line);) {
        const std::size_t levelAt = line.find('\t');
        const std::size_t moduleAt = levelAt == std::string::npos ? levelAt : line.find('\t', levelAt + 1);
        const std::size_t textAt = moduleAt == std::string::npos ? moduleAt : line.find('\t', moduleAt + 1);
        if (textAt == std::string::npos)
            continue;
        // For "T\t2\tM\tmsg" the level is 2 and the text is "msg"; a line with fewer than three
        // tabs is skipped.
        result.push_back(LogLine{std::stoi(line.substr(levelAt + 1, moduleAt - levelAt - 1)), line.substr(textAt + 1)});
    }
    return result;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> result;
    for (const LogLine& line : lines())
        result.push_back(line.text);
    return result;
}

}  // namespace dbmender_test
