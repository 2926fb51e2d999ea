// Several processes, each with several modules on its own logger object,
// append to one file at once: every line arrives whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "logger_fixture.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"

namespace qxlog_test {
namespace {

constexpr int kProcesses = 3;  // the test process and two children
constexpr int kModules = 3;
constexpr int kLinesPerModule = 2000;

// Writes kLinesPerModule lines for each of kModules modules, interleaved.
void writeLines(_ICLog& logger, int process)
{
    LONG handles[kModules];
    for (int m = 0; m < kModules; ++m) {
        const winplat::BStr name(u"Module" + std::u16string(1, static_cast<char16_t>(u'A' + m)));
        logger.RegisterModule(name.get(), &handles[m]);
    }
    // A long payload makes a torn write more likely to show.
    const std::u16string payload(300, u'x');
    for (int i = 0; i < kLinesPerModule; ++i) {
        for (int m = 0; m < kModules; ++m) {
            const std::string head = "p" + std::to_string(process) + " n" + std::to_string(i) + " ";
            const winplat::BStr text(std::u16string(head.begin(), head.end()) + payload + u" end");
            logger.WriteLine(text.get(), 3, handles[m], nullptr);
        }
    }
}

TEST_F(LoggerTest, ProcessesAndModulesWritingAtOnceNeverBreakALine)
{
    std::vector<pid_t> children;
    for (int process = 1; process < kProcesses; ++process) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes through a logger object of its own, and exits
            // without running the parent's clean-up.
            winplat::ComPtr<_ICLog> own;
            const winplat::BStr path(folder.path().u16string());
            if (CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, own.putVoid()) != S_OK ||
                own->SetDirectory(path.get()) != S_OK)
                _exit(1);
            writeLines(*own.get(), process);
            _exit(0);
        }
        children.push_back(child);
    }
    writeLines(*logger.get(), 0);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::regex whole("[0-9-]{10} [0-9:.]{12}\t3\tModule[ABC]\tp[0-9] n[0-9]+ x{300} end");
    std::map<std::string, int> perProcessModule;
    const auto lines = readLines(logFile());
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 120);
        const LineFields fields = splitLine(line);
        ++perProcessModule[fields.text.substr(0, 2) + fields.module];
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kModules * kLinesPerModule));
    EXPECT_EQ(perProcessModule.size(), static_cast<std::size_t>(kProcesses * kModules));
    for (const auto& [key, count] : perProcessModule)
        EXPECT_EQ(count, kLinesPerModule) << key;
}

}  // namespace
}  // namespace qxlog_test
