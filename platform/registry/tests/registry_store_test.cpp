// The hive files: where they live and with which modes, durability across
// processes, concurrent writers, damaged files and read-only hives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "testsupport/sqlite_file_faults.h"
#include "winplat/regkey.h"

namespace {

namespace fs = std::filesystem;
using winplat::RegKey;
using winplat::test::InProcess;
using winplat::test::keyExists;
using winplat::test::ProcessResult;
using winplat::test::readFile;
using winplat::test::runProgram;
using winplat::test::runRegTool;
using winplat::test::TempRoot;
using testsupport::ScopedEnv;
using winplat::test::writeFile;

constexpr const char* kClientKey = "SOFTWARE\\Tellaris\\corvanta";

// Masks st_mode with 07777, which keeps the permission, setuid, setgid and sticky bits and drops
// the file-type bits, so the result compares directly with values such as 0600. A failed stat is
// recorded as a failure and the zeroed struct then yields 0.
unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The key is created if it is missing. A fatal assertion here returns only from this helper, so
// the calling test goes on after a failure that is already recorded.
void writeString(HKEY root, const char* path, const char* name, const char* value)
{
    RegKey key;
    ASSERT_EQ(RegKey::create(root, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    ASSERT_EQ(key.setString(name, value), ERROR_SUCCESS);
}

// Failures are recorded without stopping, so the caller's own comparison of the returned value
// still runs and reports what was read.
std::string readString(HKEY root, const char* path, const char* name)
{
    RegKey key;
    std::string value;
    EXPECT_EQ(RegKey::open(root, path, KEY_READ, key), ERROR_SUCCESS);
    EXPECT_EQ(key.getString(name, value), ERROR_SUCCESS);
    return value;
}

// Gives a shell-style code: a normal exit gives its status, and death by a signal gives 128 plus
// the signal number, so SIGKILL (9) gives 137.
int waitExitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HiveFiles, ValuesWrittenByOneProcessAreReadByAnother)
{
    TempRoot root;
    // The reg tool runs as its own process and writes the machine hive; this process then reads
    // it.
    ProcessResult r = runRegTool({"add", "HKLM\\SOFTWARE\\Tellaris\\corvanta", "/v", "InstallDir", "/d",
                                  "/opt/corvanta", "/f"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir"), "/opt/corvanta");

    writeString(HKEY_CURRENT_USER, kClientKey, "LastType", "2");
    // Resets this process's registry state between its own write and the separate process's read.
    winplat::registryResetForTests();
    r = runRegTool({"query", "HKCU\\SOFTWARE\\Tellaris\\corvanta", "/v", "LastType"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The tool prints each value as four spaces, the name, four spaces, the type, four spaces and
    // the data.
    EXPECT_NE(r.out.find("    LastType    REG_SZ    2\n"), std::string::npos) << r.out;
}

// A user hive commit is kept as soon as the call returns, even when the
// writer is killed right after it without closing anything; both hives keep
// a rollback journal, which is gone once the commit is.
TEST(HiveFiles, AUserHiveCommitOutlivesAWriterKilledRightAfterIt)
{
    // TempRoot points WINPLAT_ROOT at a fresh folder and resets the registry, so both hives of
    // this test are created inside it.
    TempRoot root;
    // The child writes through the raw API and then kills itself with SIGKILL, so no destructor,
    // close or exit handler runs after the set call returns.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HKEY key = nullptr;
        // The REG_SZ data carries its terminating NUL, so sizeof two is 2.
        const BYTE two[] = {'2', 0};
        if (RegCreateKeyEx(HKEY_CURRENT_USER, kClientKey, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS ||
            RegSetValueEx(key, "LastType", REG_SZ, two, sizeof two) != ERROR_SUCCESS)
            ::_exit(1);
        ::raise(SIGKILL);
    }
    EXPECT_EQ(waitExitCode(pid), 128 + SIGKILL);
    // Drops the parent's registry state so the read goes to the file the killed child left.
    winplat::registryResetForTests();
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kClientKey, "LastType"), "2");
    // Neither the rollback journal nor the write-ahead-log or shared-memory files may be left
    // beside the hive.
    for (const char* beside : {"user.hive-journal", "user.hive-wal", "user.hive-shm"})
        EXPECT_FALSE(fs::exists(root.path() / beside)) << beside;
}

// A user hive that an earlier version left in write-ahead-log mode goes
// back to the rollback journal (which a commit across both hives needs) at
// its first write, keeping what it holds.
TEST(HiveFiles, AUserHiveInWriteAheadLogModeGoesBackToTheJournal)
{
    TempRoot root;
    writeString(HKEY_CURRENT_USER, kClientKey, "LastType", "1");
    // The reset comes first, so the sqlite3 program changes the mode while this process holds
    // nothing open on the file.
    winplat::registryResetForTests();
    ProcessResult r = runProgram({"/usr/bin/sqlite3", root.userHive().string(), "PRAGMA journal_mode=WAL;"});
    ASSERT_EQ(r.out, "wal\n") << r.err;

    // The first registry write after the switch is the one expected to restore the rollback
    // journal.
    writeString(HKEY_CURRENT_USER, kClientKey, "LastType", "2");
    winplat::registryResetForTests();
    r = runProgram({"/usr/bin/sqlite3", root.userHive().string(), "PRAGMA journal_mode;"});
    // "delete" is the rollback-journal mode in which SQLite removes the journal after each commit.
    EXPECT_EQ(r.out, "delete\n") << r.err;
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kClientKey, "LastType"), "2");
    EXPECT_FALSE(fs::exists(root.path() / "user.hive-wal"));
}

// Both hives, each with its own way of committing.
class ConcurrentWriters : public ::testing::TestWithParam<HKEY> {};

TEST_P(ConcurrentWriters, TwoProcessesWritingAtOnceLoseNothing)
{
    TempRoot root;
    const HKEY hive = GetParam();
    // The parent uses the hive before forking, as a real parent would; the
    // writers must not share its connection.
    writeString(hive, "SOFTWARE\\Race", "", "parent");
    constexpr int kWriters = 2;
    constexpr int kValuesEach = 1000;
    // The pipe is a start gate: each child blocks in read until the parent writes, so both writers
    // run at the same moment rather than one after the other.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            char start = 0;
            // Exit codes 10, 11 and 12 tell which step failed in the child.
            if (::read(go[0], &start, 1) != 1)
                ::_exit(10);
            HKEY key = nullptr;
            if (RegCreateKeyEx(hive, "SOFTWARE\\Race", KEY_ALL_ACCESS, &key, nullptr) != 0)
                ::_exit(11);
            for (DWORD i = 0; i < kValuesEach; ++i) {
                std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                // Each value's data is its loop index as a 4-byte DWORD, so "wN-999" must hold
                // 999.
                if (RegSetValueEx(key, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != 0)
                    ::_exit(12);
            }
            ::_exit(0);
        }
    }
    // Writes one byte per writer, taken from the two-character literal, so each blocked read gets
    // exactly one.
    ASSERT_EQ(::write(go[1], "go", kWriters), kWriters);
    for (pid_t pid : writers)
        EXPECT_EQ(waitExitCode(pid), 0);
    ::close(go[0]);
    ::close(go[1]);

    RegKey key;
    ASSERT_EQ(RegKey::open(hive, "SOFTWARE\\Race", KEY_READ, key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key.get(), nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    // 2 writers times 1000 values plus the parent's default value gives 2001; any lost write
    // lowers the count.
    EXPECT_EQ(values, DWORD{kWriters * kValuesEach + 1});
    for (int w = 0; w < kWriters; ++w) {
        DWORD value = 0;
        EXPECT_EQ(key.getDword("w" + std::to_string(w) + "-999", value), ERROR_SUCCESS);
        EXPECT_EQ(value, 999u);
    }
}

// Names the instances "machine" and "user" instead of by the handle's value.
INSTANTIATE_TEST_SUITE_P(Hives, ConcurrentWriters, ::testing::Values(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER),
                         [](const auto& info) { return std::string(info.param == HKEY_LOCAL_MACHINE ? "machine" : "user"); });

// The user hive must not be readable by others; the machine hive is.
struct LocationCase {
    const char* label;
    // The three cases show the order in which the variables decide: WINPLAT_ROOT, then
    // XDG_CONFIG_HOME under "winplat", then HOME under ".config/winplat".
    const char* winplatRoot;  // relative to the temp folder; nullptr: unset
    const char* xdgConfig;    // likewise
    const char* home;         // likewise
    const char* userHive;     // expected, relative to the temp folder
};

// Lets gtest show a case by its label instead of by its bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.label; }

class HiveLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(HiveLocation, UserHiveIsCreatedPrivate)
{
    const LocationCase& c = GetParam();
    // TempRoot sets WINPLAT_ROOT, but the ScopedEnv below replaces it, so only the folder is used.
    TempRoot scratch;  // only its folder is used here
    fs::path base = scratch.path();
    // Turns a relative path into one under the scratch folder, while nullptr stays nullopt so that
    // the variable is left unset.
    auto under = [&](const char* rel) { return rel ? std::optional<std::string>((base / rel).string()) : std::nullopt; };
    auto rootEnv = under(c.winplatRoot), xdgEnv = under(c.xdgConfig), homeEnv = under(c.home);
    ScopedEnv root("WINPLAT_ROOT", rootEnv);
    ScopedEnv xdg("XDG_CONFIG_HOME", xdgEnv);
    ScopedEnv home("HOME", homeEnv);
    // With a umask of 0, the modes seen are exactly the ones the registry asks for.
    mode_t oldMask = ::umask(0);  // the modes must not depend on the umask
    // Resets after the variables change so the hive location is worked out again from them.
    winplat::registryResetForTests();

    writeString(HKEY_CURRENT_USER, kClientKey, "LocalName", "jan");
    fs::path hive = base / c.userHive;
    EXPECT_EQ(modeOf(hive), 0600u);
    EXPECT_EQ(modeOf(hive.parent_path()), 0700u);
    // The machine hive is checked only when WINPLAT_ROOT is set, since that is where it lives.
    if (c.winplatRoot != nullptr) {
        writeString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir", "/opt");
        EXPECT_EQ(modeOf(base / c.winplatRoot / "machine.hive"), 0644u);
    }
    ::umask(oldMask);
    winplat::registryResetForTests();
}

INSTANTIATE_TEST_SUITE_P(
    Env, HiveLocation,
    ::testing::Values(LocationCase{"winplat_root", "new/root", "xdg", "home", "new/root/user.hive"},
                      LocationCase{"xdg_config_home", nullptr, "xdg", "home", "xdg/winplat/user.hive"},
                      LocationCase{"home_config", nullptr, nullptr, "home", "home/.config/winplat/user.hive"}),
    [](const auto& info) { return std::string(info.param.label); });

// Damaged machine hives: the registry answers with an error, never crashes,
// and the user hive is unaffected. The message names the file and the cause.
struct DamageCase {
    // Each case damages the filled machine hive after it is closed, then names the code expected
    // from open and create and how the message's cause must start.
    const char* label;
    std::function<void(const fs::path& hive)> damage;
    LONG expected;
    std::string cause;  // how the cause starts
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamagedHive : public ::testing::TestWithParam<DamageCase> {};

void fillMachineHive()
{
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_LOCAL_MACHINE, kClientKey, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    // 200 values of 1000 bytes make the file span many pages, so the halving truncation and the
    // overwrite at offset 4096 hit pages that hold data.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(key.setString("v" + std::to_string(i), std::string(1000, 'x')), ERROR_SUCCESS);
}

void overwrite(const fs::path& hive, std::size_t offset, std::size_t count)
{
    std::string text = readFile(hive);
    // Bytes in [offset, offset + count) are replaced with a pattern from their index, clipped to
    // the file size: byte 0 becomes 11 and byte 1 becomes 48.
    for (std::size_t i = offset; i < offset + count && i < text.size(); ++i)
        text[i] = static_cast<char>(i * 37 + 11);
    writeFile(hive, text);
}

TEST_P(DamagedHive, GivesAClearErrorAndNoCrash)
{
    TempRoot root;
    fillMachineHive();
    // Closes the hive before it is damaged, so the next call opens the damaged file.
    winplat::registryResetForTests();
    GetParam().damage(root.machineHive());

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ, &key), GetParam().expected);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, &key, nullptr),
              GetParam().expected);
    // The code must have its own text, different from the one given for -1.
    EXPECT_STRNE(RegErrorText(GetParam().expected), RegErrorText(-1));

