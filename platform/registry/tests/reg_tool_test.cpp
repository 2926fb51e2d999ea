// The `reg` tool: query/add/delete/export/import through the binary, and its
// error paths in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "reg_command.h"
#include "test_support.h"
#include "winplat/regkey.h"

namespace {

using winplat::RegKey;
using winplat::test::ProcessResult;
using winplat::test::readFile;
using winplat::test::runRegTool;
using winplat::test::TempRoot;
using winplat::test::writeFile;

using winplat::test::InProcess;
using winplat::test::keyExists;
using winplat::test::reg;

constexpr const char* kExpectedExport =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Demo]\r\n"
    "@=\"default\"\r\n"
    "\"Blob\"=hex:00,01,fe,ff\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"List\"=hex(7):61,00,62,63,00,00\r\n"
    "\"Path\"=hex(2):25,48,4f,4d,45,25,00\r\n"
    "\"Text\"=\"a \\\"quoted\\\" \\\\ path\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Demo\\Sub]\r\n"
    "\"Czech\"=\"P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\"\r\n"  // windows-1250
    "\r\n";

constexpr const char* kExpectedQuery =
    "\n"
    "HKEY_CURRENT_USER\\Software\\Demo\n"
    "    (Default)    REG_SZ    default\n"
    "    Blob    REG_BINARY    0001FEFF\n"
    "    Count    REG_DWORD    0x2a\n"
    "    List    REG_MULTI_SZ    a\\0bc\n"
    "    Path    REG_EXPAND_SZ    %HOME%\n"
    "    Text    REG_SZ    a \"quoted\" \\ path\n"
    "\n"
    "HKEY_CURRENT_USER\\Software\\Demo\\Sub\n"
    "    Czech    REG_SZ    Příliš žluťoučký kůň\n"
    "\n";

TEST(RegTool, AddExportDeleteImportRoundTrip)
{
    TempRoot root;
    const std::string key = "HKCU\\Software\\Demo";
    const std::vector<std::vector<std::string>> adds = {
        {"add", key, "/ve", "/d", "default"},
        {"add", key, "/v", "Text", "/d", "a \"quoted\" \\ path"},
        {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "42"},
        {"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "0001feff"},
        {"add", key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%"},
        {"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0bc"},
        {"add", key + "\\Sub", "/v", "Czech", "/d", "Příliš žluťoučký kůň"},
    };
    for (const auto& args : adds) {
        ProcessResult r = runRegTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "The operation completed successfully.\n");
    }

    ProcessResult q = runRegTool({"query", key, "/s"});
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_EQ(q.out, kExpectedQuery);

    const auto file = root.path() / "demo.reg";
    ASSERT_EQ(runRegTool({"export", key, file.string()}).exitCode, 0);
    EXPECT_EQ(readFile(file), kExpectedExport);

    ASSERT_EQ(runRegTool({"delete", key, "/f"}).exitCode, 0);
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Demo"));

    ProcessResult imported = runRegTool({"import", file.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(runRegTool({"query", key, "/s"}).out, kExpectedQuery);

    const auto again = root.path() / "again.reg";
    ASSERT_EQ(runRegTool({"export", key, again.string(), "/y"}).exitCode, 0);
    EXPECT_EQ(readFile(again), kExpectedExport);
}

TEST(RegTool, QueryShowsOneValueTheDefaultAndSubkeys)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\Q\\Child", "/f"}).exitCode, 0);
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\Q", "/v", "Name", "/d", "x"}).exitCode, 0);

    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Q"}).out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\n    Name    REG_SZ    x\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Child\n");
    EXPECT_EQ(reg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Q", "/v", "Name"}).out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\n    Name    REG_SZ    x\n\n");
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Q", "/ve"}).out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\n    (Default)    REG_SZ    (value not set)\n\n");
}

TEST(RegTool, AsksBeforeOverwritingOrDeleting)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKCU\\SOFTWARE\\P", "/v", "A", "/d", "1"}).exitCode, 0);

    InProcess no = reg({"add", "HKCU\\SOFTWARE\\P", "/v", "A", "/d", "2"}, "no\n");
    EXPECT_EQ(no.exitCode, 1);
    EXPECT_EQ(no.out, "Value A exists, overwrite (Yes/No)? ");
    EXPECT_EQ(no.err, "ERROR: The operation was cancelled.\n");
    EXPECT_EQ(reg({"add", "HKCU\\SOFTWARE\\P", "/v", "A", "/d", "2"}, "yes\n").exitCode, 0);

    EXPECT_EQ(reg({"delete", "HKCU\\SOFTWARE\\P"}, "").exitCode, 1) << "no answer is no";
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\P"));
    EXPECT_EQ(reg({"delete", "HKCU\\SOFTWARE\\P", "/va"}, "y\n").exitCode, 0);
    EXPECT_EQ(reg({"query", "HKCU\\SOFTWARE\\P", "/v", "A"}).exitCode, 1);
}

