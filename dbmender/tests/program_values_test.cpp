// The command-line reader and the small file services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "program_values.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/machine.h"

namespace {

namespace fs = std::filesystem;
using dbmender::FileExists;
using dbmender::GetCommandLineParam;
using dbmender::GetShortPath;
using dbmender::MakeDir;
using testsupport::TempFolder;

// One row of the parameterised table: the whole command line, the name looked up, and the value
// GetCommandLineParam must return, which is "" whenever the name is absent or carries nothing.
struct ParamCase {
    const char* commandLine;
    const char* name;
    const char* value;
};

// Lets gtest print a failing row as its bracketed command line and the name, rather than the
// struct's raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << "[" << c.commandLine << "] " << c.name; }

class CommandLineParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(CommandLineParam, Value)
{
    const ParamCase& c = GetParam();
    EXPECT_EQ(GetCommandLineParam(c.commandLine, c.name), c.value);
}

// The cases below show that quotes around a value are dropped, a ";" inside them is kept, and AR,
// which never appears, yields "".
constexpr const char* kExample = R"(/SP=SQL2KSP2 /Run="fullupgrade" /DBVER="1521;1900")";

// The rows show a name matched in any letter case, blank or empty command lines giving "", blanks
// inside quotes trimmed ("  Hotovo, diky.  " becomes "Hotovo, diky.") and quotes inside a value
// removed (a"b"c becomes abc).
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParam,
    ::testing::Values(
        ParamCase{kExample, "SP", "SQL2KSP2"}, ParamCase{kExample, "Run", "fullupgrade"},
        ParamCase{kExample, "DBVER", "1521;1900"}, ParamCase{kExample, "AR", ""},
        ParamCase{R"(/SP=C:\sp.exe /Run=upgrade)", "run", "upgrade"},
        ParamCase{R"(/SP=C:\sp.exe /Run=upgrade)", "RUN", "upgrade"},
        // The name is found inside the earlier Backup piece; one character
        // after it is skipped and the rest of that piece is the value.
        ParamCase{R"(/Backup=C:\run\b.bak /Run=upgrade)", "Run", "b.bak"},
        ParamCase{"/SP", "SP", ""}, ParamCase{"/SP=", "SP", ""}, ParamCase{"/SP= ", "SP", ""},
        ParamCase{"", "SP", ""}, ParamCase{"     ", "SP", ""},
        // Text before the first slash is a piece of its own.
        ParamCase{"SP=x.exe /Run=upgrade", "SP", "x.exe"},
        // The skipped character of a name ending in "=" is the opening quote.
        ParamCase{R"(/DataSource="SRV\INST" /InitialCatalog="CVD")", "DataSource=", R"(SRV\INST)"},
        ParamCase{R"(/DataSource="SRV\INST" /InitialCatalog="CVD")", "initialcatalog=", "CVD"},
        ParamCase{R"(/TEXTAF="  Hotovo, diky.  " /AR=true)", "TEXTAF", "Hotovo, diky."},
        ParamCase{R"(/TEXTAF=a"b"c)", "textaf", "abc"}, ParamCase{"/AR=true", "AR", "true"},
        ParamCase{"/AR=TRUE", "ar", "TRUE"},
        // An empty name is found at the start of the first piece with text.
        ParamCase{"/SP=x", "", "P=x"}, ParamCase{"/Run=upgrade", "Backup", ""}));

