// Registry access against a private registry: reading through the ANSI code
// page and its buffers, writing, and the end of the program when the machine
// hive may not be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "testsupport/environment.h"
#include "user_interface.h"
#include "winplat/regkey.h"

namespace {

namespace fs = std::filesystem;
using namespace dbmender;
using dbmender_test::LogCapture;
using dbmender_test::RecordingUserInterface;

// Every test here reads and writes its values under this one key path, in whichever hive it uses.
constexpr const char* kKey = "SOFTWARE\\Tellaris\\corvanta";

class RegistryAccess : public ::testing::Test {
protected:
    // gintLanguage is program-wide and the message tests change it, so it goes back to 0 after
    // each test.
    void TearDown() override { gintLanguage = 0; }

    // Creates the key if needed and stores the bytes exactly as given under the declared type, so
    // a test can store a string without a terminator, with NULs inside, or with a type that does
    // not match its bytes. An ASSERT failing here returns from this helper only.
    void putRaw(HKEY hive, const char* name, DWORD type, std::string_view data)
    {
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::create(hive, kKey, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        ASSERT_EQ(key.setBinary(name, {reinterpret_cast<const BYTE*>(data.data()), data.size()}, type), ERROR_SUCCESS);
    }
    // The appended NUL makes the data a terminated string in the machine hive.
    void putString(const char* name, const std::string& text) { putRaw(HKEY_LOCAL_MACHINE, name, REG_SZ, text + '\0'); }

    // Makes the machine hive file read-only; its permission bits decide for root too.
    void makeMachineHiveReadOnly()
    {
        putString("InstallDir", "/opt/corvanta");
        winplat::registryResetForTests();
        // Only read bits remain, so no one has a write bit on the hive file.
        fs::permissions(root.path() / "machine.hive", fs::perms::owner_read | fs::perms::group_read);
    }

    LogCapture log;  // made first: the logger is found in the program-wide registry
    // Declared after log, so it is built after the capture and destroyed before it.
    testsupport::WinplatRootScope root;
};

TEST_F(RegistryAccess, GetSettingNewReadsThroughTheAnsiBuffer)
{
    const struct {
        const char* label;
        DWORD type;
        std::string data;
        std::string expected;
    } cases[] = {
        {"plain", REG_SZ, std::string("C:\\corvanta\0", 12), "C:\\corvanta"},
        {"no-break space", REG_SZ, std::string("a\xC2\xA0" "b\0", 5), "a b"},
        {"Czech letters", REG_SZ, std::string("Příliš žluťoučký") + '\0', "Příliš žluťoučký"},
        {"outside the code page", REG_SZ, std::string("\xE6\x97\xA5\0", 4), "?"},
        {"NULs inside", REG_SZ, std::string("ab\0cd\0", 6), "abcd"},
        {"255 characters", REG_SZ, std::string(255, 'x') + '\0', std::string(255, 'x')},
        {"256 characters", REG_SZ, std::string(256, 'x') + '\0', ""},
        {"300 characters", REG_SZ, std::string(300, 'x') + '\0', ""},
        {"300 two-byte characters", REG_SZ, [] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "\xC5\xBE";
             return s + '\0';
         }(), ""},
        {"type ignored", REG_DWORD, std::string("\x41\0\0\0", 4), "A"},
    };
    for (const auto& c : cases) {
        // Each row overwrites the same value, so only the current row's data is read.
        putRaw(HKEY_LOCAL_MACHINE, "Value", c.type, c.data);
        EXPECT_EQ(GetSettingNew(kKey, "Value", HKEY_LOCAL_MACHINE), c.expected) << c.label;
    }
    // A missing value, a missing key or the wrong hive all read as "".
    EXPECT_EQ(GetSettingNew(kKey, "Missing", HKEY_LOCAL_MACHINE), "");
    EXPECT_EQ(GetSettingNew("SOFTWARE\\Missing", "Value", HKEY_LOCAL_MACHINE), "");
    EXPECT_EQ(GetSettingNew(kKey, "Value", HKEY_CURRENT_USER), "");
}

TEST_F(RegistryAccess, GetSettingNewLogsAValueWithoutTerminator)
{
    // Zero bytes under REG_SZ, so the value has no terminator at all.
    putRaw(HKEY_LOCAL_MACHINE, "Empty", REG_SZ, "");
    EXPECT_EQ(GetSettingNew(kKey, "Empty", HKEY_LOCAL_MACHINE), "");
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 3u) << log.all();
    // The entry line quotes the key and the value name.
    EXPECT_EQ(lines[1], "Dbmender[mdlRegistry](GetSettingNew)\t\"SOFTWARE\\Tellaris\\corvanta\", \"Empty\"");
    // The error line has an empty field, then number 5, the source name and the description.
    EXPECT_EQ(lines[2], "Dbmender[mdlRegistry](GetSettingNew)\t\t5\tDbmender\tInvalid procedure call or argument");
}