TEST(RegTool, ImportDeletesKeysAndValuesAndJoinsContinuedLines)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\Old\\Deep", "/v", "x", "/d", "y"}).exitCode, 0);
    const auto file = root.path() / "in.reg";
    writeFile(file,
              "REGEDIT4\n"
              "\n"
              "; written by hand, LF line ends\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\n"
              "\"Keep\"=\"1\"\n"
              "\"Drop\"=\"x\"\n"
              "\"Bin\"=hex:01,02,\\\n"
              "  03,04\n"
              "\"Drop\"=-\n"
              "\n"
              "[HKEY_CLASSES_ROOT\\Imp.Class]\n"
              "@=\"Imp class\"\n"
              "\n"
              "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
              "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NeverWas]\n");
    InProcess r = reg({"import", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    RegKey imp;
    ASSERT_EQ(RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Imp", KEY_READ, imp), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(imp.valueNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Bin", "Keep"}));
    winplat::RegValue bin;
    ASSERT_EQ(imp.getValue("Bin", bin), ERROR_SUCCESS);
    EXPECT_EQ(bin.data, (std::vector<BYTE>{1, 2, 3, 4}));
    RegKey cls;
    std::string text;
    ASSERT_EQ(RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Imp.Class", KEY_READ, cls), ERROR_SUCCESS);
    EXPECT_EQ(cls.getString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Imp class");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old"));
}

