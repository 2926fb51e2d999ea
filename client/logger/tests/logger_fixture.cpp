#include "logger_fixture.h"

#include <chrono>
#include <ctime>
#include <sstream>

#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"

namespace qxlog_test {

void RegisteredLoggerEnvironment::SetUp()
{
    root_ = std::make_unique<testsupport::WinplatRootScope>();
    ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libqxlog.so")), "") << "regsvr libqxlog.so";
}

void RegisteredLoggerEnvironment::TearDown()
{
    CoFreeUnusedLibraries();
    root_.reset();
}

winplat::ComPtr<_ICLog> createLogger()
{
    winplat::ComPtr<_ICLog> logger;
    EXPECT_EQ(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid()), S_OK);
    return logger;
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[9];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

LineFields splitLine(const std::string& line)
{
    LineFields fields;
    std::string* parts[] = {&fields.timestamp, &fields.level, &fields.module};
    std::size_t start = 0;
    for (std::string* part : parts) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            return fields;
        *part = line.substr(start, tab - start);
        start = tab + 1;
    }
    fields.text = line.substr(start);
    return fields;
}

void LoggerTest::SetUp()
{
    logger = createLogger();
    ASSERT_TRUE(logger);
    const winplat::BStr path(std::filesystem::path(folder.path()).u16string());
    ASSERT_EQ(logger->SetDirectory(path.get()), S_OK);
}

std::filesystem::path LoggerTest::logFile(const std::string& prefix) const
{
    return folder.path() / (prefix + today() + ".log");
}

void LoggerTest::setPrefix(const std::u16string& prefix)
{
    winplat::BStr text(prefix);
    BSTR raw = text.get();
    ASSERT_EQ(logger->SetFilePrefix(&raw), S_OK);
}

LONG LoggerTest::registerModule(const std::u16string& name)
{
    LONG handle = 0;
    const winplat::BStr text(name);
    EXPECT_EQ(logger->RegisterModule(text.get(), &handle), S_OK);
    return handle;
}

HRESULT LoggerTest::writeLine(const std::u16string& text, LONG level, LONG handle, VARIANT_BOOL* flag)
{
    const winplat::BStr line(text);
    return logger->WriteLine(line.get(), level, handle, flag);
}

}  // namespace qxlog_test
