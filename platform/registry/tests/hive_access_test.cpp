// Hives that are there but out of reach: one this process may not see, one
// another writer holds, and a root that is no absolute path. None of them
// may pass for a new, empty registry.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "reg_command.h"
#include "test_support.h"
#include "testsupport/files.h"
#include "winplat/regkey.h"

namespace {

using winplat::RegKey;
using winplat::test::TempRoot;

LONG setText(HKEY root, const std::string& path, const std::string& name, const std::string& text)
{
    RegKey key;
    LONG rc = RegKey::create(root, path, KEY_ALL_ACCESS, key);
    return rc != ERROR_SUCCESS ? rc : key.setString(name, text);
}

LONG getText(HKEY root, const std::string& path, const std::string& name, std::string& text)
{
    RegKey key;
    LONG rc = RegKey::open(root, path, KEY_READ, key);
    return rc != ERROR_SUCCESS ? rc : key.getString(name, text);
}

// What a process that may not search the hive's folder gets for a read and
// for a write: a child that, when we are root, becomes nobody first.
struct Outcome {
    LONG read = -1;
    LONG write = -1;
};

Outcome runAsOutsider()
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        winplat::registryResetForTests();
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string text;
        Outcome seen{getText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", text),
                     setText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "Name", "x")};
        bool sent = ::write(channel[1], &seen, sizeof seen) == sizeof seen;
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    Outcome seen;
    bool got = child > 0 && ::read(channel[0], &seen, sizeof seen) == sizeof seen;
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return got ? seen : Outcome{};
}

TEST(HiveAccess, AHiveInAFolderWeMayNotSearchIsAccessDeniedNotEmpty)
{
    TempRoot outer;
    const auto locked = outer.path() / "locked";
    std::filesystem::create_directory(locked);
    testsupport::ScopedEnv root("WINPLAT_ROOT", locked.string());
    winplat::registryResetForTests();
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", "there"), ERROR_SUCCESS);
    winplat::registryResetForTests();

    // Root passes any mode, so as root the child is another user; else the
    // folder is closed to its owner too.
    ASSERT_EQ(::chmod(locked.c_str(), ::geteuid() == 0 ? 0700 : 0), 0);
    Outcome seen = runAsOutsider();
    ::chmod(locked.c_str(), 0700);

    EXPECT_EQ(seen.read, ERROR_ACCESS_DENIED) << "a hive we may not read is no empty hive";
    EXPECT_EQ(seen.write, ERROR_ACCESS_DENIED);
    std::string text;
    EXPECT_EQ(getText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "there");
    EXPECT_NE(getText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "Name", text), ERROR_SUCCESS);
}

TEST(HiveAccess, AHiveAnotherWriterHoldsIsBusy)
{
    TempRoot root;
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\A", "v", "1"), ERROR_SUCCESS);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(root.userHive().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    winplat::registrySetBusyWaitForTests(100);

    EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\A", "v", "2"), ERROR_BUSY);
    std::ostringstream out, err;
    std::istringstream in;
    EXPECT_EQ(winplat::regtool::runReg({"add", "HKCU\\Software\\A", "/v", "v", "/d", "3", "/f"}, out, err, in), 1);
    EXPECT_EQ(err.str(), std::string("ERROR: ") + RegErrorText(ERROR_BUSY) + "\n");
    EXPECT_NE(err.str().find("busy"), std::string::npos);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\A", "v", "4"), ERROR_SUCCESS) << "the hive is fine afterwards";
    winplat::registrySetBusyWaitForTests(30000);
}

TEST(HiveAccess, ARelativeRootIsRefused)
{
    testsupport::TempFolder cwd;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    {
        testsupport::ScopedEnv root("WINPLAT_ROOT", "relative/root");
        winplat::registryResetForTests();
        EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\A", "v", "1"), ERROR_BAD_PATHNAME);
        std::string text;
        EXPECT_EQ(getText(HKEY_LOCAL_MACHINE, "SOFTWARE", "", text), ERROR_BAD_PATHNAME);
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(winplat::regtool::runReg({"query", "HKLM\\SOFTWARE"}, out, err, in), 1);
        EXPECT_EQ(err.str(), "ERROR: WINPLAT_ROOT must be an absolute path.\n");
    }
    winplat::registryResetForTests();
    EXPECT_FALSE(std::filesystem::exists(cwd.path() / "relative")) << "no registry is started under the current folder";
    std::filesystem::current_path(before);
}

// A read must not start a registry where it looks (a mistyped root): a
// missing hive reads as empty, and only the first write makes its file.
TEST(HiveAccess, AReadMakesNoHiveAndTheFirstWriteMakesIt)
{
    TempRoot root;
    std::string text;
    EXPECT_EQ(getText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", "", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getText(HKEY_CURRENT_USER, "Software\\Nothing", "", text), ERROR_FILE_NOT_FOUND);
    RegKey classes;
    ASSERT_EQ(RegKey::open(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, classes), ERROR_SUCCESS)
        << "a hive that can be made may be opened for writing";
    EXPECT_FALSE(std::filesystem::exists(root.machineHive()));
    EXPECT_FALSE(std::filesystem::exists(root.userHive()));

    EXPECT_EQ(classes.setString("v", "x"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(root.machineHive()));
    EXPECT_FALSE(std::filesystem::exists(root.userHive()));
    winplat::registryResetForTests();
    EXPECT_EQ(getText(HKEY_CLASSES_ROOT, "", "v", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "x");
}

// A link planted at a hive's name is neither read nor written: the registry
// is the file at that name, never what a link there points at.
TEST(HiveAccess, ALinkAtAHivesNameIsNeitherReadNorWritten)
{
    TempRoot elsewhere;
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Elsewhere", "Name", "kept"), ERROR_SUCCESS);
    winplat::registryResetForTests();
    const std::string before = testsupport::readFile(elsewhere.machineHive());
    TempRoot root;
    std::filesystem::create_symlink(elsewhere.machineHive(), root.machineHive());
    std::string text;
    EXPECT_EQ(getText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Elsewhere", "Name", text), ERROR_CANTOPEN);
    EXPECT_EQ(setText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Planted", "Name", "x"), ERROR_CANTOPEN);
    winplat::registryResetForTests();
    EXPECT_EQ(testsupport::readFile(elsewhere.machineHive()), before);
    EXPECT_TRUE(std::filesystem::is_symlink(root.machineHive()));
}

}  // namespace
