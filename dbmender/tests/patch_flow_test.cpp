// The patch flow end to end through the recording user interface on the
// embedded engine: the version check, the unpacked patch, the upgrade modes,
// the normal, backup and service-pack paths, the finisher, the running
// client, and the connection test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log_capture.h"
#include "messages.h"
#include "patch_flow.h"
#include "patch_flow_fixture.h"
#include "patch_instance.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "user_interface.h"
#include "winplat/sql_embedded.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::patchInstance;
using dbmender_test::RecordingUserInterface;
using dbmender_test::UiEvent;
using sqltest::SqlInstanceFixture;

using dbmender_test::kGo;

class PatchFlow : public dbmender_test::PatchFlowFixture {};

TEST_F(PatchFlow, VersionCheckCases)
{
    struct Case {
        const char* range;
        const char* current;
        bool passes;
        std::string box;
    };
    std::string tooNew = message(10);
    tooNew.replace(tooNew.find("#1"), 2, "7").replace(tooNew.find("#2"), 2, "8");
    std::string outside = message(11);
    outside.replace(outside.find("#1"), 2, "4").replace(outside.find("#2"), 2, "5").replace(outside.find("#3"), 2, "9");
    const Case cases[] = {
        {"", "not even asked", true, ""},
        {"7", "7", true, ""},
        {"8", "7", false, tooNew},
        {"5;9", "4", false, outside},
        {"5;9", "9", true, ""},
        {"7", "seven", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " / " + c.current);
        ui.clear();
        setVersion(c.current);
        EXPECT_EQ(dbmender::CheckDBVersion(c.range), c.passes);
        EXPECT_EQ(boxTexts(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    }
}

TEST_F(PatchFlow, AFailedVersionCheckEmptiesThePatchAndEnds)
{
    setVersion("seven");
    write("#patch#/bin/new.dll", "new");
    dbmender::SetProgramCommandLine("/DBVER=7");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_TRUE(fs::is_empty(client("#patch#")));
    EXPECT_FALSE(fs::exists(client("bin/new.dll")));
    EXPECT_TRUE(ui.messageBoxes().empty());
}

TEST_F(PatchFlow, NormalPathMovesThePatchRunsItAndEndsWithMessage6)
{
    write("#patch#/bin/new.dll", "new");
    writePatch("2024.1");
    ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender::kClientKey, "UpgradeDB_Kompleted", "0"));
    dbmender::SetProgramCommandLine("/DBVER=\"5;9\"");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(testsupport::readFile(client("bin/new.dll")), "new");
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = '2024.1'"), "3");
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = '2024.1-row'"), "1");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
    EXPECT_EQ(setting("UpgradeDB_Kompleted"), "0");  // only the upgrade modes write the values
    EXPECT_NE(log.all().find("Probíhá aktualizace corvanty. Čekejte prosím a nerestartujte počítač."),
              std::string::npos);
}

TEST_F(PatchFlow, AMissingVersionLineAsksAndCancelEndsWithTheScriptExtended)
{
    write("patch.sql", "INSERT INTO appversion VALUES ('nomark-row', 1);\r\n" + kGo + "\r\n");
    ui.answerNext(dbmender::vbCancel);
    ui.answerNext(dbmender::vbCancel);  // for the question when a running client's warning came first
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(ui.messageBoxes().back().number, dbmender::vbInformation + dbmender::vbOKCancel);
    EXPECT_NE(testsupport::readFile(client("patch.sql")).find("--<~###GO###~>--\r\n"), std::string::npos);
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
}

TEST_F(PatchFlow, AFailingPatchEndsWithMessage7)
{
    write("patch.sql", "--@@appver=bad\r\nINSERT INTO no_such_table VALUES (1);\r\n" + kGo + "\r\n");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
}

TEST_F(PatchFlow, UpgradeModeWritesTheValuesAndCleansUp)
{
    for (const char* mode : {"Upgrade", "upgrade"}) {
        SCOPED_TRACE(mode);
        const bool runs = std::string(mode) == "upgrade";
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender::kClientKey, "UpgradeDB_Kompleted", "x"));
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender::kClientKey, "DowngradeDB", "x"));
        write("upgradetemp/a/b.txt", "old");
        write("backup/bt.dat", "bt");
        write("backup/backup.bak", "current");
        write("backup/~backup.bak", "older");
        writePatch("up-" + std::string(mode));
        dbmender::SetProgramCommandLine(std::string("/Run=") + mode);
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(setting("UpgradeDB_Kompleted"), runs ? "1" : "x");
        EXPECT_EQ(setting("DowngradeDB"), runs ? "0" : "x");
        EXPECT_EQ(fs::exists(client("upgradetemp/a")), !runs);
        EXPECT_EQ(fs::exists(client("backup/bt.dat")), !runs);
        EXPECT_EQ(testsupport::readFile(client("backup/~backup.bak")), runs ? "current" : "older");
    }
}

TEST_F(PatchFlow, TheWriteAccessTestKeepsTheValue)
{
    ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender::kClientKey, "UpgradeFile_InProgress", "5"));
    writePatch("ar");
    dbmender::SetProgramCommandLine("/AR=true");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(setting("UpgradeFile_InProgress"), "5");
}

TEST_F(PatchFlow, BackupPathPatchesARestoredCopyAndDropsIt)
{
    writePatch("trial");
    dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");  // the client database untouched
    EXPECT_NE(log.all().find("restore databaze"), std::string::npos);
}