TEST_F(RegistryAccess, GetRegValueReadsStringsOnly)
{
    const struct {
        const char* label;
        DWORD type;
        std::string data;
        bool ok;
        std::string expected;
    } cases[] = {
        {"plain", REG_SZ, std::string("abc\0", 4), true, "abc"},
        {"empty", REG_SZ, std::string("\0", 1), true, ""},
        {"no terminator, one character", REG_SZ, "a", true, ""},
        {"254 characters", REG_SZ, std::string(254, 'y') + '\0', true, std::string(254, 'y')},
        {"255 characters", REG_SZ, std::string(255, 'y') + '\0', false, ""},
        {"no-break space kept", REG_SZ, std::string("a\xC2\xA0" "b\0", 5), true, "a\xC2\xA0" "b"},
    };
    for (const auto& c : cases) {
        putRaw(HKEY_CURRENT_USER, "Value", c.type, c.data);
        std::string value;
        // The type is reset to 0 on each row, so the REG_SZ check proves the call set it.
        DWORD type = 0;
        EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, kKey, "Value", value, type), c.ok) << c.label;
        EXPECT_EQ(value, c.expected) << c.label;
        EXPECT_EQ(type, REG_SZ) << c.label;
    }
    std::string value;
    DWORD type = 0;
    EXPECT_FALSE(GetRegValue(HKEY_CURRENT_USER, "SOFTWARE\\Missing", "Value", value, type));
    EXPECT_FALSE(GetRegValue(HKEY_CURRENT_USER, kKey, "Missing", value, type));
}

TEST_F(RegistryAccess, GetRegValueRefusesADwordWithAnErrorLine)
{
    putRaw(HKEY_CURRENT_USER, "Number", REG_DWORD, std::string("\x01\0\0\0", 4));
    std::string value = "before";
    DWORD type = 0;
    EXPECT_FALSE(GetRegValue(HKEY_CURRENT_USER, kKey, "Number", value, type));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, "before");
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 3u) << log.all();
    // The hive handle is logged as a signed number, followed by the key, the name and the type as
    // passed in, here 0.
    EXPECT_EQ(lines[1],
              "Dbmender[mdlRegistry](GetRegValue)\t-2147483647, \"SOFTWARE\\Tellaris\\corvanta\", \"Number\", 0");
    EXPECT_EQ(lines[2], "Dbmender[mdlRegistry](GetRegValue)\t\t-2147221504\tDbmender\tUnsupported ValueType");
}

TEST_F(RegistryAccess, SetRegValueWritesStrings)
{
    EXPECT_TRUE(SetRegValue(HKEY_CURRENT_USER, kKey, "LastType", "2"));
    EXPECT_TRUE(SetRegValue(HKEY_CURRENT_USER, kKey, "LocalName", "Jiří Novák"));
    // An empty string is written and read back as "".
    EXPECT_TRUE(SetRegValue(HKEY_CURRENT_USER, kKey, "GlobalName", ""));
    std::string value;
    DWORD type = 0;
    EXPECT_TRUE(GetRegValue(HKEY_CURRENT_USER, kKey, "LocalName", value, type));
    EXPECT_EQ(value, "Jiří Novák");
    EXPECT_EQ(GetSettingNew(kKey, "LastType", HKEY_CURRENT_USER), "2");
    EXPECT_EQ(GetSettingNew(kKey, "GlobalName", HKEY_CURRENT_USER), "");

    makeMachineHiveReadOnly();
    // On a read-only hive this writer returns false instead of ending the program.
    EXPECT_FALSE(SetRegValue(HKEY_LOCAL_MACHINE, kKey, "UpgradeDB_Kompleted", "1"));
    EXPECT_EQ(GetSettingNew(kKey, "InstallDir", HKEY_LOCAL_MACHINE), "/opt/corvanta");
}