    // ERROR_BADDB gets the "damaged" wording and the open failures get "cannot be opened".
    const std::string what = GetParam().expected == ERROR_BADDB ? " is damaged or is not a registry hive: "
                                                                 : " cannot be opened: ";
    const std::string message = "The registry hive file " + root.machineHive().string() + what + GetParam().cause;
    const std::string said = winplat::registryErrorMessage(GetParam().expected);
    // rfind at position 0 equals 0 only when said starts with message; the cause may go on, for
    // example with the page number.
    EXPECT_EQ(said.rfind(message, 0), 0U) << said;
    EXPECT_EQ(said.back(), '.') << said;
    // The separate reg process must fail with exit code 1 and print the same message, for both a
    // read and a write.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"query", "HKLM\\SOFTWARE\\Tellaris\\corvanta"}, {"add", "HKLM\\SOFTWARE\\New", "/f"}}) {
        ProcessResult r = runRegTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: " + said + "\n");
    }

    // The user hive still takes writes, and writeString asserts that this one succeeds.
    writeString(HKEY_CURRENT_USER, kClientKey, "LastType", "0");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedHive,
    ::testing::Values(
        DamageCase{"garbage", [](const fs::path& h) { overwrite(h, 0, fs::file_size(h)); }, ERROR_BADDB,
                   "file is not a database"},
        DamageCase{"text_file", [](const fs::path& h) { writeFile(h, "not a registry\n"); }, ERROR_BADDB,
                   "file is not a database"},
        DamageCase{"truncated", [](const fs::path& h) { fs::resize_file(h, fs::file_size(h) / 2); },
                   ERROR_BADDB, "database disk image is malformed"},
        DamageCase{"damaged_pages", [](const fs::path& h) { overwrite(h, 4096, 8192); }, ERROR_BADDB,
                   "SQLite's integrity check finds: Page "},
        DamageCase{"another_programs_database",
                   [](const fs::path& h) {
                       // A valid SQLite file that lacks the registry's own contents.
                       fs::remove(h);
                       ProcessResult r = runProgram({"/usr/bin/sqlite3", h.string(), "CREATE TABLE t(x);"});
                       ASSERT_EQ(r.exitCode, 0) << r.err;
                   },
                   ERROR_BADDB, "it is a SQLite database of another program"},
        // The root made a child of a key below it: walking the tree (reg
        // query /s, reg export) would go round for ever.
        DamageCase{"root_in_a_loop",
                   [](const fs::path& h) {
                       // Makes key 1, the root, a child of the key with the highest id and renames
                       // it, which closes a cycle.
                       ProcessResult r = runProgram({"/usr/bin/sqlite3", h.string(),
                                                     "UPDATE keys SET parent = (SELECT max(id) FROM keys), "
                                                     "name = 'loop' WHERE id = 1;"});
                       ASSERT_EQ(r.exitCode, 0) << r.err;
                   },
                   ERROR_BADDB, "its root key is missing or has a parent key"},
        DamageCase{"folder_in_its_place",
                   [](const fs::path& h) {
                       fs::remove(h);
                       fs::create_directory(h);
                   },
                   ERROR_CANTOPEN, "it is a folder, not a file"},
        DamageCase{"link_in_its_place",
                   [](const fs::path& h) {
                       // The link points at the real, intact hive, so the refusal comes from the
                       // link itself and not from its target.
                       fs::rename(h, h.string() + ".elsewhere");
                       fs::create_symlink(h.string() + ".elsewhere", h);
                   },
                   ERROR_CANTOPEN, "it is a symbolic link, not a file"},
        DamageCase{"fifo_in_its_place",
                   [](const fs::path& h) {
                       fs::remove(h);
                       ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0);
                   },
                   ERROR_CANTOPEN, "it is a FIFO, not a file"}),
    [](const auto& info) { return std::string(info.param.label); });

