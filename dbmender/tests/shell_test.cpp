// clsShell and the module-level ExecShellProcess: children started from
// Windows-style command lines, their exit codes, programs that cannot start,
// hidden passwords and instance numbers, checked in the real log; the
// runner's ExecToolProcess, which tells a tool that never ran from one that
// succeeded.
#include "shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "log_capture.h"
#include "program_values.h"
#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/process.h"

namespace {

using dbmender::clsShell;
using dbmender_test::LogCapture;

// Quotes the helper's path with winplat's argument quoting so the whole path stays one argument;
// every command below appends the helper's own arguments after one space.
std::string echoTool()
{
    return winplat::quoteArgument(testsupport::toolPath("argv_echo"));
}

// Exact comparison with whole captured texts, not a substring search, so the expected text must
// match a line in full.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ExecShellProcess, ReturnsTheChildsExitCode)
{
    struct Case {
        std::string arguments;
        std::int32_t exitCode;
    };
    LogCapture capture;
    // The helper's "exit N" gives N; "signal S" gives 128 + S, so SIGTERM (15) is expected as 143.
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255},
                          Case{"signal " + std::to_string(SIGTERM), 128 + SIGTERM},
                          Case{"signal " + std::to_string(SIGKILL), 128 + SIGKILL}}) {
        EXPECT_EQ(dbmender::ExecShellProcess(echoTool() + " " + c.arguments), c.exitCode) << c.arguments;
    }
    const std::string all = capture.all();
    // A substring search: the lines for 143 and 137 also begin with this text, so this only proves
    // that non-zero codes are logged; the next check proves a zero code never is.
    EXPECT_NE(all.find("(ExecShellProcess)\tNavratovy kod: 1"), std::string::npos) << all;
    EXPECT_EQ(all.find("Navratovy kod: 0"), std::string::npos) << all;
}

TEST(ExecShellProcess, ProgramThatCannotStartGivesZeroWithATrace)
{
    testsupport::TempFolder folder;
    LogCapture capture;
    // The temp folder is empty, so this path names no program; the spaces in it are why it is
    // quoted.
    const std::string missing = folder.file("no such program");
    EXPECT_EQ(dbmender::ExecShellProcess(winplat::quoteArgument(missing) + " -i x.sql"), 0);
    // An empty command line starts nothing either and also gives 0.
    EXPECT_EQ(dbmender::ExecShellProcess(""), 0);

    // An instance that ran a child before gives that child's code again.
    clsShell shell;
    EXPECT_EQ(shell.ExecShellProcess(echoTool() + " exit 3"), 3);
    EXPECT_EQ(shell.ExecShellProcess(winplat::quoteArgument(missing)), 3);

    const auto lines = capture.lines();
    int notStarted = 0;
    // Each of the three failed starts (missing program, empty line, missing program on the
    // instance) must leave a not-started line at level 2; any zero-code line must be at level 3.
    for (const auto& line : lines) {
        if (line.text.find("(ExecShellProcess)\tNavratovy kod: 0") != std::string::npos) {
            EXPECT_EQ(line.level, 3);
        }
        if (line.text.find("(ExecShellProcess)\tProces nelze spustit: No such file or directory") !=
            std::string::npos) {
            EXPECT_EQ(line.level, 2);
            ++notStarted;
        }
    }
    EXPECT_EQ(notStarted, 3) << capture.all();
}

TEST(ExecToolProcess, AToolThatCannotStartGivesMinusOneAndAQuotedProgramStarts)
{
    // The runner's form tells a tool that never ran from one that succeeded,
    // and takes the program quoted like any argument, quotes in its folder too.
    testsupport::TempFolder folder;
    // The folder name holds double quotes and ends in a backslash, so quoting the tool path has to
    // escape both.
    const std::string quotedFolder = folder.file("tools \"8.0\"\\");
    std::filesystem::create_directories(quotedFolder);
    const std::string tool = quotedFolder + "/argv_echo";
    std::filesystem::copy_file(testsupport::toolPath("argv_echo"), tool);
    struct Case {
        std::string command;
        std::int32_t exitCode;
    };
    // Both a missing program and an empty line give -1, while a tool that ran gives its own code,
    // 0 included, so 0 no longer stands for "never ran".
    for (const Case& c :
         {Case{winplat::quoteArgument(folder.file("no such tool")) + " -b", -1}, Case{"", -1},
          Case{winplat::quoteArgument(tool) + " exit 4", 4}, Case{winplat::quoteArgument(tool) + " exit 0", 0}}) {
        EXPECT_EQ(dbmender::ExecToolProcess(c.command), c.exitCode) << c.command;
    }
}

