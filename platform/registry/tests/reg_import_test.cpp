// `reg import` as an administrator meets it: names with NUL characters,
// imports that fail half way, huge files, the version 5 form and 64-bit
// values; and the registry transaction an import runs in.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "reg_command.h"
#include "regedit_file.h"
#include "test_support.h"
#include "testsupport/sqlite_file_faults.h"
#include "winplat/regkey.h"

namespace {

using namespace std::string_literals;
using winplat::RegKey;
using winplat::RegValue;
using winplat::test::TempRoot;
using winplat::test::writeFile;

using winplat::test::InProcess;
using winplat::test::keyExists;
using winplat::test::reg;

InProcess importText(const TempRoot& root, const std::string& text)
{
    const auto file = root.path() / "in.reg";
    writeFile(file, text);
    return reg({"import", file.string()});
}

std::string lineError(const TempRoot& root, int line)
{
    return "ERROR: Line " + std::to_string(line) + " of " + (root.path() / "in.reg").string() + ": ";
}

// --- NUL characters -----------------------------------------------------------

TEST(RegImport, ANulInAKeyNameIsRefusedAndDeletesNothing)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCR\\Registered.Class", "/ve", "/d", "x"}).exitCode, 0);
    ASSERT_EQ(reg({"add", "HKLM\\Software\\Acme\\Temp", "/f"}).exitCode, 0);

    InProcess r = importText(root, "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software\0\\Acme\\Temp]\n"s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, lineError(root, 2) + "the key name holds a NUL character\n");
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Registered.Class"));
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Acme\\Temp"));
}

