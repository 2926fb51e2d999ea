// One run of the program per installation, whoever starts it and from
// whatever environment, and the start-up's protection of the secrets it
// holds against core files.
#include "instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_dumps.h"
#include "exit_codes.h"
#include "frm_main.h"
#include "recording_ui.h"
#include "start_up.h"
#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "testsupport/x_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dbmender::InstanceLock;
using namespace std::chrono_literals;

// The lock belongs to the folder, not to its spelling: a trailing "/./" and a symbolic link both
// reach the same holder, while a sibling folder is locked on its own. The lock is released when
// the InstanceLock is destroyed, and holding it leaves no file in the folder.
TEST(InstanceLock, OneHolderPerFolderHoweverItIsNamed)
{
    testsupport::TempFolder folder;
    fs::create_directories(folder / "client");
    fs::create_directories(folder / "other");
    // The link is made before any lock exists, so the third case reaches the client folder only
    // through it.
    fs::create_directory_symlink(folder.file("client"), folder / "linked");
    const std::string client = folder.file("client");
    {
        // first stays in scope for the whole loop, so every second lock below is attempted while
        // it is held.
        const InstanceLock first(client);
        ASSERT_TRUE(first.acquired()) << first.problem();
        EXPECT_EQ(first.folder(), client);
        struct Case {
            const char* name;
            std::string folder;
            InstanceLock::State state;
        } cases[] = {
            {"the same folder", client, InstanceLock::State::HeldByAnother},
            {"the same folder written otherwise", client + "/./", InstanceLock::State::HeldByAnother},
            {"the same folder through a link", folder.file("linked"), InstanceLock::State::HeldByAnother},
            {"another installation's folder", folder.file("other"), InstanceLock::State::Acquired},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            const InstanceLock second(test.folder);
            EXPECT_EQ(second.state(), test.state) << second.problem();
            // A folder held by another run is an ordinary outcome, not a problem: problem() stays
            // empty for HeldByAnother as well as for Acquired.
            EXPECT_TRUE(second.problem().empty());
        }
    }
    // The first run has ended: the folder is free again.
    EXPECT_TRUE(InstanceLock(client).acquired());
    // Nothing is made in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "client"), fs::directory_iterator()), 0);
}

TEST(InstanceLock, AFolderThatMayNotBeWrittenIsLockedAllTheSame)
{
    testsupport::TempFolder folder;
    fs::create_directories(folder / "client");
    // The owner can only read and enter the folder, so the lock must work without writing into it.
    fs::permissions(folder / "client", fs::perms::owner_read | fs::perms::owner_exec);
    {
        const InstanceLock first(folder.file("client"));
        EXPECT_TRUE(first.acquired()) << first.problem();
        EXPECT_EQ(InstanceLock(folder.file("client")).state(), InstanceLock::State::HeldByAnother);
    }
    // Write permission comes back so that TempFolder can remove the folder afterwards.
    fs::permissions(folder / "client", fs::perms::owner_all);
}

// Each case leaves no usable directory at the path. The result is Unavailable, never
// HeldByAnother, and problem() is the path, ": " and the system's error text, for example
// "<folder>/client: Not a directory" for a plain file.
TEST(InstanceLock, ALockThatCannotBeMadeIsNotASecondInstance)
{
    struct Case {
        const char* name;
        void (*prepare)(const testsupport::TempFolder& folder);
        const char* reason;
    } cases[] = {
        {"no folder", [](const testsupport::TempFolder&) {}, "No such file or directory"},
        {"a file in the folder's place",
         [](const testsupport::TempFolder& folder) { testsupport::writeFile(folder / "client", "keep"); },
         "Not a directory"},
        {"a pipe in the folder's place",
         [](const testsupport::TempFolder& folder) { ASSERT_EQ(::mkfifo(folder.file("client").c_str(), 0600), 0); },
         "Not a directory"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::TempFolder folder;
        test.prepare(folder);
        const InstanceLock lock(folder.file("client"));
        EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
        EXPECT_FALSE(lock.acquired());
        EXPECT_EQ(lock.problem(), folder.file("client") + ": " + test.reason);
    }
}

// The program folder passed to Main is a plain file. With no App Paths value, gstrAppPath falls
// back to it, the lock on it is Unavailable, and Main ends after exactly one critical box built by
// LockUnavailableText. The test expects 1 as the exit code.
TEST(InstanceLock, StartUpSaysPlainlyThatTheLockCannotBeMade)
{
    // No App Paths entry: the client folder is the program's own, here a file.
    testsupport::TempFolder folder;
    testsupport::writeFile(folder / "client", "");
    std::optional<InstanceLock> lock;
    // The test reads ui's recorded message boxes back after Main has returned.
    dbmender_test::RecordingUserInterface ui;
    dbmender::frmMain window;
    EXPECT_EQ(dbmender::Main(window, lock, {folder.file("client")}), 1);
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Aplikaci Dbmender.exe nelze spustit: nepodařilo se vytvořit zámek proti jejímu druhému spuštění.\r\n" +
                  folder.file("client") + ": Not a directory");
    EXPECT_EQ(boxes[0].title, "Corvanta");
    EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
}