// A full disk: a write fails with a message that names the hive file and the
// cause, and the hive stays as it was.
TEST(FullDisk, RegAddNamesTheHiveAndTheCause)
{
    TempRoot root;
    writeString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir", "/opt/corvanta");
    writeString(HKEY_CURRENT_USER, kClientKey, "LastType", "1");
    struct Case {
        const char* key;
        HKEY root;
        fs::path hive;
    };
    // One case per hive; each expects its own file named in the message.
    for (const Case& c : {Case{"HKLM\\SOFTWARE\\New", HKEY_LOCAL_MACHINE, root.machineHive()},
                          Case{"HKCU\\Software\\New", HKEY_CURRENT_USER, root.userHive()}}) {
        SCOPED_TRACE(c.key);
        winplat::registryResetForTests();
        InProcess r{};
        {
            testsupport::SqliteFileFaults full(testsupport::SqliteFileFaults::Fault::diskFull, 1);
            // reg runs in this process rather than through runRegTool, so the fault set up in this
            // scope applies to its writes.
            r = winplat::test::reg({"add", c.key, "/v", "x", "/d", "y", "/f"});
            winplat::registryResetForTests();
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  "ERROR: The registry hive file " + c.hive.string() + " cannot be written: No space left on device.\n");
        // c.key + 5 skips the five characters "HKLM\" or "HKCU\", which leaves the key path
        // relative to c.root.
        EXPECT_FALSE(keyExists(c.root, c.key + 5));
    }
    // The values written before the failed writes are still intact.
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir"), "/opt/corvanta");
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kClientKey, "LastType"), "1");
}