TEST_F(PatchFlow, AMissingBackupFileIsNamedAndEnds)
{
    dbmender::SetProgramCommandLine("/Backup=none.bak");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Soubor zalohy databaze " + client("none.bak") +
                                                   " pro aplikaci Corvanta databaze neexistuje."});
}

TEST_F(PatchFlow, ABackupThatIsNotOneLeavesTheWindowOpenWithMessage12)
{
    write("junk.bak", "not a backup");
    dbmender::SetProgramCommandLine("/Backup=junk.bak");
    EXPECT_FALSE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(ui.eventsOf(UiEvent::Kind::Idle).size(), 1u);
    ASSERT_FALSE(ui.messageBoxes().empty());
    EXPECT_EQ(ui.messageBoxes().back().text, message(12));
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
}

TEST_F(PatchFlow, ADamagedClientDatabaseEndsWithMessage7)
{
    const fs::path database = winplat::embeddedInstanceFolder(SqlInstanceFixture::dataSource) / "Data" / "cvd.mdf";
    const fs::path saved = client("cvd.saved");
    fs::copy_file(database, saved);
    std::ofstream(database, std::ios::binary | std::ios::in) << std::string(4096, '\x5a');
    writePatch("damaged");
    const bool ended = ends([] { dbmender::DoUpgrade(); });
    fs::copy_file(saved, database, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(boxTexts().empty());
    EXPECT_EQ(boxTexts().back(), message(7));
}

class ServicePack : public PatchFlow {
protected:
    void SetUp() override
    {
        PatchFlow::SetUp();
        if (!dbmender::fnIsNTAdmin())
            GTEST_SKIP() << "the service-pack path needs an administrator";
        dbmender::SetProgramCommandLine("/SP=SQL2KSP2 /Backup=ignored.bak");
    }
    void TearDown() override
    {
        // The path revokes the running account's Windows login; give it back.
        const std::string account = dbmender::fnGetUserName();
        patchInstance().sql().admin()->executeImmediate("sp_grantlogin '" + account + "'\nsp_addsrvrolemember '" +
                                                        account + "', 'sysadmin'");
        PatchFlow::TearDown();
    }
    std::string installer(const std::string& body, bool executable = true)
    {
        const std::string path = (folder_.path() / "setup sp.sh").string();
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    testsupport::TempFolder folder_;
};

TEST_F(ServicePack, TheInstallersExitCodeChoosesTheMessage)
{
    struct Case {
        std::string body;
        bool executable;
        int message;
    };
    const std::string args = (folder_.path() / "args").string();
    const Case cases[] = {
        {"printf '%s|' \"$@\" > '" + args + "'\nexit 0\n", true, 6},
        {"exit 1\n", true, 7},
        {"exit 0\n", false, 7},  // an installer that cannot be started has not installed anything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ui.clear();
        const std::string path = installer(c.body, c.executable);
        EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(path); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(c.message)});
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));  // the backup path did not run
    }
    EXPECT_EQ(testsupport::readFile(args), "/QUIET|/INSTANCENAME=CORVANTA|/WARNRESTART|");
    EXPECT_EQ(dbmender::ServicePackCommandLine("/a b/setup.sh"),
              "\"/a b/setup.sh\" /QUIET  /INSTANCENAME=CORVANTA /WARNRESTART");
}

TEST_F(ServicePack, AMissingInstallerIsMessage5)
{
    EXPECT_TRUE(ends([&] { dbmender::DoUpgrade((folder_.path() / "none").string()); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(5)});
}

TEST_F(PatchFlow, RunFullUpgradeRunsOnlyForFullupgrade)
{
    write("#patch#/html/page.htm", "page");
    dbmender::SetProgramCommandLine("/Run=FullUpgrade");
    EXPECT_FALSE(ends([] { dbmender::RunFullUpgrade(); }));
    EXPECT_TRUE(ui.events().empty());

    dbmender::SetProgramCommandLine("/Run=fullupgrade");
    EXPECT_TRUE(ends([] { dbmender::RunFullUpgrade(); }));
    EXPECT_EQ(testsupport::readFile(client("html/page.htm")), "page");
    EXPECT_EQ(setting("UpgradeDB_Kompleted"), "1");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
}

TEST_F(PatchFlow, ARunningClientOnlyWarns)
{
    testsupport::TempFolder folder;
    const std::string image = (folder.path() / "xcorvdesk.exe").string();
    fs::copy_file("/bin/sleep", image);
    pid_t child = 0;
    char* const argv[] = {const_cast<char*>(image.c_str()), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&child, image.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_FALSE(dbmender::CVDstopped());
    writePatch("warned");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, message(2));
    EXPECT_EQ(boxes[0].title, message(3));
    EXPECT_EQ(boxes[1].text, message(6));
    EXPECT_TRUE(dbmender::CVDstopped());
}

TEST_F(PatchFlow, TheConnectionTestNamesAnUnknownLoginAndLetsARunningServiceGoOn)
{
    EXPECT_EQ(dbmender::TryDatabaseConection(), "");  // running already
    dbmender::gstrUID = "nobody";
    EXPECT_EQ(dbmender::TryDatabaseConection(), "Uživatel neni v aplikaci založen!");
    writePatch("refused");
    EXPECT_FALSE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Uživatel neni v aplikaci založen!"});
    EXPECT_NE(log.all().find("Spousteci parametry: "), std::string::npos);
}

}  // namespace