struct MalformedCase {
    const char* label;
    const char* text;
    int line;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class MalformedImport : public ::testing::TestWithParam<MalformedCase> {};

// Every case has a good key section on line 2, which must not be applied.
TEST_P(MalformedImport, FailsWithTheLineAndChangesNothing)
{
    TempRoot root;
    const auto file = root.path() / "bad.reg";
    writeFile(file, GetParam().text);
    InProcess r = reg({"import", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    std::string prefix = "ERROR: Line " + std::to_string(GetParam().line) + " of " + file.string() + ": ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Partial"));
}

#define GOOD_START "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedImport,
    ::testing::Values(MalformedCase{"no_header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\n", 1},
                      MalformedCase{"utf16_header", "\xFF\xFEW\0i\0n\0", 1},
                      MalformedCase{"unknown_line", GOOD_START "hello\n", 3},
                      MalformedCase{"key_without_bracket", GOOD_START "[HKEY_LOCAL_MACHINE\\X\n", 3},
                      MalformedCase{"unknown_root", GOOD_START "[HKEY_NOWHERE\\X]\n", 3},
                      MalformedCase{"empty_key_component", GOOD_START "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3},
                      MalformedCase{"bad_hex", GOOD_START "\"a\"=hex:01,zz\n", 3},
                      MalformedCase{"hex_byte_too_long", GOOD_START "\"a\"=hex:123\n", 3},
                      MalformedCase{"dword_too_long", GOOD_START "\"a\"=dword:123456789\n", 3},
                      MalformedCase{"unterminated_string", GOOD_START "\"a\"=\"b\n", 3},
                      MalformedCase{"bad_escape", GOOD_START "\"a\"=\"c:\\temp\"\n", 3},
                      MalformedCase{"text_after_string", GOOD_START "\"a\"=\"b\" c\n", 3},
                      MalformedCase{"missing_equals", GOOD_START "\"a\" \"b\"\n", 3},
                      MalformedCase{"unknown_data", GOOD_START "\"a\"=qword:1\n", 3},
                      MalformedCase{"continued_past_end", GOOD_START "\"a\"=hex:01,\\\n", 3},
                      MalformedCase{"value_after_deleted_key",
                                    GOOD_START "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"a\"=\"b\"\n", 4}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegTool, MalformedImportThroughTheBinary)
{
    TempRoot root;
    const auto file = root.path() / "bad.reg";
    writeFile(file, GOOD_START "\"a\"=hex:0g\n");
    ProcessResult r = runRegTool({"import", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Line 3 of " + file.string() + ": bad hex byte\n");
}

class CommandLineError : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineError, ExitsOneWithOneErrorLine)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\X", "/v", "a", "/d", "b"}).exitCode, 0);
    InProcess r = reg(GetParam());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineError,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
                      std::vector<std::string>{"query"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE", "/x"},
                      std::vector<std::string>{"query", "HKXX\\SOFTWARE"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE", "/v"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE\\X", "/v", "a", "/ve"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE\\Nope"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE\\X", "/v", "nope"},
                      std::vector<std::string>{"query", "HKU\\S-1-5-18"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_DWORD", "/d", "12x"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_DWORD", "/d", "4294967296"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_DWORD", "/d", "-1"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_BINARY", "/d", "abc"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/t", "REG_WHAT"},
                      std::vector<std::string>{"add", "HKLM"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/v", "a", "/v", "b"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/v", "/f"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/v", "a", "/d", "/f"},
                      std::vector<std::string>{"add", "HKLM\\SOFTWARE\\X", "/v", "a", "/t", "/d", "1"},
                      std::vector<std::string>{"query", "HKLM\\SOFTWARE\\X", "/v", "/s"},
                      std::vector<std::string>{"delete", "HKLM\\SOFTWARE\\Nope", "/f"},
                      std::vector<std::string>{"delete", "HKLM\\SOFTWARE\\X", "/v", "nope", "/f"},
                      std::vector<std::string>{"delete", "HKLM", "/f"},
                      std::vector<std::string>{"export", "HKLM\\SOFTWARE"},
                      std::vector<std::string>{"export", "HKLM\\SOFTWARE", "/nonexistent/dir/x.reg", "/y"},
                      std::vector<std::string>{"import", "/nonexistent/file.reg"}));

TEST(RegTool, ASwitchWithoutItsValueAddsNothing)
{
    TempRoot root;
    InProcess r = reg({"add", "HKCU\\Software\\S", "/v", "/f"});
    EXPECT_EQ(r.err, "ERROR: Invalid syntax. Switch /v needs a value. Type \"reg /?\" for usage.\n");
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\S"));
}

// "The parameter is incorrect." alone leaves the user guessing: the message
// says which limit of the registry was broken.
TEST(RegTool, AnIncorrectParameterSaysWhichLimit)
{
    TempRoot root;
    ASSERT_EQ(reg({"add", "HKLM\\SOFTWARE\\Seed", "/f"}).exitCode, 0);
    std::string deep = "HKLM\\SOFTWARE";
    for (int level = 0; level < 599; ++level)
        deep += "\\a";
    const std::string longName(300, 'k');
    const std::string incorrect = "ERROR: The parameter is incorrect. ";
    const auto file = root.path() / "in.reg";
    writeFile(file, "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\W]\n\"w\"=hex(4):01,02\n");
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"deep key", {"add", deep, "/f"},
         incorrect + "A key may lie at most 512 levels below its hive's root, and this one would lie 600.\n"},
        {"deep class key", {"add", "HKCR" + deep.substr(4 + 9), "/f"},
         incorrect + "A key may lie at most 512 levels below its hive's root, and this one would lie 601.\n"},
        {"long key name", {"add", "HKCU\\Software\\" + longName, "/f"},
         incorrect + "A key name may have at most 255 characters, and one here has 300.\n"},
        {"long key name read", {"query", "HKLM\\SOFTWARE\\" + longName},
         incorrect + "A key name may have at most 255 characters, and one here has 300.\n"},
        {"long value name", {"add", "HKCU\\Software\\V", "/v", std::string(16384, 'v'), "/d", "x", "/f"},
         incorrect + "A value name may have at most 16383 characters, and this one has 16384.\n"},
        {"short dword", {"import", file.string()},
         "ERROR: Line 3 of " + file.string() + ": The parameter is incorrect. REG_DWORD data must be 4 bytes, and this "
         "has 2.\n"},
    };
    for (const auto& c : cases) {
        InProcess r = reg(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.label;
        EXPECT_EQ(r.err, c.error) << c.label;
    }
}

TEST(RegTool, AReadAtAMissingRegistryReportsItAndStartsNone)
{
    TempRoot root;
    const std::string typo = (root.path() / "typo").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "HKLM\\SOFTWARE"}, {"query", "HKCR\\CLSID", "/s"},
          {"export", "HKLM\\SOFTWARE", (root.path() / "x.reg").string()}, {"delete", "HKLM\\SOFTWARE", "/f"}}) {
        std::vector<std::string> argv{testsupport::toolPath("reg")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = testsupport::runProgram(argv, {}, {{"WINPLAT_ROOT", typo}});
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "ERROR: The registry hive " + typo + "/machine.hive does not exist.\n");
    }
    ProcessResult user = testsupport::runProgram({testsupport::toolPath("reg"), "query", "HKCU\\Software"}, {},
                                                 {{"WINPLAT_ROOT", typo}});
    EXPECT_EQ(user.err, "ERROR: The registry hive " + typo + "/user.hive does not exist.\n");
    EXPECT_FALSE(std::filesystem::exists(typo));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "x.reg"));
}

}  // namespace