// The program started in the background with the test's environment,
// changed by `changes` (a value sets a variable, none removes it), its two
// outputs into one file of its own. It gets SIGKILL should the test end
// first, and is ended with the object.
class BackgroundRun {
public:
    using Changes = std::map<std::string, std::optional<std::string>>;

    BackgroundRun(const std::vector<std::string>& argv, const Changes& changes) : output_(outputFolder_ / "output")
    {
        // The child gets every variable of the test's environment whose name is not a key of
        // changes, then each change that has a value. A change with none therefore removes the
        // variable: {HOME: "/h", XDG_STATE_HOME: none} drops both inherited entries and adds only
        // HOME=/h.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry(*variable);
            if (!changes.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            if (value) environment.push_back(name + "=" + *value);
        // These are the null-terminated char* arrays that execve needs. They point into argv and
        // environment, which outlive the exec.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        // O_CLOEXEC keeps this descriptor out of any later exec. In the child, dup2 makes stdout
        // and stderr copies without that flag, so the program still writes into the file.
        const int output = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The pid is taken before fork, so the child can tell whether its parent had already died
        // before PR_SET_PDEATHSIG was in place.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A changed parent pid means the parent is gone and the death signal will never
            // arrive; a failed open leaves nothing to write to. In both cases the child ends at
            // once with 127.
            if (::getppid() != parent || output < 0) ::_exit(127);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        // The parent's copy of the descriptor is no longer needed once the child has its own.
        if (output >= 0) ::close(output);
    }
    ~BackgroundRun()
    {
        // There is nothing to end when fork failed, or when the exit code is already known because
        // the child has been reaped.
        if (pid_ <= 0 || exitCode_) return;
        ::kill(pid_, SIGTERM);
        // SIGTERM gives the program five seconds to end on its own. Only then comes SIGKILL,
        // followed by a second wait so that the child is reaped.
        if (!waitForExit(5s)) {
            ::kill(pid_, SIGKILL);
            waitForExit(5s);
        }
    }
    // Copies would both signal and reap the same pid.
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    // What the program has written so far.
    std::string output() const { return testsupport::readFile(output_); }
    // A single poll without waiting. A child found to have ended is reaped here, and its code is
    // kept.
    bool running() { return pid_ > 0 && !waitForExit(0s); }

    // The exit code (128 + signal when killed) once the program has ended
    // within `limit`; none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit)
    {
        // The loop polls with WNOHANG every 20 ms until the child is reaped or the deadline
        // passes; a limit of 0 makes exactly one poll. A child killed by SIGKILL (9) yields 128 +
        // 9 = 137. Once exitCode_ is set, later calls return it without calling waitpid again.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exitCode_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return exitCode_;
    }

private:
    // This member is declared before output_ because output_'s initializer uses it, and members
    // are built in declaration order.
    testsupport::TempFolder outputFolder_;
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A client installation of its own: a registry (WINPLAT_ROOT) whose App
// Paths entry names its client folder.
struct Installation {
    // root and client are initialized from folder, so folder has to be declared first.
    testsupport::TempFolder folder;
    std::string root = folder.file("winplat-root");
    std::string client = folder.file("client");

    Installation()
    {
        fs::create_directories(root);
        // The client folder comes with its "#patch#" subfolder, the one the start-up empties when
        // no login takes place.
        fs::create_directories(fs::path(client) / "#patch#");
        // WINPLAT_ROOT is set only for this one tool call, so the App Paths value Path=client goes
        // into this installation's registry alone.
        testsupport::runChecked({testsupport::toolPath("reg"), "add",
                                 std::string("HKLM\\") + dbmender::kClientAppPathsKey, "/v", "Path", "/t", "REG_SZ",
                                 "/d", client, "/f"},
                                {}, {{"WINPLAT_ROOT", root}});
    }
};

// The real program on a private X display, started as a desktop session,
// sudo, cron or a service would start it, and its windows as the user sees
// them.
class OneRunPerInstallation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test is skipped rather than failed when the tools for a private display are missing.
        if (!testsupport::PrivateXServer::available()) GTEST_SKIP() << "no Xvfb or xdotool";
        display_ = std::make_unique<testsupport::PrivateXServer>();
        fs::create_directories(home_ / "desktop");
        fs::create_directories(home_ / "service");
        fs::create_directories(home_ / "runtime");
        // Owner-only access, as the XDG base directory rules require of a runtime folder.
        fs::permissions(home_ / "runtime", fs::perms::owner_all);
    }