TEST_F(RegistryAccess, SetSettingNewWritesUnderTheMachineKey)
{
    RecordingUserInterface ui;
    // On success nothing reaches the user interface, as the last check confirms.
    SetSettingNew(kKey, "UpgradeFile_InProgress", "1", REG_SZ);
    SetSettingNew(kKey, "Blob", "ab", REG_BINARY);
    EXPECT_EQ(GetSettingNew(kKey, "UpgradeFile_InProgress", HKEY_LOCAL_MACHINE), "1");
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::open(HKEY_LOCAL_MACHINE, kKey, KEY_READ, key), ERROR_SUCCESS);
    winplat::RegValue blob;
    ASSERT_EQ(key.getValue("Blob", blob), ERROR_SUCCESS);
    EXPECT_EQ(blob.type, REG_BINARY);
    // The REG_BINARY value holds the two bytes of "ab" and nothing more.
    EXPECT_EQ(std::string(blob.data.begin(), blob.data.end()), "ab");
    EXPECT_TRUE(ui.events().empty());
}

TEST_F(RegistryAccess, SetSettingNewWithoutWriteAccessEndsTheProgramWithTheAdministratorMessage)
{
    const struct {
        std::int16_t language;
        const char* message;
    } cases[] = {
        {1029,
         "Pro spuštení aplikace Corvanty kliknete pravým tlacítkem myši na spustitelný soubor a zvolte \r\n\r\n"
         "<Spustit jako Administrátor>"},
        {1033,
         "To run aplication of Corvanta, right-click on the executable file and select \r\n\r\n<Run as Administrator>"},
        {0,
         "To run aplication of Corvanta, right-click on the executable file and select \r\n\r\n<Run as Administrator>"},
    };
    // Language 1029 gets the Czech text, while both 1033 and 0 get the English one.
    makeMachineHiveReadOnly();
    for (const auto& c : cases) {
        // A new recorder for each row, so each row sees exactly one box.
        RecordingUserInterface ui;
        gintLanguage = c.language;
        // After a failed write the call shows the administrator message, OK-only and titled
        // Dbmender, then ends the program by throwing ProgramEnd; the last recorded event is
        // EndProgram.
        EXPECT_THROW(SetSettingNew(kKey, "UpgradeFile_InProgress", "1", REG_SZ), ProgramEnd);
        ASSERT_EQ(ui.messageBoxes().size(), 1u);
        EXPECT_EQ(ui.messageBoxes()[0].text, c.message);
        EXPECT_EQ(ui.messageBoxes()[0].number, vbOKOnly);
        EXPECT_EQ(ui.messageBoxes()[0].title, "Dbmender");
        EXPECT_TRUE(ui.programEnded());
        EXPECT_EQ(ui.events().back().kind, dbmender_test::UiEvent::Kind::EndProgram);
    }
    // The failed write also leaves an error line with number 5 and the system's "Access is denied"
    // text.
    EXPECT_NE(log.all().find("Dbmender[mdlRegistry](SetSettingNew)\t\t5\tDbmender\tAccess is denied"),
              std::string::npos)
        << log.all();
}

TEST(AdministratorMessage, OlderSystemsGetTheLogonText)
{
    // This test has no fixture, so it sets the language itself and resets it to 0 at its end.
    gintLanguage = 1029;
    EXPECT_EQ(AdministratorMessage(5),
              "Pro tuto operaci je nutné se prihlásit do operacního systému Windows jako uživatel s administrátorskými "
              "právy.");
    gintLanguage = 1033;
    EXPECT_EQ(AdministratorMessage(5),
              "To run corvanta upgrade or patch it is necessary to logon to Windows OS as an administrator.");
    gintLanguage = 0;
}

TEST(GetOSVersion, FixedWindowsTen)
{
    // Indexes 0 to 3 return fixed values, and any index outside that range on either side returns
    // -2.
    EXPECT_EQ(GetOSVersion(0), 10);
    EXPECT_EQ(GetOSVersion(1), 0);
    EXPECT_EQ(GetOSVersion(2), 19045);
    EXPECT_EQ(GetOSVersion(3), 2);
    EXPECT_EQ(GetOSVersion(4), -2);
    EXPECT_EQ(GetOSVersion(-1), -2);
}

}  // namespace