// Whether a switch is there at all, whatever its value reads as.
TEST(CommandLineSwitch, PresentWhenAPieceBeginsWithItsName)
{
    struct Case {
        const char* commandLine;
        bool present;
    };
    // The rows show a match in any letter case, with "=", ":" or nothing after the name, after
    // leading blanks or with no slash at all. A longer name such as SPX does not count, and
    // neither does SP inside a value or another name.
    const Case cases[] = {
        {"/SP=", true},           {"/SP", true},         {"/sp=/opt/sp/setup.sh", true},
        {"/Run=upgrade /SP= ", true}, {" /SP:x", true},   {"SP=x", true},
        {"/SPX=1", false},        {"", false},           {"/Backup=sp.bak", false},
        {"/Run=upgrade", false},  {"/DataSource=SP", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbmender::HasCommandLineSwitch(c.commandLine, "SP"), c.present) << c.commandLine;
}

TEST(CommandLineParamEdges, HugeCommandLineAndEntryLine)
{
    const std::string huge = "/" + std::string(1 << 20, 'x') + "/Run=upgrade";
    EXPECT_EQ(GetCommandLineParam(huge, "Run"), "upgrade");
    // 1,048,576 slashes and nothing else: every piece is empty and the name is never found.
    EXPECT_EQ(GetCommandLineParam(std::string(1 << 20, '/'), "Run"), "");

    // Collects the log lines written while it lives.
    dbmender_test::LogCapture capture;
    GetCommandLineParam("/SP=x", "SP");
    const auto lines = capture.texts();
    // One call writes exactly two lines, and the second one, checked next, names the module and
    // function, then a tab and both arguments quoted and comma-separated.
    ASSERT_EQ(lines.size(), 2u) << capture.all();
    EXPECT_EQ(lines[1], "Dbmender[mdlLibrary](GetCommandLineParam)\t\"/SP=x\", \"SP\"");
}

TEST(ProgramCommandLine, ArgumentsJoinedAsOnAWindowsCommandLine)
{
    const char* argv[] = {"dbmender", "/SP=SQL2KSP2", "/TEXTAF=a b", "/Run=\"upgrade\""};
    // argv[0] is the program's own name and is left out of the joined line checked next.
    dbmender::SetCommandLineFromArguments(4, argv);
    // An argument holding a blank is wrapped whole in double quotes; one that holds quotes but no
    // blank is kept as it is.
    EXPECT_EQ(dbmender::ProgramCommandLine(), R"(/SP=SQL2KSP2 "/TEXTAF=a b" /Run="upgrade")");
    // The reader strips the wrapping quotes again, so the blank survives the round trip.
    EXPECT_EQ(GetCommandLineParam(dbmender::ProgramCommandLine(), "TEXTAF"), "a b");
    EXPECT_EQ(GetCommandLineParam(dbmender::ProgramCommandLine(), "Run"), "upgrade");
    // The command line is program-wide state, so it is emptied for the tests that follow.
    dbmender::SetProgramCommandLine("");
}

TEST(MakeDir, CreatesEveryMissingLevelOfTheFolderPart)
{
    TempFolder temp;
    const std::string base = temp.path().string();
    EXPECT_TRUE(MakeDir(base + "/a/b/file.txt"));
    EXPECT_TRUE(fs::is_directory(temp / "a/b"));
    EXPECT_FALSE(fs::exists(temp / "a/b/file.txt"));
    EXPECT_TRUE(MakeDir(base + "/a/b/file.txt"));  // already there
    // With a trailing slash, the whole path is folders.
    EXPECT_TRUE(MakeDir(base + "/c/d/"));
    EXPECT_TRUE(fs::is_directory(temp / "c/d"));
    // Blanks and double quotes are used literally in folder names.
    EXPECT_TRUE(MakeDir(base + "/with blank/\"quoted\"/f"));
    EXPECT_TRUE(fs::is_directory(temp / "with blank/\"quoted\""));
    // A path with no folder part, and the root alone, both count as success.
    EXPECT_TRUE(MakeDir("no-folder-part.txt"));
    EXPECT_TRUE(MakeDir("/"));
}

TEST(MakeDir, FailsWhenALevelCannotBeMade)
{
    TempFolder temp;
    testsupport::writeFile(temp / "file", "x");
    // A regular file standing where a folder level must go makes the call fail.
    EXPECT_FALSE(MakeDir(temp.file("file") + "/x/y.txt"));
    // Root is not held back by permission bits, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        fs::create_directory(temp / "ro");
        // With read and search rights but no write right, the x level cannot be made inside.
        fs::permissions(temp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(MakeDir(temp.file("ro") + "/x/y.txt"));
        // Write rights are given back so the temporary folder can be removed.
        fs::permissions(temp / "ro", fs::perms::owner_all);
    }
}

TEST(FileExists, OnlyRegularFilesOrLinksToThem)
{
    TempFolder temp;
    testsupport::writeFile(temp / "file", "x");
    fs::create_symlink(temp / "file", temp / "link");
    fs::create_symlink(temp / "missing", temp / "dangling");
    ASSERT_EQ(::mkfifo(temp.file("fifo").c_str(), 0600), 0);
    // Links are followed: a link to a regular file counts, while a dangling link, a FIFO, a
    // folder, a missing name or an empty path do not.
    EXPECT_TRUE(FileExists(temp.file("file")));
    EXPECT_TRUE(FileExists(temp.file("link")));
    EXPECT_FALSE(FileExists(temp.file("dangling")));
    EXPECT_FALSE(FileExists(temp.file("fifo")));
    EXPECT_FALSE(FileExists(temp.path().string()));
    EXPECT_FALSE(FileExists(temp.file("missing")));
    EXPECT_FALSE(FileExists(""));
}

TEST(GetShortPath, ExistingPathIsItsOwnShortForm)
{
    TempFolder temp;
    testsupport::writeFile(temp / "a b.txt", "x");
    // An existing path comes back unchanged, blank included; a missing or empty one gives "".
    EXPECT_EQ(GetShortPath(temp.file("a b.txt")), temp.file("a b.txt"));
    EXPECT_EQ(GetShortPath(temp.file("missing")), "");
    EXPECT_EQ(GetShortPath(""), "");
    // A form longer than the 255-character buffer is no short form.
    EXPECT_EQ(GetShortPath(temp.path().string() + std::string(300, '/') + "a b.txt"), "");
}

}  // namespace

