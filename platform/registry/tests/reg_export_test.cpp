// `reg export` as a careless or hostile command line meets it: a file of the
// registry named as the target, a link or a device at the name, a write cut
// short by a file-size limit, an export larger than import reads, and text
// in the ANSI code page both ways.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "reg_command.h"
#include "test_support.h"
#include "winplat/regkey.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using winplat::RegKey;
using winplat::RegValue;
using winplat::test::InProcess;
using winplat::test::keyExists;
using winplat::test::ProcessResult;
using winplat::test::readFile;
using winplat::test::reg;
using winplat::test::runRegTool;
using winplat::test::TempRoot;
using winplat::test::writeFile;

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- the registry's own files -------------------------------------------------

TEST(RegExport, NeverWritesAFileOfTheRegistry)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCR\\Registered.Class", "/ve", "/d", "x"}).exitCode, 0);
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Mine", "/ve", "/d", "y"}).exitCode, 0);
    winplat::registryResetForTests();
    const std::string machineBefore = readFile(root.machineHive());
    const std::string dir = root.path().string();
    fs::create_directory(root.path() / "elsewhere");
    fs::create_hard_link(root.machineHive(), root.path() / "elsewhere" / "hard.reg");
    fs::create_symlink(root.machineHive(), root.path() / "elsewhere" / "link.reg");
    ASSERT_FALSE(fs::exists(dir + "/machine.hive-journal"));

    for (const std::string& target : {dir + "/machine.hive", dir + "/user.hive", dir + "/./machine.hive",
                                      dir + "/elsewhere/../machine.hive-journal", dir + "/user.hive-wal",
                                      dir + "/user.hive-shm", dir + "/machine.hive-wal",
                                      dir + "/elsewhere/hard.reg", dir + "/elsewhere/link.reg"}) {
        SCOPED_TRACE(target);
        ProcessResult r = runRegTool({"export", "HKLM", target, "/y"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: Cannot export to " + target + ": it is a file of the registry.\n");
    }
    EXPECT_EQ(readFile(root.machineHive()), machineBefore);
    EXPECT_FALSE(fs::exists(dir + "/machine.hive-journal")) << "SQLite would take it for a hot journal";
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Registered.Class"));
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Mine"));
}

TEST(RegistryHiveFile, TellsTheHivesAndTheirCompanionsFromOtherFiles)
{
    TempRoot root;
    const std::string dir = root.path().string();
    // Before the hives exist: by folder and name.
    EXPECT_TRUE(winplat::isRegistryHiveFile(dir + "/machine.hive"));
    EXPECT_TRUE(winplat::isRegistryHiveFile(dir + "/user.hive-journal"));
    EXPECT_FALSE(winplat::isRegistryHiveFile(dir + "/machine.hive.reg"));
    EXPECT_FALSE(winplat::isRegistryHiveFile(dir + "/other/machine.hive"));
    EXPECT_EQ(winplat::registryHiveFile(HKEY_CLASSES_ROOT), dir + "/machine.hive");
    EXPECT_EQ(winplat::registryHiveFile(HKEY_CURRENT_USER), dir + "/user.hive");
    EXPECT_EQ(winplat::registryHiveFile(HKEY_USERS), "");
    testsupport::ScopedEnv relative("WINPLAT_ROOT", "relative");
    EXPECT_FALSE(winplat::isRegistryHiveFile("relative/machine.hive")) << "a root that is no root places no hive";
    EXPECT_EQ(winplat::registryHiveFile(HKEY_LOCAL_MACHINE), "");
}

// --- the target file ------------------------------------------------------------

TEST(RegExport, RefusesALinkOrAnEntryThatIsNoFile)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCU\\Software\\E", "/ve", "/d", "x"}).exitCode, 0);
    const fs::path outside = root.path() / "outside.txt";
    writeFile(outside, "keep");
    fs::create_symlink(outside, root.path() / "link.reg");
    fs::create_directory(root.path() / "folder.reg");
    const struct {
        std::string target;
        std::string why;
    } cases[] = {
        {(root.path() / "link.reg").string(), "it is a symbolic link"},
        {(root.path() / "folder.reg").string(), "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        InProcess r = reg({"export", "HKCU\\Software\\E", c.target, "/y"});
        EXPECT_EQ(r.exitCode, 1) << c.target;
        EXPECT_EQ(r.err, "ERROR: Cannot export to " + c.target + ": " + c.why + ".\n");
    }
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(root.path() / "link.reg"));
}

TEST(RegExport, AFailedWriteLeavesTheEarlierFileWhole)
{
    TempRoot root;
    const std::string key = "HKCU\\Software\\Big";
    ASSERT_EQ(reg({"add", key, "/v", "a", "/d", "small"}).exitCode, 0);
    const fs::path folder = root.path() / "exports";
    fs::create_directory(folder);
    const std::string file = (folder / "big.reg").string();
    ASSERT_EQ(reg({"export", key, file}).exitCode, 0);
    const std::string earlier = readFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(reg({"add", key, "/v", "b", "/d", std::string(3000, 'x'), "/f"}).exitCode, 0);

    // The limit holds for the tool's files only: the hive is read, not written.
    ProcessResult r =
        testsupport::runProgram({"prlimit", "--fsize=1024", testsupport::toolPath("reg"), "export", key, file, "/y"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR: Unable to write the file " + file + ": ", 0), 0u) << r.err;
    EXPECT_EQ(readFile(file), earlier);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"big.reg"}) << "nothing is left beside it";

    ASSERT_EQ(runRegTool({"export", key, file, "/y"}).exitCode, 0);
    EXPECT_NE(readFile(file).find(std::string(3000, 'x')), std::string::npos);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "the replaced file's permissions stay";
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"big.reg"});
}

