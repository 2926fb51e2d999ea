// The single-instance lock's place and its failures, and the start-up's
// protection of the secrets it holds against core files.
#include "instance_lock.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "core_dumps.h"
#include "frm_main.h"
#include "recording_ui.h"
#include "start_up.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using dbmender::InstanceLock;
using testsupport::ScopedEnv;

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(InstanceLockPlace, AlwaysAFolderOnlyTheUserCanWrite)
{
    enum class Runtime { Private, WritableByOthers, Missing, Unset };
    struct Case {
        const char* name;
        Runtime runtime;
        bool stateHome;        // XDG_STATE_HOME set (to a folder not made yet)
        const char* expected;  // relative to the case's folder
    } cases[] = {
        {"private runtime folder", Runtime::Private, true, "run/dbmender.lock"},
        {"no runtime folder: the state folder", Runtime::Unset, true, "state/dbmender/dbmender.lock"},
        {"runtime folder missing", Runtime::Missing, true, "state/dbmender/dbmender.lock"},
        {"runtime folder writable by others", Runtime::WritableByOthers, true, "state/dbmender/dbmender.lock"},
        {"no state folder set: under the home", Runtime::Unset, false, "home/.local/state/dbmender/dbmender.lock"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::TempFolder folder;
        fs::create_directories(folder / "run");
        fs::create_directories(folder / "home");
        if (test.runtime == Runtime::WritableByOthers) fs::permissions(folder / "run", fs::perms::all);
        std::optional<std::string> runtime;
        if (test.runtime == Runtime::Missing)
            runtime = folder.file("no-such-run");
        else if (test.runtime != Runtime::Unset)
            runtime = folder.file("run");
        const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
        const ScopedEnv stateEnv("XDG_STATE_HOME",
                                 test.stateHome ? std::optional<std::string>(folder.file("state")) : std::nullopt);
        const ScopedEnv homeEnv("HOME", folder.file("home"));

        const InstanceLock lock;
        EXPECT_EQ(lock.path(), folder.file(test.expected));
        EXPECT_TRUE(lock.acquired()) << lock.problem();
        EXPECT_EQ(lock.state(), InstanceLock::State::Acquired);
        const fs::path lockFolder = fs::path(lock.path()).parent_path();
        if (lockFolder.filename() == "dbmender") {
            EXPECT_EQ(permissionsOf(lockFolder), fs::perms::owner_all);
        }
        EXPECT_EQ(permissionsOf(lock.path()) & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        // A second start in the same environment finds the first one.
        EXPECT_EQ(InstanceLock().state(), InstanceLock::State::HeldByAnother);
    }
}

TEST(InstanceLockPlace, ALockThatCannotBeMadeIsNotASecondInstance)
{
    struct Case {
        const char* name;
        void (*prepare)(const testsupport::TempFolder& folder);
        const char* lockFile;
    } cases[] = {
        {"a link planted in the lock's place",
         [](const testsupport::TempFolder& folder) {
             fs::create_symlink(folder.file("elsewhere"), folder / "dbmender.lock");
         },
         "dbmender.lock"},
        {"a link to an existing file",
         [](const testsupport::TempFolder& folder) {
             testsupport::writeFile(folder / "victim", "keep");
             fs::create_symlink(folder.file("victim"), folder / "dbmender.lock");
         },
         "dbmender.lock"},
        {"a folder others may write to",
         [](const testsupport::TempFolder& folder) {
             fs::create_directories(folder / "shared");
             fs::permissions(folder / "shared", fs::perms::all);
         },
         "shared/dbmender.lock"},
        {"a folder in the lock's place",
         [](const testsupport::TempFolder& folder) { fs::create_directories(folder / "dbmender.lock"); },
         "dbmender.lock"},
        {"a pipe in the lock's place",
         [](const testsupport::TempFolder& folder) {
             ASSERT_EQ(::mkfifo(folder.file("dbmender.lock").c_str(), 0600), 0);
         },
         "dbmender.lock"},
        {"no folder", [](const testsupport::TempFolder&) {}, "missing/dbmender.lock"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::TempFolder folder;
        test.prepare(folder);
        const InstanceLock lock(folder.file(test.lockFile));
        EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
        EXPECT_FALSE(lock.acquired());
        EXPECT_FALSE(lock.problem().empty());
        EXPECT_FALSE(fs::exists(folder / "elsewhere"));
        if (fs::exists(folder / "victim")) {
            EXPECT_EQ(testsupport::readFile(folder / "victim"), "keep");
        }
    }
    // Nowhere to make the default place either.
    testsupport::TempFolder folder;
    testsupport::writeFile(folder / "file", "");
    const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnv stateEnv("XDG_STATE_HOME", folder.file("file/state"));
    const InstanceLock lock;
    EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
    EXPECT_NE(lock.problem().find(folder.file("file")), std::string::npos) << lock.problem();
}

TEST(InstanceLockPlace, StartUpSaysPlainlyThatTheLockCannotBeMade)
{
    testsupport::TempFolder folder;
    fs::create_directories(folder / "dbmender.lock");
    const InstanceLock lock(folder.file("dbmender.lock"));
    dbmender_test::RecordingUserInterface ui;
    dbmender::frmMain window;
    EXPECT_EQ(dbmender::Main(window, lock, {folder.path().string()}), 1);
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Aplikaci Dbmender.exe nelze spustit: nepodařilo se vytvořit zámek proti jejímu druhému spuštění.\r\n" +
                  folder.file("dbmender.lock") + ": Is a directory");
    EXPECT_EQ(boxes[0].title, "Corvanta");
    EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
}

// In a child, so that the test program itself stays as it was.
TEST(ForbidCoreDumps, LeavesTheProcessNotDumpableWithNoRoomForACoreFile)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As on a machine where the user has switched core files on.
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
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