TEST(RegImport, ANulInAValueNameOrAnArgumentIsRefused)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\K", "/ve", "/d", "default"}).exitCode, 0);

    InProcess r = importText(root, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n\"\0tail\"=-\n"s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, lineError(root, 3) + "the value name holds a NUL character\n");

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"delete", "HKLM\\SOFTWARE\0\\K"s, "/f"},
             {"delete", "HKLM\\SOFTWARE\\K", "/v", "\0tail"s, "/f"},
             {"add", "HKLM\\SOFTWARE\\K", "/v", "\0x"s, "/d", "y", "/f"}}) {
        InProcess a = reg(args);
        EXPECT_EQ(a.exitCode, 1);
        EXPECT_EQ(a.err, "ERROR: Invalid syntax. An argument holds a NUL character. Type \"reg /?\" for usage.\n");
    }
    std::string text;
    RegKey key;
    ASSERT_EQ(RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    EXPECT_EQ(key.getString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "default");
    EXPECT_EQ(key.deleteValue("\0tail"s), ERROR_INVALID_PARAMETER) << "would have named the default value";
    EXPECT_EQ(key.setString("\0x"s, "y"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\0\\K"s, KEY_READ, key), ERROR_INVALID_PARAMETER);
}

// Export refuses a name that import would not read back as it stands: a line
// break would start a line of its own (another key, say), and a NUL is
// refused on import. Such names reach a hive only from outside the
// registry functions, or (line breaks) through them.
TEST(RegExport, RefusesNamesTheFileCannotCarry)
{
    using winplat::regtool::ExportedKey;
    const std::string key = "HKEY_CURRENT_USER\\Software\\E";
    const RegValue text{"", REG_SZ, {'x', 0}};
    struct Case {
        const char* label;
        ExportedKey exported;
        std::string error;
    };
    const Case cases[] = {
        {"line break in a value name",
         {key, {RegValue{"a\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Injected]", REG_SZ, {'x', 0}}}},
         "a value name under " + key + " holds a line break, which REGEDIT4 cannot carry"},
        {"NUL in a value name",
         {key, {RegValue{"a\0b"s, REG_SZ, {'x', 0}}}},
         "a value name under " + key + " holds a NUL character, which REGEDIT4 cannot carry"},
        {"NUL in a key name", {key + "\0x"s, {text}}, "a key name holds a NUL character, which REGEDIT4 cannot carry"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string error;
        EXPECT_FALSE(winplat::regtool::formatRegFile({c.exported}, out, error)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// --- all or nothing -------------------------------------------------------------

TEST(RegImport, AFailingStepLeavesNothingOfTheImport)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Before", "/v", "a", "/d", "old"}).exitCode, 0);
    const std::string tooLong(300, 'k');  // a key name may have 255 characters
    InProcess r = importText(root,
                             "REGEDIT4\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n"
                             "\"a\"=\"1\"\n"
                             "[HKEY_CURRENT_USER\\Software\\Before]\n"
                             "\"a\"=\"new\"\n"
                             "[-HKEY_CURRENT_USER\\Software\\Before]\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" +
                                 tooLong + "]\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, lineError(root, 7) + RegErrorText(ERROR_INVALID_PARAMETER) +
                         " A key name may have at most 255 characters, and one here has 300.\n");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half"));
    RegKey before;
    std::string text;
    ASSERT_EQ(RegKey::open(HKEY_CURRENT_USER, "Software\\Before", KEY_READ, before), ERROR_SUCCESS);
    EXPECT_EQ(before.getString("a", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "old");
}

TEST(RegistryTransaction, LandsWholeOrNotAtAll)
{
    TempRoot root;
    {
        winplat::RegistryTransaction dropped;
        RegKey key;
        ASSERT_EQ(RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dropped", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        ASSERT_EQ(key.setDword("n", 1), ERROR_SUCCESS);
        EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dropped")) << "the unit sees its own changes";
        winplat::RegistryTransaction nested;
        EXPECT_EQ(nested.commit(), ERROR_INVALID_PARAMETER) << "one unit per thread";
    }
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dropped"));

    winplat::RegistryTransaction kept;
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_CURRENT_USER, "Software\\Kept", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    EXPECT_EQ(key.setDword("n", 2), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software"), ERROR_ACCESS_DENIED) << "a failed call is undone alone";
    EXPECT_EQ(kept.commit(), ERROR_SUCCESS);
    DWORD n = 0;
    EXPECT_EQ(key.getDword("n", n), ERROR_SUCCESS);
    EXPECT_EQ(n, 2u);
}

// Both hives made (each with a key), and a file that imports a key into
// each of them, "Landed".
std::filesystem::path importIntoBothHives(const TempRoot& root)
{
    EXPECT_EQ(reg({"add", "HKLM\\SOFTWARE\\Seed", "/f"}).exitCode, 0);
    EXPECT_EQ(reg({"add", "HKCU\\Software\\Seed", "/f"}).exitCode, 0);
    const auto file = root.path() / "both.reg";
    writeFile(file,
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Landed]\n\"v\"=\"1\"\n\n"
              "[HKEY_CURRENT_USER\\Software\\Landed]\n\"v\"=\"1\"\n");
    return file;
}

// A kill before any of the file operations of an import into both hives
// (each write, sync, truncation and deletion SQLite makes) leaves both keys
// or neither. Each hive is read alone, as a program that opens only one of
// them would (the order changing from one kill to the next), and passes
// the checks of an open: it must answer as the other one does.
TEST(RegistryTransaction, AKillAnywhereInACommitToBothHivesLeavesBothOrNeither)
{
    TempRoot root;
    const auto file = importIntoBothHives(root);
    int landed = 0;
    int lost = 0;
    for (int at = 1;; ++at) {
        ASSERT_LT(at, 500) << "the import never ran to its end";
        winplat::registryResetForTests();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::SqliteFileFaults faults(testsupport::SqliteFileFaults::Fault::kill, at);
            ::_exit(reg({"import", file.string()}).exitCode == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "status " << status << " at operation " << at;

        const bool userFirst = at % 2 == 0;
        const HKEY first = userFirst ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const HKEY second = userFirst ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        winplat::registryResetForTests();
        const bool inFirst = keyExists(first, "Software\\Landed");
        winplat::registryResetForTests();
        const bool inSecond = keyExists(second, "Software\\Landed");
        ASSERT_EQ(inFirst, inSecond) << "killed before operation " << at << (userFirst ? ", user hive read first" : "");
        if (finished) {
            EXPECT_TRUE(inFirst);
            break;
        }
        ++(inFirst ? landed : lost);
        if (inFirst) {
            // The next kill starts from the same hives.
            ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Landed"), ERROR_SUCCESS) << at;
            ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Landed"), ERROR_SUCCESS) << at;
        }
    }
    EXPECT_GT(lost, 0) << "no kill before the commit";
    EXPECT_GT(landed, 0) << "no kill after the commit";
}

// While an older program keeps the user hive in write-ahead-log mode, the
// hives cannot commit as one: an import into both fails whole, saying the
// hive is busy, and one into a single hive still lands.
TEST(RegistryTransaction, WhileTheUserHiveCannotJoinAnImportWritesOneHiveOnly)
{
    TempRoot root;
    const auto both = importIntoBothHives(root);
    winplat::registryResetForTests();
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        sqlite3* db = nullptr;
        const bool held = sqlite3_open(root.userHive().c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM keys", nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
        char byte = held ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0)
            ::_exit(2);
        ::_exit(held ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);

    InProcess r = reg({"import", both.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Nothing of " + both.string() + " was imported: " + RegErrorText(ERROR_BUSY) + "\n");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Landed"));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Landed"));
    InProcess one = importText(root, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Alone]\n\"v\"=\"1\"\n");
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Alone"));

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
}

// Wherever the disk fills up during an import into both hives (every write
// from the n-th on fails), nothing of it lands, and the message names the
// hive and the cause, never a line of the file, which is not at fault.
TEST(RegImport, AFullDiskLeavesNothingAndBlamesNoLine)
{
    TempRoot root;
    const auto file = importIntoBothHives(root);
    const std::string failed = "ERROR: Nothing of " + file.string() + " was imported: The registry hive file";
    int failures = 0;
    for (int at = 1;; ++at) {
        ASSERT_LT(at, 500) << "the import never ran to its end";
        winplat::registryResetForTests();
        InProcess r{};
        {
            testsupport::SqliteFileFaults full(testsupport::SqliteFileFaults::Fault::diskFull, at);
            r = reg({"import", file.string()});
            winplat::registryResetForTests();
        }
        if (r.exitCode == 0)
            break;
        ++failures;
        EXPECT_EQ(r.err.rfind(failed, 0), 0U) << r.err;
        EXPECT_NE(r.err.find(": No space left on device.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Landed")) << "disk full from operation " << at;
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Landed")) << "disk full from operation " << at;
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Landed"));
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Landed"));
}

TEST(RegistryTransaction, AProcessKilledInsideLeavesNothing)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\Seed", "/f"}).exitCode, 0);  // the hive exists before the child opens it
    pid_t child = ::fork();
    if (child == 0) {
        winplat::RegistryTransaction unit;
        RegKey key;
        bool made = RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half", KEY_ALL_ACCESS, key) == ERROR_SUCCESS &&
                    key.setDword("n", 1) == ERROR_SUCCESS;
        ::_exit(made ? 0 : 1);  // no destructor, no rollback: as if killed
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    winplat::registryResetForTests();
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half"));
}

// --- size -----------------------------------------------------------------------

// This process's resident memory, in bytes.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(RegImport, MemoryFollowsTheContentNotTheLineCount)
{
    TempRoot root;
    constexpr std::size_t kBlankLines = 24u << 20;
    const std::string text = "REGEDIT4\n" + std::string(kBlankLines, '\n') + "[HKEY_CURRENT_USER\\Software\\End]\n";

    // Whatever the parser keeps per line is alive when the last line's step
    // arrives; one record per blank line would be many times the text.
    const long before = residentBytes();
    long atEnd = 0;
    int steps = 0, errorLine = 0;
    std::string error;
    auto onStep = [&](const winplat::regtool::ImportStep& step) {
        ++steps;
        atEnd = residentBytes();
        EXPECT_EQ(step.line, static_cast<int>(kBlankLines) + 2);
    };
    ASSERT_TRUE(winplat::regtool::parseRegFile(text, onStep, errorLine, error)) << error;
    EXPECT_EQ(steps, 1);
    EXPECT_LT(atEnd - before, static_cast<long>(kBlankLines)) << "grew by " << atEnd - before << " bytes";

    const auto file = root.path() / "blank.reg";
    writeFile(file, text);
    InProcess r = reg({"import", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\End"));
}

// --- version 5 and REG_QWORD -----------------------------------------------------

// UTF-16LE bytes with a byte-order mark, as the version 5 form is written.
std::string utf16File(std::u16string_view text)
{
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST(RegImport, ReadsTheVersion5Form)
{
    TempRoot root;
    InProcess r = importText(root, utf16File(u"Windows Registry Editor Version 5.00\r\n"
                                             u"\r\n"
                                             u"[HKEY_CURRENT_USER\\Software\\Five\\Žluťoučký]\r\n"
                                             u"@=\"kůň \\\"quoted\\\"\"\r\n"
                                             u"\"Count\"=dword:0000002a\r\n"
                                             u"\"Big\"=hex(b):f0,de,bc,9a,78,56,34,12\r\n"
                                             u"\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,\\\r\n"
                                             u"  00,00\r\n"
                                             u"\"List\"=hex(7):61,00,00,00,7e,01,00,00,00,00\r\n"
                                             u"\"Raw\"=hex:01,02\r\n"));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    InProcess q = reg({"query", "HKCU\\Software\\Five\\Žluťoučký"});
    EXPECT_EQ(q.out,
              "\nHKEY_CURRENT_USER\\Software\\Five\\Žluťoučký\n"
              "    (Default)    REG_SZ    kůň \"quoted\"\n"
              "    Big    REG_QWORD    0x123456789abcdef0\n"
              "    Count    REG_DWORD    0x2a\n"
              "    List    REG_MULTI_SZ    a\\0ž\n"
              "    Path    REG_EXPAND_SZ    %HOME%\n"
              "    Raw    REG_BINARY    0102\n");
    RegKey key;
    RegValue path;
    ASSERT_EQ(RegKey::open(HKEY_CURRENT_USER, "Software\\Five\\Žluťoučký", KEY_READ, key), ERROR_SUCCESS);
    ASSERT_EQ(key.getValue("Path", path), ERROR_SUCCESS);
    EXPECT_EQ(std::string(path.data.begin(), path.data.end()), "%HOME%\0"s) << "stored as UTF-8, like every string";
}

TEST(RegImport, RefusesBrokenVersion5Text)
{
    TempRoot root;
    const struct {
        const char* label;
        std::string text;
        int line;
    } cases[] = {
        {"lone surrogate", utf16File(u"Windows Registry Editor Version 5.00\r\n") + "\x00\xD8"s, 1},
        {"odd byte count", utf16File(u"Windows Registry Editor Version 5.00\r\n") + "x", 1},
        {"odd string data", utf16File(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\F]\r\n"
                                      u"\"s\"=hex(1):41,00,42\r\n"),
         3},
        {"short qword", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\F]\n\"q\"=hex(b):01,02\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InProcess r = importText(root, c.text);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind(lineError(root, c.line), 0), 0u) << r.err;
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\F"));
    }
}

TEST(RegTool, AddsQueriesAndExportsQwords)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Q", "/v", "Hex", "/t", "REG_QWORD", "/d", "0x123456789abcdef0"}).exitCode,
              0);
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Q", "/v", "Max", "/t", "reg_qword", "/d", "18446744073709551615"}).exitCode,
              0);
    EXPECT_EQ(reg({"add", "HKCU\\Software\\Q", "/v", "Over", "/t", "REG_QWORD", "/d", "18446744073709551616"}).exitCode,
              1);
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Q"}).out,
              "\nHKEY_CURRENT_USER\\Software\\Q\n"
              "    Hex    REG_QWORD    0x123456789abcdef0\n"
              "    Max    REG_QWORD    0xffffffffffffffff\n");

    const auto file = root.path() / "q.reg";
    ASSERT_EQ(reg({"export", "HKCU\\Software\\Q", file.string()}).exitCode, 0);
    EXPECT_NE(winplat::test::readFile(file).find("\"Hex\"=hex(b):f0,de,bc,9a,78,56,34,12\r\n"), std::string::npos);
    ASSERT_EQ(reg({"delete", "HKCU\\Software\\Q", "/f"}).exitCode, 0);
    ASSERT_EQ(reg({"import", file.string()}).exitCode, 0);
    EXPECT_NE(reg({"query", "HKCU\\Software\\Q", "/v", "Hex"}).out.find("REG_QWORD    0x123456789abcdef0"),
              std::string::npos);
}

// --- output and roots --------------------------------------------------------------

TEST(RegTool, OutputThatCannotBeWrittenIsAFailure)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Out", "/v", "a", "/d", "b"}).exitCode, 0);
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    std::ostringstream err;
    std::istringstream in;
    EXPECT_EQ(winplat::regtool::runReg({"query", "HKCU\\Software\\Out"}, full, err, in), 1);
    EXPECT_EQ(err.str(), "ERROR: Unable to write the output.\n");
}

TEST(RegTool, OtherUsersAndHardwareProfilesAreUnsupportedRoots)
{
    TempRoot root;
    for (const char* key : {"HKU\\S-1-5-18", "HKEY_USERS\\.DEFAULT", "HKCC\\System"}) {
        InProcess r = reg({"query", key});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("ERROR: Invalid key name: ") + key + "\n");
    }
}

}  // namespace
