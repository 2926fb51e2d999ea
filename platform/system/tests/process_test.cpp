// Command-line splitting and quoting by the Windows rules, and children run
// without a shell: arguments as the rules split them, exit codes, signals,
// programs that cannot start, variables for the child alone, captured output.
#include "winplat/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string_view line;
    Args expected;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsByTheWindowsRules)
{
    EXPECT_EQ(winplat::splitCommandLine(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t  ", {}},
        SplitCase{"Plain", "p a b  c", {"p", "a", "b", "c"}},
        SplitCase{"Tabs", "\tp\ta\t\tb\t", {"p", "a", "b"}},
        SplitCase{"QuotedArgument", R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
        SplitCase{"QuotesJoinParts", R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
        SplitCase{"OddBackslashesEscapeQuote", R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        SplitCase{"EvenBackslashesThenQuote", R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        SplitCase{"DoubledQuoteInsideQuotes", R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
        SplitCase{"EmptyArgument", R"(p "" x)", {"p", "", "x"}},
        SplitCase{"UnterminatedQuote", R"(p "open end)", {"p", "open end"}},
        SplitCase{"TrailingBackslashes", R"(p a\\ b\)", {"p", R"(a\\)", R"(b\)"}},
        SplitCase{"QuotedProgramWithBlanks", R"("/opt/my tools/x" -i "in put.sql")",
                  {"/opt/my tools/x", "-i", "in put.sql"}},
        SplitCase{"ProgramBackslashIsPlain", R"("C:\dir\" next)", {R"(C:\dir\)", "next"}},
        SplitCase{"SwitchWithQuotedValue", R"(osql -S "PC1\INST1" -P "pa ss\"word")",
                  {"osql", "-S", R"(PC1\INST1)", "-P", R"(pa ss"word)"}},
        SplitCase{"EndsAtNul", std::string_view("p a\0b c", 7), {"p", "a"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(QuoteArgumentTest, QuotedArgumentsSplitBackUnchanged)
{
    const Args argv{"/bin/prog with blank", "", "plain", "two words", "tab\there", "quote\"inside",
                    "\"", "\\", "trailing\\", "trail blank\\", "a\\\\\"b", "\\\\server\\share", "\"\"",
                    "new\nline", "ende \\\\\\"};
    const std::string line = winplat::buildCommandLine(argv);
    EXPECT_EQ(winplat::splitCommandLine(line), argv) << line;
    EXPECT_EQ(winplat::quoteArgument("plain"), "plain");
    EXPECT_EQ(winplat::quoteArgument(""), "\"\"");
    EXPECT_EQ(winplat::quoteArgument("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(winplat::buildCommandLine({"pro\"gram"}), "");
    EXPECT_EQ(winplat::buildCommandLine({}), "");
}

TEST(SplitArgumentsTest, TheProgramIsSplitLikeEveryOtherArgument)
{
    struct Case {
        std::string_view line;
        Args expected;
    };
    for (const Case& c : {Case{R"("/opt/a\"b/osql" -dcvd)", {R"(/opt/a"b/osql)", "-dcvd"}},
                          Case{R"("/opt/dir\\" next)", {R"(/opt/dir\)", "next"}},
                          Case{R"(  plain "two words" "")", {"plain", "two words", ""}}, Case{" \t ", {}}}) {
        EXPECT_EQ(winplat::splitArguments(c.line), c.expected) << c.line;
    }
    // A program quoted as an argument comes back whole.
    const Args argv{"/tmp/odd \"quoted\\\" folder\\osql", "-i", "in put"};
    std::string line;
    for (const std::string& argument : argv) line += winplat::quoteArgument(argument) + " ";
    EXPECT_EQ(winplat::splitArguments(line), argv) << line;
}

// Runs argv_echo and reads what it wrote: its current folder, then its
// arguments.
class ChildProcessTest : public ::testing::Test {
protected:
    std::string echo() const { return testsupport::toolPath("argv_echo"); }

    Args echoed() const
    {
        std::istringstream lines(testsupport::readFile(output_));
        Args result;
        for (std::string line; std::getline(lines, line);) result.push_back(line);
        return result;
    }

    testsupport::TempFolder folder_;
    std::string output_ = folder_.file("argv.txt");
    testsupport::ScopedEnv env_{"ARGV_ECHO_FILE", output_};
};

TEST_F(ChildProcessTest, ArgumentsReachTheChildAsTheRulesSplitThem)
{
    const std::string line = winplat::quoteArgument(echo()) +
                             R"( /SP=C:\sp.exe "with blank" a\\\"b "C:\Program Files\\" ""  x"y z"w )" +
                             R"(/DataSource="PC1\INST1")";
    const winplat::ChildExit result = winplat::runAndWait(line);
    ASSERT_TRUE(result.started) << result.startError.message();
    EXPECT_EQ(result.exitCode, 0);

    Args expected = winplat::splitCommandLine(line);
    expected.erase(expected.begin());
    const Args expectedArgs{R"(/SP=C:\sp.exe)", "with blank", R"(a\"b)", R"(C:\Program Files\)", "", "xy zw",
                            R"(/DataSource=PC1\INST1)"};
    EXPECT_EQ(expected, expectedArgs);
    Args got = echoed();
    ASSERT_FALSE(got.empty());
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(got.front(), cwd);  // the current folder is inherited
    got.erase(got.begin());
    EXPECT_EQ(got, expectedArgs);
}

TEST_F(ChildProcessTest, ExitCodesAndSignals)
{
    struct Case {
        Args args;
        int exitCode;
        int signal;
    };
    for (const Case& c : {Case{{"exit", "0"}, 0, 0}, Case{{"exit", "3"}, 3, 0},
                          Case{{"signal", std::to_string(SIGTERM)}, 128 + SIGTERM, SIGTERM},
                          Case{{"signal", std::to_string(SIGKILL)}, 128 + SIGKILL, SIGKILL}}) {
        Args argv{echo()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const winplat::ChildExit result = winplat::runAndWait(argv);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.signal, c.signal);
    }
}

TEST_F(ChildProcessTest, ProgramsThatCannotStartAreReportedAsSuch)
{
    const std::string notExecutable = folder_.file("data file");
    testsupport::writeFile(notExecutable, "just text");
    struct Case {
        std::string line;
        std::errc error;
    };
    for (const Case& c : {Case{folder_.file("missing") + " a", std::errc::no_such_file_or_directory},
                          Case{"no-such-program-anywhere-xyz", std::errc::no_such_file_or_directory},
                          Case{winplat::quoteArgument(notExecutable), std::errc::permission_denied},
                          Case{"", std::errc::no_such_file_or_directory},
                          Case{"   ", std::errc::no_such_file_or_directory}}) {
        const winplat::ChildExit result = winplat::runAndWait(c.line);
        EXPECT_FALSE(result.started) << c.line;
        EXPECT_EQ(result.startError, std::make_error_condition(c.error)) << c.line;
    }
    EXPECT_EQ(winplat::runAndWait(Args{echo(), std::string("a\0b", 3)}).startError,
              std::make_error_condition(std::errc::invalid_argument));
}

TEST_F(ChildProcessTest, ExtraVariablesReachTheChildOnly)
{
    // The child writes where its own ARGV_ECHO_FILE says: the extra value
    // replaces the inherited one there, and this process keeps its own.
    const std::string elsewhere = folder_.file("elsewhere.txt");
    const winplat::ChildExit result =
        winplat::runAndWait(winplat::quoteArgument(echo()) + " one", {{"ARGV_ECHO_FILE", elsewhere}});
    ASSERT_TRUE(result.started) << result.startError.message();
    EXPECT_NE(testsupport::readFile(elsewhere).find("one"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(output_));
    EXPECT_EQ(std::string(std::getenv("ARGV_ECHO_FILE")), output_);

    for (const winplat::ChildEnvironment& bad :
         {winplat::ChildEnvironment{{"", "x"}}, winplat::ChildEnvironment{{"A=B", "x"}},
          winplat::ChildEnvironment{{std::string("A\0B", 3), "x"}},
          winplat::ChildEnvironment{{"A", std::string("x\0y", 3)}}}) {
        EXPECT_EQ(winplat::runAndWait(Args{echo()}, bad).startError,
                  std::make_error_condition(std::errc::invalid_argument));
    }
}

TEST_F(ChildProcessTest, CapturedOutputIsCutAtTheLimitWithoutBlockingTheChild)
{
    // 200 KB on standard output, more than a pipe holds, while only 8 bytes
    // are kept; standard input is empty, so cat ends at once.
    const winplat::ChildOutput child = winplat::runAndCapture(
        {"/bin/sh", "-c", "cat; printf 'warning\\n' >&2; printf 'state=on'; head -c 200000 /dev/zero; exit 3"}, 8);
    ASSERT_TRUE(child.exit.started) << child.exit.startError.message();
    EXPECT_EQ(child.exit.exitCode, 3);
    EXPECT_EQ(child.out, "state=on");
    EXPECT_EQ(child.err, "warning\n");

    const winplat::ChildOutput missing = winplat::runAndCapture({folder_.file("missing")});
    EXPECT_FALSE(missing.exit.started);
    EXPECT_EQ(missing.exit.startError, std::make_error_condition(std::errc::no_such_file_or_directory));
}

TEST_F(ChildProcessTest, CaptureHandsOverInputAndEnvironment)
{
    // 1 MB of input, more than a pipe holds, reaches a child that reads it
    // only after writing as much output, which comes back whole.
    const std::string input(1 << 20, 'i');
    winplat::CaptureOptions options;
    options.input = input;
    options.extra = {{"CAPTURE_MARK", "m1"}};
    options.limit = std::size_t(4) << 20;
    const winplat::ChildOutput child = winplat::runAndCapture(
        {"/bin/sh", "-c", "head -c 1048576 /dev/zero; printf \"$CAPTURE_MARK\" >&2; wc -c"}, options);
    ASSERT_TRUE(child.exit.started) << child.exit.startError.message();
    EXPECT_EQ(child.exit.exitCode, 0);
    EXPECT_EQ(child.out.size(), (std::size_t(1) << 20) + std::string("1048576\n").size());
    EXPECT_TRUE(child.out.ends_with("1048576\n"));
    EXPECT_EQ(child.err, "m1");
}

TEST_F(ChildProcessTest, HugeCommandLines)
{
    // A long argument arrives whole; one beyond the system's limit for a
    // single argument is refused at the start, not cut.
    const std::string longArgument(100000, 'x');
    winplat::ChildExit result = winplat::runAndWait(winplat::quoteArgument(echo()) + " " + longArgument);
    ASSERT_TRUE(result.started);
    const Args got = echoed();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], longArgument);

    result = winplat::runAndWait(winplat::quoteArgument(echo()) + " " + std::string(1 << 20, 'y'));
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError, std::make_error_condition(std::errc::argument_list_too_long));
}

}  // namespace

namespace {

TEST(ChildLifetimeTest, AChildStartsWithDefaultSignals)
{
    // What this process ignores or blocks is not handed on.
    struct sigaction ignore {};
    struct sigaction previousTerm {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previousTerm);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    const winplat::ChildExit term = winplat::runAndWait({"/bin/sh", "-c", "kill -TERM $$; sleep 5"});
    const winplat::ChildExit usr1 = winplat::runAndWait({"/bin/sh", "-c", "kill -USR1 $$; sleep 5"});
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    EXPECT_EQ(term.signal, SIGTERM);
    EXPECT_EQ(usr1.signal, SIGUSR1);
}

// A shell command that writes the number of the process `what` names to
// `pidFile` whole (a new file renamed onto the name).
std::string writePid(const std::string& what, const std::string& pidFile)
{
    return "echo " + what + " > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" + pidFile + "'";
}

TEST(ChildLifetimeTest, AChildEndsWhenItsParentIsKilled)
{
    // A parent process of the test's own starts a long child and is then
    // killed outright: the child must not stay behind.
    testsupport::TempFolder folder;
    const std::string pidFile = folder.file("child.pid");
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        winplat::runAndWait({"/bin/sh", "-c", writePid("$$", pidFile) + " && exec sleep 60"});
        ::_exit(0);
    }
    const pid_t child = testsupport::pidFromFile(pidFile);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testsupport::processEndsSoon(child));
}

// A child started in a group of its own takes what it started along when
// it ends with its parent: the parent killed outright (no code of it runs)
// or ended by SIGTERM.
TEST(ChildLifetimeTest, AGroupEndsWholeWhenItsParentEnds)
{
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        testsupport::TempFolder folder;
        const std::string pidFile = folder.file("grandchild.pid");
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            winplat::runGroupAndWait({"/bin/sh", "-c", "sleep 60 & " + writePid("$!", pidFile) + "; wait"});
            ::_exit(0);
        }
        const pid_t grandchild = testsupport::pidFromFile(pidFile);
        ::kill(parent, signal);
        int status = 0;
        ::waitpid(parent, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(testsupport::processEndsSoon(grandchild));
    }
}

// The group ends when its child does: a helper left running is gone with
// it, and the child's own outcome comes back as runAndWait gives it.
TEST(ChildLifetimeTest, AGroupEndsWholeWithItsChild)
{
    testsupport::TempFolder folder;
    const std::string pidFile = folder.file("grandchild.pid");
    const winplat::ChildExit exit =
        winplat::runGroupAndWait({"/bin/sh", "-c", "sleep 60 & " + writePid("$!", pidFile) + "; exit 3"});
    EXPECT_TRUE(exit.started);
    EXPECT_EQ(exit.exitCode, 3);
    const pid_t grandchild = testsupport::pidFromFile(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testsupport::processEndsSoon(grandchild));

    const winplat::ChildExit killed = winplat::runGroupAndWait({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.exitCode, 128 + SIGTERM);
    const winplat::ChildExit missing = winplat::runGroupAndWait(winplat::quoteArgument(folder.file("missing")));
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.startError, std::make_error_condition(std::errc::no_such_file_or_directory));
}

}  // namespace