TEST(ExecShellProcess, ArgumentsReachTheChildByTheWindowsRules)
{
    testsupport::TempFolder folder;
    const std::string output = folder.file("argv.txt");
    // The helper writes its current folder and then each argument it received, one per line, into
    // this file.
    testsupport::ScopedEnv env("ARGV_ECHO_FILE", output);
    const std::string arguments = R"(-S "PC1\INST1" -i "C:\my scripts\patch.sql" a\\\"b "quoted "" inside" trail\\)";
    ASSERT_EQ(dbmender::ExecShellProcess(echoTool() + " " + arguments), 0);

    std::istringstream lines(testsupport::readFile(output));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());  // the child's current folder
    // Worked by the rules: three backslashes before a quote give one backslash and a literal quote
    // (a\"b); "" inside quotes gives one quote; backslashes not followed by a quote stay as they
    // are (trail\\).
    EXPECT_EQ(got, (std::vector<std::string>{"-S", R"(PC1\INST1)", "-i", R"(C:\my scripts\patch.sql)", R"(a\"b)",
                                             R"(quoted " inside)", R"(trail\\)"}));
}

TEST(ExecShellProcess, PasswordsAreHiddenInTheLog)
{
    LogCapture capture;
    {
        clsShell shell;
        shell.setDbPWD("Pa55word");
        // Both copies in "Pa55wordPa55word" are replaced, which is why two #hash# markers appear
        // below.
        shell.ExecShellProcess(echoTool() + " exit 0 -P Pa55word -U sa /pw=Pa55wordPa55word");
    }
    // The module-level call masks the global password; clearing it afterwards keeps later tests
    // from being masked by it.
    dbmender::gstrPWD = "Geheim42";
    dbmender::ExecShellProcess(echoTool() + " exit 0 -P Geheim42");
    dbmender::gstrPWD.clear();

    const std::string all = capture.all();
    EXPECT_EQ(all.find("Pa55word"), std::string::npos) << all;
    EXPECT_EQ(all.find("Geheim42"), std::string::npos) << all;
    // The trailing \" shows that the logged command line is wrapped in double quotes.
    EXPECT_NE(all.find("exit 0 -P #hash# -U sa /pw=#hash##hash#\""), std::string::npos) << all;
    // The logged length is that of the command as passed, before masking.
    const std::size_t length = (echoTool() + " exit 0 -P Geheim42").size();
    EXPECT_TRUE(contains(capture.texts(), "Dbmender[mdlMain](ExecShellProcess)\t\"delka prikazoveho radku je :" +
                                              std::to_string(length) + "\""))
        << all;
}

TEST(ClsShell, InstanceNumbersAndLifeLines)
{
    LogCapture capture;
    // Instances still alive from elsewhere are counted too, so only the difference is checked.
    const std::int32_t live = clsShell::InstanceCount();
    std::int32_t first = 0;
    {
        clsShell a;
        clsShell b;
        first = a.InstanceID();
        EXPECT_EQ(b.InstanceID(), first + 1);
        EXPECT_EQ(clsShell::InstanceCount(), live + 2);
        EXPECT_STREQ(clsShell::ClassName(), "Dbmender.clsShell");
    }
    EXPECT_EQ(clsShell::InstanceCount(), live);
    clsShell c;
    EXPECT_EQ(c.InstanceID(), first + 2);  // serial numbers are never reused

    const auto texts = capture.texts();
    // An instance's log tag carries its serial number, here the first instance's.
    const std::string prefix = "Dbmender[clsShell:" + std::to_string(first) + "]";
    EXPECT_TRUE(contains(texts, prefix + "(Class_Initialize)\t")) << capture.all();
    EXPECT_TRUE(contains(texts, prefix + "(Class_Terminate)\t")) << capture.all();
}

}  // namespace