// The 64 MB rule with a small bound in its place.
class SmallFileLimit : public ::testing::Test {
protected:
    SmallFileLimit() { winplat::regtool::setFileSizeLimitForTests(kLimit); }
    ~SmallFileLimit() override { winplat::regtool::setFileSizeLimitForTests(0); }
    static constexpr std::uintmax_t kLimit = 512;
    TempRoot root;
};

TEST_F(SmallFileLimit, ExportRefusesAFileThatImportWouldRefuse)
{
    ASSERT_EQ(reg({"add", "HKCU\\Software\\L", "/v", "big", "/d", std::string(600, 'x')}).exitCode, 0);
    ASSERT_EQ(reg({"add", "HKCU\\Software\\L\\Small", "/v", "s", "/d", "x"}).exitCode, 0);
    const std::string file = (root.path() / "l.reg").string();

    InProcess big = reg({"export", "HKCU\\Software\\L", file});
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_EQ(big.err, "ERROR: Cannot export: the file would have 705 bytes, and reg import reads files of at most "
                       "512 bytes. Export a key further down.\n");
    EXPECT_FALSE(fs::exists(file));

    ASSERT_EQ(reg({"export", "HKCU\\Software\\L\\Small", file}).exitCode, 0);
    ASSERT_EQ(reg({"delete", "HKCU\\Software\\L", "/f"}).exitCode, 0);
    EXPECT_EQ(reg({"import", file}).exitCode, 0);
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\L\\Small"));

    writeFile(file, "REGEDIT4\r\n" + std::string(kLimit, ';'));
    InProcess tooLarge = reg({"import", file});
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_EQ(tooLarge.err, "ERROR: The file " + file + " is too large to import.\n");
}

// --- the ANSI code page -----------------------------------------------------------

// "Příliš žluťoučký kůň" and "Žluťoučký" in windows-1250, the default ANSI code page.
const std::string kCzech1250 = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";
const std::string kKey1250 = "\x8Elu\x9Dou\xE8k\xFD";

TEST(RegEncoding, ImportReadsRegedit4InTheAnsiCodePage)
{
    TempRoot root;
    const auto file = root.path() / "cz.reg";
    writeFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\" + kKey1250 + "]\r\n\"" + kKey1250 + "\"=\"" +
                        kCzech1250 + "\"\r\n\"Path\"=hex(2):25,48,4f,4d,45,25,5c,6b,f9,f2,00\r\n");
    InProcess r = reg({"import", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    RegKey key;
    ASSERT_EQ(RegKey::open(HKEY_CURRENT_USER, "Software\\Žluťoučký", KEY_READ, key), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(key.getString("Žluťoučký", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Příliš žluťoučký kůň");
    RegValue path;
    ASSERT_EQ(key.getValue("Path", path), ERROR_SUCCESS);
    EXPECT_EQ(std::string(path.data.begin(), path.data.end()), "%HOME%\\kůň\0"s);

    // And back: the same bytes, the strings of hex(2) data in the code page too.
    const auto again = root.path() / "again.reg";
    ASSERT_EQ(reg({"export", "HKCU\\Software\\Žluťoučký", again.string()}).exitCode, 0);
    EXPECT_EQ(readFile(again), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\" + kKey1250 +
                                   "]\r\n\"Path\"=hex(2):25,48,4f,4d,45,25,5c,6b,f9,f2,00\r\n\"" + kKey1250 + "\"=\"" +
                                   kCzech1250 + "\"\r\n\r\n");
}

TEST(RegEncoding, ImportStillReadsTheUtf8OfEarlierExports)
{
    TempRoot root;
    const auto file = root.path() / "utf8.reg";
    writeFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Žluťoučký]\r\n\"a\"=\"kůň\"\r\n"
                    "\"p\"=hex(2):6b,c5,af,c5,88,00\r\n");
    InProcess r = reg({"import", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Žluťoučký"}).out,
              "\nHKEY_CURRENT_USER\\Software\\Žluťoučký\n    a    REG_SZ    kůň\n    p    REG_EXPAND_SZ    kůň\n");
}

TEST(RegEncoding, ExportRefusesTextTheCodePageCannotHold)
{
    TempRoot root;
    const std::string file = (root.path() / "x.reg").string();
    const struct {
        std::vector<std::string> add;
        std::string key;
        std::string what;
    } cases[] = {
        {{"add", "HKCU\\Software\\D", "/v", "a", "/d", "Ω"}, "HKCU\\Software\\D",
         "the value \"a\" under HKEY_CURRENT_USER\\Software\\D"},
        {{"add", "HKCU\\Software\\N", "/v", "Ωmega", "/d", "x"}, "HKCU\\Software\\N",
         "the name of a value under HKEY_CURRENT_USER\\Software\\N"},
        {{"add", "HKCU\\Software\\K\\Ω", "/f"}, "HKCU\\Software\\K", "the key name HKEY_CURRENT_USER\\Software\\K\\Ω"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(reg(c.add).exitCode, 0);
        InProcess r = reg({"export", c.key, file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: Cannot export: " + c.what + " holds text that the ANSI code page (1250) cannot hold.\n");
        EXPECT_FALSE(fs::exists(file));
    }
}

}  // namespace