// A machine hive the process may not write: reads work, every write is
// refused with ERROR_ACCESS_DENIED and the file stays as it was. The
// permission bits decide, so this holds for root as well.
struct ReadOnlyCase {
    const char* label;
    fs::perms file;
    fs::perms folder;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.label; }

class ReadOnlyHive : public ::testing::TestWithParam<ReadOnlyCase> {};

// Returns 0 when the hive reads and refuses writes, else the failed step.
int checkReadOnlyMachineHive()
{
    RegKey key;
    std::string value;
    if (RegKey::open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ, key) != ERROR_SUCCESS ||
        key.getString("InstallDir", value) != ERROR_SUCCESS || value != "/opt/corvanta")
        return 1;
    HKEY h = nullptr;
    const BYTE one[] = {'1', 0};
    // Each call runs while the array is initialised, in the written order, and only its return
    // code is kept.
    struct {
        LONG rc;
    } steps[] = {
        {RegSetValueEx(HKEY_LOCAL_MACHINE, "x", REG_SZ, one, 2)},
        {RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClientKey, KEY_SET_VALUE, &h)},
        {RegCreateKeyEx(HKEY_LOCAL_MACHINE, kClientKey, KEY_ALL_ACCESS, &h, nullptr)},
        {RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_READ, &h, nullptr)},
        {RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellaris")},
        {RegDeleteValue(HKEY_LOCAL_MACHINE, "x")},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (steps[i].rc != ERROR_ACCESS_DENIED)
            return 2 + static_cast<int>(i);
    // Opening an existing key for reading through RegCreateKeyEx still works.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ, &h, nullptr) != ERROR_SUCCESS)
        return 20;
    RegCloseKey(h);
    return 0;
}