    // A desktop session: a private runtime folder and the user's home.
    BackgroundRun::Changes desktopSession(const Installation& installation) const
    {
        // XDG_STATE_HOME and QT_QPA_PLATFORM are removed, so neither of the test's own values
        // reaches the program. DISPLAY points at the private server, and the two homes differ per
        // kind of start.
        return {{"WINPLAT_ROOT", installation.root},
                {"XDG_RUNTIME_DIR", home_.file("runtime")},
                {"HOME", home_.file("desktop")},
                {"XDG_STATE_HOME", std::nullopt},
                {"DISPLAY", display_->display()},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"LSAN_OPTIONS", leakOptions()}};
    }

    // sudo, cron or a service: no runtime folder, another home.
    BackgroundRun::Changes serviceStart(const Installation& installation) const
    {
        // Any state kept per runtime folder or per home differs between the two kinds of start;
        // only the installation is shared.
        BackgroundRun::Changes changes = desktopSession(installation);
        changes["XDG_RUNTIME_DIR"] = std::nullopt;
        changes["HOME"] = home_.file("service");
        return changes;
    }

    static std::string leakOptions()
    {
        const char* current = std::getenv("LSAN_OPTIONS");
        const std::string own = "suppressions=" WINPLAT_SOURCE_DIR "/dbmender/demo/tests/x11-leaks.supp";
        // The program's own suppressions are appended, with a colon, to any LSAN_OPTIONS the test
        // runs under; with none set, the suppressions stand alone.
        return current && *current ? std::string(current) + ":" + own : own;
    }

    std::string xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::runProgram(argv, {}, {{"DISPLAY", display_->display()}}).out;
    }

    struct Window {
        std::string id;
        std::string name;
    };

    // The first visible window of `run`, waiting for one as long as the
    // program runs, at most a minute; none when it shows none.
    std::optional<Window> firstWindow(BackgroundRun& run) const
    {
        // The loop polls every 100 ms and stops as soon as the program ends, so a run that fails
        // early does not cost the whole minute.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (run.running() && std::chrono::steady_clock::now() < deadline) {
            std::istringstream ids(
                xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(run.pid()), "--name", "."}));
            std::string id;
            if (std::getline(ids, id) && !id.empty()) {
                std::string name = xdotool({"getwindowname", id});
                while (!name.empty() && name.back() == '\n') name.pop_back();
                return Window{id, name};
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Confirms the message box `window` as the user would, with Enter.
    void confirm(const Window& window) const
    {
        // --sync waits until the focus has really moved, so Return reaches the box and not another
        // window.
        xdotool({"windowfocus", "--sync", window.id});
        xdotool({"key", "Return"});
    }

    testsupport::TempFolder home_;
    std::unique_ptr<testsupport::PrivateXServer> display_;
};

TEST_F(OneRunPerInstallation, ASecondStartFromAnotherEnvironmentIsRefused)
{
    const Installation installation;
    BackgroundRun first({testsupport::toolPath("dbmender")}, desktopSession(installation));
    // Waiting for the login dialog makes sure the first run already holds its lock when the second
    // starts.
    const auto login = firstWindow(first);
    ASSERT_TRUE(login) << "the first run shows no window\n" << first.output();
    EXPECT_EQ(login->name, "corvanta") << "the login dialog";

    // There is no runtime folder and the home differs, yet the installation is the same, so the
    // lock must still refuse this run.
    BackgroundRun second({testsupport::toolPath("dbmender")}, serviceStart(installation));
    const auto box = firstWindow(second);
    ASSERT_TRUE(box) << "the second run shows no window\n" << second.output();
    EXPECT_EQ(box->name, "Corvanta") << "message 4, not a login dialog of its own";
    confirm(*box);
    EXPECT_EQ(second.waitForExit(60s), dbmender::kExitAlreadyRunning) << second.output();
    // The refused start must leave the holder running; the destructors end both runs afterwards.
    EXPECT_TRUE(first.running());
}

TEST_F(OneRunPerInstallation, TwoInstallationsNeverBlockEachOther)
{
    const Installation one;
    const Installation other;
    BackgroundRun first({testsupport::toolPath("dbmender")}, desktopSession(one));
    const auto firstLogin = firstWindow(first);
    ASSERT_TRUE(firstLogin) << "the first run shows no window\n" << first.output();
    // The second run starts only after the first shows its login dialog, so the first already
    // holds the lock on its own folder.
    BackgroundRun second({testsupport::toolPath("dbmender")}, desktopSession(other));
    const auto secondLogin = firstWindow(second);
    ASSERT_TRUE(secondLogin) << "the second run shows no window\n" << second.output();
    EXPECT_EQ(firstLogin->name, "corvanta");
    EXPECT_EQ(secondLogin->name, "corvanta") << "the login dialog, not message 4";
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

// In a child, so that the test program itself stays as it was.
TEST(ForbidCoreDumps, LeavesTheProcessNotDumpableWithNoRoomForACoreFile)
{
    // ForbidCoreDumps runs in a child because it lowers the hard core limit to 0, which an
    // unprivileged process cannot raise again.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As on a machine where the user has switched core files on.
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        // The soft limit is raised to the hard one, and the process is made dumpable, so any
        // change seen afterwards is ForbidCoreDumps' doing.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        // The failures are bit flags carried out through the exit code: 1 means the call reported
        // failure, 2 means the process is still dumpable, 4 means a core limit is not 0. For
        // example, 6 means both of the last two.
        int failures = dbmender::ForbidCoreDumps() ? 0 : 1;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failures |= 2;
        if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: call failed, 2: still dumpable, 4: core limit not 0";
}

}  // namespace