namespace {

TEST(MachineValues, NamesAndAdministratorTestWithTheirLogLines)
{
    dbmender_test::LogCapture capture;
    const std::string computer = dbmender::GetComputerName();
    const std::string user = dbmender::fnGetUserName();
    const bool admin = dbmender::fnIsNTAdmin();
    // Each value must equal what the winplat layer reports directly.
    EXPECT_EQ(computer, winplat::computerName());
    EXPECT_EQ(user, winplat::samUserName());
    EXPECT_EQ(admin, winplat::isAdministrator());
    ASSERT_FALSE(computer.empty());
    ASSERT_FALSE(user.empty());

    // Decimal value of the name's last byte, taken as unsigned char so that bytes above 127 print
    // as 128 to 255 and never negative; a name ending in 'A' gives "65".
    const auto code = [](const std::string& name) { return std::to_string(static_cast<unsigned char>(name.back())); };
    const auto lines = capture.lines();
    // Five lines: the first is not checked, then one for the computer name, two for the user name
    // and one for the administrator test.
    ASSERT_EQ(lines.size(), 5u) << capture.all();
    // The name sits between "##" marks, followed by ":" and its last byte's code, then a tab, 0
    // and two more tabs.
    EXPECT_EQ(lines[1].text, "Dbmender[mdlLibrary](GetComputerName)\t##" + computer + "##:" + code(computer) + "\t0\t\t");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].text, "Dbmender[mdlLibrary](fnGetUserName)\t##" + user + "##:" + code(user) + "\t0\t\t");
    EXPECT_EQ(lines[3].text, "Dbmender[mdlLibrary](fnGetUserName)" + user + "\t");
    EXPECT_EQ(lines[4].text, std::string("Dbmender[mdlLibrary](fnIsNTAdmin)fnIsNTAdmin=") + (admin ? "True" : "False") + "\t");
}

}  // namespace