TEST_P(ReadOnlyHive, RefusesWritesAndStillReads)
{
    TempRoot root;
    writeString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir", "/opt/corvanta");
    winplat::registryResetForTests();
    // A snapshot of the file's bytes, taken after the reset, so the test can prove later that
    // nothing changed them.
    std::string before = readFile(root.machineHive());
    fs::permissions(root.machineHive(), GetParam().file);
    fs::permissions(root.path(), GetParam().folder);

    EXPECT_EQ(checkReadOnlyMachineHive(), 0);
    // The separate reg process must give the access-denied message that names the hive.
    ProcessResult r = runRegTool({"add", "HKLM\\SOFTWARE\\Tellaris\\corvanta", "/v", "X", "/d", "1", "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Access is denied. This account may not write the registry hive " +
                         root.machineHive().string() + ".\n");

    // Gives the folder its owner permissions back before the bytes are compared.
    fs::permissions(root.path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(root.machineHive()), before);
}

// kReadOnlyFile is 0444, kReadOnlyFolder is 0555 and kWritableFile is 0644.
constexpr fs::perms kReadOnlyFile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadOnlyFolder = kReadOnlyFile | fs::perms::owner_exec | fs::perms::group_exec |
                                      fs::perms::others_exec;
constexpr fs::perms kWritableFile = kReadOnlyFile | fs::perms::owner_write;

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyHive,
                         ::testing::Values(ReadOnlyCase{"file_without_write_bits", kReadOnlyFile, fs::perms::owner_all},
                                           ReadOnlyCase{"folder_without_write_bits", kWritableFile, kReadOnlyFolder}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadOnlyHiveForOtherUser, RootsHiveRefusesWritesOfNobody)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to user nobody";
    TempRoot root;
    writeString(HKEY_LOCAL_MACHINE, kClientKey, "InstallDir", "/opt/corvanta");
    winplat::registryResetForTests();
    // Others may enter the folder and read the 0644 hive, not write it.
    fs::permissions(root.path(), kReadOnlyFolder | fs::perms::owner_write);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is set before the user, because once the user is not root the group can no
        // longer be changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        // The reset makes the child open the hive as the new user instead of using state from
        // before the fork.
        winplat::registryResetForTests();
        ::_exit(checkReadOnlyMachineHive());
    }
    EXPECT_EQ(waitExitCode(pid), 0);
}

}  // namespace
