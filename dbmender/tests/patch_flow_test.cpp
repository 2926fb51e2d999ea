// The patch flow end to end through the recording user interface on the
// embedded engine: the version check, the unpacked patch, the upgrade modes,
// the normal, backup and service-pack paths, the finisher, the running
// client, and the connection test.
#include "patch_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "exit_codes.h"
#include "log_capture.h"
#include "messages.h"
#include "patch_flow_fixture.h"
#include "patch_instance.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "script_runner.h"
#include "server_grants.h"
#include "taken_script.h"
#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "testsupport/write_failures.h"
#include "user_interface.h"
#include "winplat/regkey.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_embedded.h"
#include "winplat/text_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::patchInstance;
using dbmender_test::RecordingUserInterface;
using dbmender_test::UiEvent;
using sqltest::SqlInstanceFixture;

using dbmender_test::kGo;

class PatchFlow : public dbmender_test::PatchFlowFixture {
protected:
    std::size_t errorLineCount() const
    {
        const auto lines = log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.level == 2; }));
    }
};

TEST_F(PatchFlow, VersionCheckCases)
{
    using dbmender::VersionCheck;
    struct Case {
        const char* range;
        const char* current;
        VersionCheck outcome;
        std::string box;
    };
    std::string tooNew = message(10);
    tooNew.replace(tooNew.find("#1"), 2, "7").replace(tooNew.find("#2"), 2, "8");
    std::string outside = message(11);
    outside.replace(outside.find("#1"), 2, "4").replace(outside.find("#2"), 2, "5").replace(outside.find("#3"), 2, "9");
    const std::string malformed = dbmender::VersionSwitchMalformedText();
    const Case cases[] = {
        {"", "not even asked", VersionCheck::passed, ""},
        {"7", "7", VersionCheck::passed, ""},
        {"8", "7", VersionCheck::outsideRange, tooNew},
        {"5;9", "4", VersionCheck::outsideRange, outside},
        {"5;9", "9", VersionCheck::passed, ""},
        {"7", "seven", VersionCheck::notChecked, message(12)},
        {"abc", "7", VersionCheck::notChecked, malformed},
        {"5;x", "7", VersionCheck::notChecked, malformed},
        {";9", "7", VersionCheck::notChecked, malformed},
        {"5;7;9", "7", VersionCheck::notChecked, malformed},
        {"7;5", "7", VersionCheck::notChecked, malformed},
        {"99999", "7", VersionCheck::notChecked, malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " / " + c.current);
        ui.clear();
        setVersion(c.current);
        EXPECT_EQ(dbmender::CheckDBVersion(c.range), c.outcome);
        EXPECT_EQ(boxTexts(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    }
    EXPECT_NE(malformed.find("/DBVER="), std::string::npos);
}

// The patch is deleted only when the version was read and lies outside the
// range; a check that could not be made keeps it, and the exit code tells
// the two apart.
TEST_F(PatchFlow, OnlyAVersionOutsideTheRangeDeletesThePatch)
{
    struct Case {
        const char* name;
        const char* commandLine;
        const char* version;
        const char* login;  // "" for the run's own
        bool deleted;
        int exitCode;
    };
    const Case cases[] = {
        {"outside the range", "/DBVER=8", "7", "", true, dbmender::kExitVersionOutsideRange},
        {"a range that does not convert", "/DBVER=abc", "7", "", false, dbmender::kExitNotRun},
        {"a version that is no number", "/DBVER=7", "seven", "", false, dbmender::kExitNotRun},
        {"a version query that fails", "/DBVER=7", "7", "nobody", false, dbmender::kExitNotRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        setVersion(c.version);
        write("#patch#/bin/new.dll", "new");
        writePatch("kept");
        const std::string login = dbmender::gstrUID;
        if (*c.login != '\0') dbmender::gstrUID = c.login;
        dbmender::SetProgramCommandLine(c.commandLine);
        const bool ended = ends([] { dbmender::DoUpgrade(); });
        dbmender::gstrUID = login;
        EXPECT_TRUE(ended);
        EXPECT_EQ(ui.exitCode(), c.exitCode);
        EXPECT_EQ(fs::exists(client("#patch#/bin/new.dll")), !c.deleted);
        EXPECT_FALSE(fs::exists(client("bin/new.dll")));
        EXPECT_EQ(boxTexts().size(), 1u);  // the check says why
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
        fs::remove_all(client("#patch#"));
        fs::create_directories(client("#patch#"));
    }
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
    EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
    EXPECT_EQ(setting("UpgradeDB_Kompleted"), "0");  // only the upgrade modes write the values
    EXPECT_NE(log.all().find("Probíhá aktualizace corvanty. Čekejte prosím a nerestartujte počítač."),
              std::string::npos);
}

TEST_F(PatchFlow, AMissingVersionLineAsksAndCancelEndsWithTheScriptExtended)
{
    write("#patch#/patch.sql", "INSERT INTO appversion VALUES ('nomark-row', 1);\r\n" + kGo + "\r\n");
    ui.answerNext(dbmender::vbCancel);
    ui.answerNext(dbmender::vbCancel);  // for the question when a running client's warning came first
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(ui.messageBoxes().back().number, dbmender::vbInformation + dbmender::vbOKCancel);
    EXPECT_NE(testsupport::readFile(client("patch.sql")).find("--<~###GO###~>--\r\n"), std::string::npos);
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
    EXPECT_EQ(ui.exitCode(), dbmender::kExitCancelled);
}

TEST_F(PatchFlow, AFailingPatchEndsWithMessage7)
{
    write("#patch#/patch.sql", "--@@appver=bad\r\nINSERT INTO no_such_table VALUES (1);\r\n" + kGo + "\r\n");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
}

// With the tags (parameters 63 and 64) empty the script runs
// whole; a script whose lines end with a lone CR runs every line (its first
// line's "--" comment ends there), and ends with message 6.
TEST_F(PatchFlow, AWholePatchWithLoneCrLineEndsAppliesEveryRowAndEndsWithMessage6)
{
    patchInstance().queryClient("UPDATE parameters SET par_value = '' WHERE param_id IN (63, 64)");
    write("#patch#/patch.sql",
          "--@@appver=cr-flow\rINSERT INTO appversion VALUES ('cr-flow-1', 1); -- a row\r"
          "INSERT INTO appversion VALUES ('cr-flow-2', 1);\r");
    const bool ended = ends([] { dbmender::DoUpgrade(); });
    patchInstance().queryClient("UPDATE parameters SET par_value = '" + kGo + "' WHERE param_id = 63");
    patchInstance().queryClient("UPDATE parameters SET par_value = '" + dbmender_test::kIgnore +
                                "' WHERE param_id = 64");
    EXPECT_TRUE(ended);
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version LIKE 'cr-flow-_'"), "2");
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = 'cr-flow'"), "3");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
}

// A block whose transaction is still open when osql ends (here a
// script that begins one of its own and never commits it) was rolled back:
// the patch failed, message 7, nothing applied.
TEST_F(PatchFlow, APatchThatLeavesItsTransactionOpenEndsWithMessage7)
{
    patchInstance().queryClient("UPDATE parameters SET par_value = '' WHERE param_id IN (63, 64)");
    write("#patch#/patch.sql",
          "--@@appver=open-flow\r\nBEGIN TRANSACTION;\r\nINSERT INTO appversion VALUES ('open-flow-1', 1);\r\n");
    const bool ended = ends([] { dbmender::DoUpgrade(); });
    patchInstance().queryClient("UPDATE parameters SET par_value = '" + kGo + "' WHERE param_id = 63");
    patchInstance().queryClient("UPDATE parameters SET par_value = '" + dbmender_test::kIgnore +
                                "' WHERE param_id = 64");
    EXPECT_TRUE(ended);
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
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
    EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");  // the client database untouched
    EXPECT_NE(log.all().find("restore databaze"), std::string::npos);
}

TEST_F(PatchFlow, AMissingBackupFileIsNamedAndEnds)
{
    writePatch("no-backup");
    dbmender::SetProgramCommandLine("/Backup=none.bak");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Soubor zalohy databaze " + client("none.bak") +
                                                   " pro aplikaci Corvanta databaze neexistuje."});
    EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
}

TEST_F(PatchFlow, ABackupThatIsNotOneLeavesTheWindowOpenWithMessage12)
{
    writePatch("junk-backup");
    write("junk.bak", "not a backup");
    dbmender::SetProgramCommandLine("/Backup=junk.bak");
    EXPECT_FALSE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(ui.eventsOf(UiEvent::Kind::Idle).size(), 1u);
    ASSERT_FALSE(ui.messageBoxes().empty());
    EXPECT_EQ(ui.messageBoxes().back().text, message(12));
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);  // once the window that stays open is closed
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

// A plain login puts a chain of views in place of the checkpoints table of
// cvd. The version check and a patch block that reads the checkpoint end
// with an error (message 12; message 7 with the block's error in its log),
// never with a crash. Both run on a stack of 512 KB, where a few thousand
// views do what tens of thousands do to the usual 8 MB.
TEST_F(PatchFlow, AChainOfViewsThatAPlainLoginPlantedFailsTheVersionCheckAndTheBlock)
{
    constexpr int kViews = 2000;
    constexpr std::size_t kSmallStack = std::size_t{512} << 10;
    std::string plant = "BEGIN;\nALTER TABLE checkpoints RENAME TO checkpoints_kept;\n"
                        "CREATE VIEW planted_v0 AS SELECT * FROM checkpoints_kept;\n";
    std::string restore = "BEGIN;\nDROP VIEW checkpoints;\n";
    for (int i = 1; i <= kViews; ++i) {
        plant += "CREATE VIEW planted_v" + std::to_string(i) + " AS SELECT * FROM planted_v" + std::to_string(i - 1) +
                 ";\n";
        restore += "DROP VIEW planted_v" + std::to_string(kViews + 1 - i) + ";\n";
    }
    plant += "CREATE VIEW checkpoints AS SELECT * FROM planted_v" + std::to_string(kViews) + ";\nCOMMIT;\n";
    restore += "DROP VIEW planted_v0;\nALTER TABLE checkpoints_kept RENAME TO checkpoints;\nCOMMIT;\n";
    const auto asPlainLogin = [this](const std::string& name, const std::string& script) {
        write(name, script);
        return testsupport::runProgram({testsupport::toolPath("osql"), "-U", SqlInstanceFixture::plainLogin, "-P",
                                        SqlInstanceFixture::plainPassword, "-d", "cvd", "-b", "-i", client(name)});
    };
    const auto planted = asPlainLogin("plant.sql", plant);
    ASSERT_EQ(planted.exitCode, 0) << planted.out << planted.err;

    dbmender::VersionCheck checked = dbmender::VersionCheck::passed;
    testsupport::runOnStack(kSmallStack, [&checked] { checked = dbmender::CheckDBVersion("7"); });
    const std::vector<std::string> checkBoxes = boxTexts();
    ui.clear();
    write("#patch#/patch.sql", "--@@appver=chain\r\nSELECT chk_value FROM checkpoints;\r\n" + kGo + "\r\n");
    bool ended = false;
    {
        const testsupport::ChildStackLimit stack(kSmallStack);  // for osql
        testsupport::runOnStack(std::size_t{8} << 20, [&] { ended = ends([] { dbmender::DoUpgrade(); }); });
    }
    const auto restored = asPlainLogin("restore.sql", restore);

    EXPECT_EQ(checked, dbmender::VersionCheck::notChecked);
    EXPECT_EQ(checkBoxes, std::vector<std::string>{message(12)});
    EXPECT_TRUE(ended);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    const std::string errLog = testsupport::readFile(client("log/#patch-ErrLog.log"));
    EXPECT_NE(errLog.find("Msg 8631, Level 17"), std::string::npos) << errLog;
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
}

TEST_F(PatchFlow, AnOsqlThatCannotStartAndALoneCrScriptNeverPassForAnotherOutcome)
{
    // osql applies the patch's own block and cannot be started for the
    // version block; a script with lone CR line ends is a script of lines.
    testsupport::TempFolder tools;
    const std::string realOsql =
        dbmender::GetSettingNew(dbmender_test::kSqlPathKey, "SQLPath", HKEY_LOCAL_MACHINE) + "/Binn/osql";
    fs::create_directories(tools.path() / "Binn");
    const fs::path wrapper = tools.path() / "Binn" / "osql";
    std::ofstream(wrapper) << "#!/bin/sh\nchmod a-x \"$0\"\nexec '" << realOsql << "' \"$@\"\n";
    struct Case {
        const char* name;
        std::string script;
        bool unstartable;
        std::vector<std::string> boxes;
        const char* appliedVersion;  // "" when the patch must have left no version row
    };
    const Case cases[] = {
        {"osql cannot start for the version block",
         "--@@appver=nostart\r\nINSERT INTO appversion VALUES ('nostart-row', 1);\r\n" + kGo + "\r\n", true,
         {message(17), message(7)}, ""},
        {"lone CR line ends", "--@@appver=cr-only\rINSERT INTO appversion VALUES ('cr-only-row', 1);\r" + kGo + "\r",
         false, {message(6)}, "cr-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().queryClient("DELETE FROM appversion");
        write("#patch#/patch.sql", c.script);
        if (c.unstartable) {
            fs::permissions(wrapper, fs::perms::owner_all);
            ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender_test::kSqlPathKey, "SQLPath",
                                              tools.path().string()));
        }
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        if (c.unstartable) {
            ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender_test::kSqlPathKey, "SQLPath",
                                              fs::path(realOsql).parent_path().parent_path().string()));
        }
        EXPECT_EQ(boxTexts(), c.boxes);
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE type = 3"),
                  *c.appliedVersion != '\0' ? "1" : "0");
        if (*c.appliedVersion != '\0') {
            EXPECT_EQ(patchInstance().queryClient("SELECT version FROM appversion WHERE type = 3"), c.appliedVersion);
        }
    }
}

// A script that the patch holds under two names is neither of them: the run
// fails with an error line.
TEST_F(PatchFlow, AScriptUnderTwoNamesRunsNeither)
{
    for (const char* name : {"patch.sql", "Patch.SQL"})
        write("#patch#/" + std::string(name),
              "--@@appver=" + std::string(name) + "\r\nINSERT INTO appversion VALUES ('row', 1);\r\n" + kGo);
    const std::size_t errorsBefore = errorLineCount();
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
    EXPECT_GT(errorLineCount(), errorsBefore) << log.all();
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
}

// The client folder's names count without regard to case, as the move
// counts them: a script moved onto an older "PATCH.SQL" is the one that
// runs, patch after patch.
TEST_F(PatchFlow, AScriptMovedOntoAnOlderUpperCaseNameIsTheOneThatRuns)
{
    write("PATCH.SQL", "--@@appver=old\r\nINSERT INTO appversion VALUES ('old-row', 1);\r\n" + kGo + "\r\n");
    for (const char* version : {"first", "second"}) {
        SCOPED_TRACE(version);
        ui.clear();
        write("#patch#/patch.sql", "--@@appver=" + std::string(version) + "\r\nINSERT INTO appversion VALUES ('" +
                                       version + "-row', 1);\r\n" + kGo + "\r\n");
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
        EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = '" + std::string(version) +
                                              "-row'"),
                  "1");
        EXPECT_FALSE(fs::exists(client("patch.sql")));
    }
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'old-row'"), "0");
}

// Names that collide where case does not count, in the patch or in the
// client folder, and a file of the patch where the client has a folder of
// its name (or a folder where it has a file): nothing of the patch moves, the
// run fails with an error line, and the patch stays in "#patch#" whole.
TEST_F(PatchFlow, CollidingNamesOrKindsLeaveThePatchWholeAndFail)
{
    struct Case {
        const char* name;
        std::vector<const char*> patch;  // files of "#patch#" beside patch.sql
        std::vector<const char*> client;
        const char* commandLine;
    };
    const Case cases[] = {
        {"two names in the patch", {"a.txt", "A.TXT"}, {}, ""},
        {"a client folder under two names", {"Bin/x.dll"}, {"bin/old.dll", "BIN/old.dll"}, ""},
        {"the script under two names in the client folder", {"new.txt"}, {"patch.sql", "PATCH.SQL"}, ""},
        {"two names in the patch, in the finisher", {"a.txt", "A.TXT"}, {}, "/Run=fullupgrade"},
        {"a file where the client has a folder", {"bin/new.dll", "reports"}, {"reports/r1.txt"}, ""},
        {"a folder where the client has a file", {"bin/new.dll", "config/app.ini/x.txt"}, {"config/app.ini"}, ""},
        {"a file where the client has a folder of another case",
         {"Reports"},
         {"reports/r1.txt"},
         "/Backup=backup3.bak"},
        {"a folder where the client has a file, in the finisher",
         {"config/app.ini/x.txt"},
         {"config/app.ini"},
         "/Run=fullupgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        write("#patch#/patch.sql",
              "--@@appver=clash\r\nINSERT INTO appversion VALUES ('clash-row', 1);\r\n" + kGo + "\r\n");
        for (const char* file : c.patch) write("#patch#/" + std::string(file), file);
        for (const char* file : c.client) write(file, "old");
        dbmender::SetProgramCommandLine(c.commandLine);
        const std::size_t errorsBefore = errorLineCount();
        EXPECT_TRUE(ends([] {
            dbmender::RunFullUpgrade();
            dbmender::DoUpgrade();
        }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_GT(errorLineCount(), errorsBefore) << log.all();
        EXPECT_TRUE(fs::exists(client("#patch#/patch.sql")));
        for (const char* file : c.patch) EXPECT_EQ(testsupport::readFile(client("#patch#/" + std::string(file))), file);
        for (const char* file : c.client) EXPECT_EQ(testsupport::readFile(client(file)), "old");
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
    }
}

// A file of the patch that cannot be put in place (a full disk, a write that
// fails part way) leaves the client's file whole and ends the run as failed
// before the script runs, what did not move still in "#patch#". Started
// again once the cause is gone, the run completes the patch, script
// included; a start after that runs no script again.
TEST_F(PatchFlow, AFileThatCannotBePutInPlaceFailsTheRunBeforeItsScriptAndARepeatCompletesIt)
{
    constexpr std::uintmax_t kSmall = 512 * 1024;
    const std::string oldTool(200 * 1024, 'o');
    const std::string newTool(1024 * 1024, 'n');
    const auto feeRows = [] {
        return patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'fee-row'");
    };
    for (const bool smallDisk : {false, true}) {  // the small file system last: it may skip
        SCOPED_TRACE(smallDisk ? "a file system of 512 KB" : "a file-size limit of 512 KB");
        ui.clear();
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        std::optional<testsupport::SmallFileSystem> disk;
        if (smallDisk) {
            disk.emplace(client("bin"), kSmall);
            if (!disk->mounted()) GTEST_SKIP() << "no small file system can be mounted here";
        }
        write("bin/tool.dll", oldTool);
        write("#patch#/bin/tool.dll", newTool);
        write("#patch#/readme.txt", "read me");
        write("#patch#/patch.sql",
              "--@@appver=fee\r\nINSERT INTO appversion VALUES ('fee-row', 1);\r\n" + kGo + "\r\n");
        bool ended = false;
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (!smallDisk) limit.emplace(kSmall);
            ended = ends([] { dbmender::DoUpgrade(); });
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_TRUE(testsupport::readFile(client("bin/tool.dll")) == oldTool) << "not the old tool";
        EXPECT_TRUE(testsupport::readFile(client("#patch#/bin/tool.dll")) == newTool) << "not the new tool";
        EXPECT_TRUE(fs::exists(client("#patch#/patch.sql")));
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");

        ui.clear();
        if (disk) {
            ASSERT_TRUE(disk->resize(4 * kSmall));
        }
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
        EXPECT_TRUE(testsupport::readFile(client("bin/tool.dll")) == newTool) << "not the new tool";
        EXPECT_EQ(testsupport::readFile(client("readme.txt")), "read me");
        EXPECT_EQ(feeRows(), "1");
        EXPECT_TRUE(fs::is_empty(client("#patch#")));

        ui.clear();
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{dbmender::NoPatchScriptText()});
        EXPECT_EQ(feeRows(), "1");
    }
}

// A file whose name takes nearly all the room of a name (254 bytes) is put
// in place like any other, and the patch is applied.
TEST_F(PatchFlow, AFileWhoseNameTakesNearlyAllTheRoomOfANameIsPutInPlace)
{
    const std::string name(254, 'L');
    write("bin/" + name, "old");
    write("#patch#/bin/" + name, "new");
    writePatch("long-name");
    dbmender::SetProgramCommandLine("");
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
    EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
    EXPECT_EQ(testsupport::readFile(client("bin/" + name)), "new");
    EXPECT_EQ(testsupport::entryNames(client("bin")), std::vector<std::string>{name});
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = 'long-name'"), "3");
}

// A start ended while it copies a large file into place (killed, as a
// file-size limit ends it) leaves its scratch copy beside the file; the
// next start that moves files, a normal one or the finisher, removes it and
// completes the patch. A client file whose name has the form of an earlier
// build's copies stays: nothing tells it from one of the client's own.
TEST_F(PatchFlow, TheCopyThatAKilledStartLeftGoesAtTheNextStart)
{
    const std::string big(2 * 1024 * 1024, 'b');
    struct NextStart {
        const char* name;
        const char* commandLine;
        void (*run)();
    };
    const NextStart starts[] = {
        {"a normal start", "", [] { dbmender::DoUpgrade(); }},
        {"the finisher", "/Run=fullupgrade", [] { dbmender::RunFullUpgrade(); }},
    };
    for (const NextStart& start : starts) {
        SCOPED_TRACE(start.name);
        ui.clear();
        patchInstance().use();
        write("bin/big.bin", "old");
        write("bin/big.bin.Ab3dE9xZ", "the client's");
        write("#patch#/bin/big.bin", big);
        writePatch("after-kill");
        dbmender::SetProgramCommandLine(start.commandLine);
        ASSERT_TRUE(testsupport::EndedPartWayThroughAWrite(1024 * 1024, start.run));
        ASSERT_EQ(testsupport::entryNames(client("bin")).size(), 3U) << "the kill left no scratch copy";

        ui.clear();
        EXPECT_TRUE(ends(start.run));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        EXPECT_TRUE(testsupport::readFile(client("bin/big.bin")) == big) << "not the patch's file";
        EXPECT_EQ(testsupport::entryNames(client("bin")), (std::vector<std::string>{"big.bin", "big.bin.Ab3dE9xZ"}));
        EXPECT_EQ(testsupport::readFile(client("bin/big.bin.Ab3dE9xZ")), "the client's");
    }
}

// The script of an earlier patch never runs again: a start on the normal or
// trial path whose patch brings no script is refused before anything moves,
// with a message that says so and an error line; the old script left in the
// client folder does not run, and "#patch#" keeps what it holds.
TEST_F(PatchFlow, APatchWithoutItsScriptIsRefusedAndTheOldScriptNeverRunsAgain)
{
    struct Case {
        const char* name;
        std::vector<const char*> patch;  // files of "#patch#", each holding its own name
        const char* commandLine;
    };
    const Case cases[] = {
        {"a delivery of files only", {"bin/new.dll"}, "/DBVER=7"},
        {"an empty patch folder", {}, ""},
        {"a trial of files only", {"bin/new.dll"}, "/Backup=backup3.bak"},
        {"an upgrade of files only", {"bin/new.dll"}, "/Run=upgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        // As the run of an earlier patch left it.
        write("patch.sql", "--@@appver=old\r\nINSERT INTO appversion VALUES ('old-row', 1);\r\n" + kGo + "\r\n" +
                               "insert into cvd..appversion(version,type) values('old',3)\r\n--<~###GO###~>--\r\n");
        write("upgradetemp/left.txt", "left");
        fs::create_directories(client("#patch#"));
        for (const char* file : c.patch) write("#patch#/" + std::string(file), file);
        dbmender::SetProgramCommandLine(c.commandLine);
        const std::size_t errorsBefore = errorLineCount();
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{dbmender::NoPatchScriptText()});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_GT(errorLineCount(), errorsBefore) << log.all();
        for (const char* file : c.patch) {
            EXPECT_EQ(testsupport::readFile(client("#patch#/" + std::string(file))), file);
            EXPECT_FALSE(fs::exists(client(file)));
        }
        EXPECT_EQ(testsupport::readFile(client("upgradetemp/left.txt")), "left");  // nothing cleaned up either
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    }
}

// A start that ends before its script runs on the client database leaves the
// script in "#patch#", so that the patch can be started again and applied:
// after a trial, after a login that the connection test refuses, after the
// question about a missing version line is cancelled. The start that runs it
// takes it, and the next start is refused.
TEST_F(PatchFlow, AStartThatEndsBeforeTheScriptRunsCanBeRepeatedAndTheScriptRunsOnce)
{
    struct Case {
        const char* name;
        const char* commandLine;
        const char* login;  // "" for the run's own
        const char* firstLine;
        bool cancel;  // the question about the version line
    };
    const Case cases[] = {
        {"a trial", "/Backup=backup3.bak", "", "--@@appver=again", false},
        {"a login the connection test refuses", "", "nobody", "--@@appver=again", false},
        {"the question about the version line cancelled", "", "", "-- no version line", true},
    };
    const auto againRows = [] {
        return patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'again-row'");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        write("#patch#/bin/new.dll", "new");
        write("#patch#/patch.sql",
              std::string(c.firstLine) + "\r\nINSERT INTO appversion VALUES ('again-row', 1);\r\n" + kGo + "\r\n");
        dbmender::SetProgramCommandLine(c.commandLine);
        const std::string login = dbmender::gstrUID;
        if (*c.login != '\0') dbmender::gstrUID = c.login;
        if (c.cancel) ui.answerNext(dbmender::vbCancel);
        ends([] { dbmender::DoUpgrade(); });
        dbmender::gstrUID = login;
        const std::vector<std::string> firstBoxes = boxTexts();
        EXPECT_EQ(std::count(firstBoxes.begin(), firstBoxes.end(), message(6)), *c.commandLine != '\0' ? 1 : 0);
        EXPECT_EQ(againRows(), "0");
        EXPECT_TRUE(fs::exists(client("#patch#/patch.sql")));
        EXPECT_EQ(testsupport::readFile(client("bin/new.dll")), "new");

        for (const std::string& box : {message(6), dbmender::NoPatchScriptText()}) {
            ui.clear();
            dbmender::SetProgramCommandLine("");
            EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
            ASSERT_FALSE(boxTexts().empty());
            EXPECT_EQ(boxTexts().back(), box);
            EXPECT_EQ(againRows(), "1");
            EXPECT_FALSE(fs::exists(client("#patch#/patch.sql")));
        }
    }
}

// A patch of two blocks that raises the client database's version to 8.
std::string versionEightScript(const std::string& name)
{
    return "--@@appver=" + name + "\r\nINSERT INTO appversion VALUES ('" + name + "-row', 1);\r\n" + kGo +
           "\r\nUPDATE checkpoints SET chk_value = '8' WHERE chk_id = 'ts_pat';\r\n" + kGo + "\r\n";
}

// The SQLPath registry value of the client tools, put back when the test ends.
class SavedSqlPath {
public:
    SavedSqlPath() : saved_(dbmender::GetSettingNew(dbmender_test::kSqlPathKey, "SQLPath", HKEY_LOCAL_MACHINE)) {}
    ~SavedSqlPath() { dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender_test::kSqlPathKey, "SQLPath", saved_); }
    SavedSqlPath(const SavedSqlPath&) = delete;
    SavedSqlPath& operator=(const SavedSqlPath&) = delete;
    const std::string& osqlFolder() const { return saved_; }

private:
    std::string saved_;
};

// A run whose osql cannot be started (none in the tools folder that SQLPath
// names, or one that may not be run) ends in messages 17 and 7 with nothing
// of the script run, and leaves the script in "#patch#": the start in "/DMO"
// mode that message 17 advises applies the patch, and takes the script.
TEST_F(PatchFlow, AStartWhoseOsqlCannotStartLeavesTheScriptForTheAdvisedDmoStart)
{
    const SavedSqlPath sqlPath;
    struct Case {
        const char* name;
        bool osqlThere;  // a file at Binn/osql that may not be run
    };
    for (const Case& c : {Case{"no osql in the tools folder", false}, Case{"an osql that may not be run", true}}) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        setVersion("7");
        testsupport::TempFolder tools;
        fs::create_directories(tools.path() / "Binn");
        if (c.osqlThere) {
            fs::copy_file(sqlPath.osqlFolder() + "/Binn/osql", tools.path() / "Binn" / "osql");
            fs::permissions(tools.path() / "Binn" / "osql", fs::perms::owner_read | fs::perms::owner_write);
        }
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender_test::kSqlPathKey, "SQLPath",
                                          tools.path().string()));
        write("#patch#/bin/new.dll", "new");
        write("#patch#/patch.sql", versionEightScript("dmo-advised"));

        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), (std::vector<std::string>{message(17), message(7)}));
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_EQ(patchInstance().queryClient("SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'"), "7");
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
        EXPECT_TRUE(fs::exists(client("#patch#/patch.sql")));
        EXPECT_FALSE(fs::exists(dbmender::TakenScriptRecordPath()));

        ui.clear();
        dbmender::SetProgramCommandLine("/DMO");
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
        EXPECT_EQ(patchInstance().queryClient("SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'"), "8");
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'dmo-advised'"), "1");
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'dmo-advised-row'"),
                  "1");
        EXPECT_FALSE(fs::exists(client("#patch#/patch.sql")));
        EXPECT_FALSE(fs::exists(dbmender::TakenScriptRecordPath()));
    }
}

// A run killed while its third block of six runs (blocks 1 and 2 applied)
// took the script: the next start is refused as before (exit code 2), and
// its message and its error line say that an earlier run took the script
// and stopped before its end, when it took it, and which log shows how far
// it got.
TEST_F(PatchFlow, AStartAfterARunKilledMidScriptSaysThatRunStoppedWhenAndWhichLogShowsHowFar)
{
    const SavedSqlPath sqlPath;
    testsupport::TempFolder tools;
    const fs::path reached = tools.path() / "block3";
    const fs::path calls = tools.path() / "calls";
    // osql as a wrapper that counts its starts and, at the third, tells the
    // test and waits to be killed.
    fs::create_directories(tools.path() / "Binn");
    const fs::path wrapper = tools.path() / "Binn" / "osql";
    std::ofstream(wrapper) << "#!/bin/sh\necho x >> '" << calls.string() << "'\nif [ $(wc -l < '" << calls.string()
                           << "') -ge 3 ]; then echo $$ > '" << reached.string() << ".tmp' && mv '"
                           << reached.string() << ".tmp' '" << reached.string() << "'; exec sleep 120; fi\nexec '"
                           << sqlPath.osqlFolder() << "/Binn/osql' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    ASSERT_TRUE(
        dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender_test::kSqlPathKey, "SQLPath", tools.path().string()));
    std::string script = "--@@appver=stopped\r\n";
    for (int block = 1; block <= 6; ++block)
        script += "INSERT INTO appversion VALUES ('stopped-" + std::to_string(block) + "', 1);\r\n" + kGo + "\r\n";
    write("#patch#/patch.sql", script);

    const auto now = [] {
        const std::time_t time = std::time(nullptr);
        std::tm local{};
        localtime_r(&time, &local);
        char text[32] = {};
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    };
    const std::string before = now();
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ends([] { dbmender::DoUpgrade(); });
        ::_exit(0);
    }
    pid_t osql = 0;
    for (int i = 0; i < 3000 && osql == 0; ++i) {
        std::ifstream(reached) >> osql;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    if (osql > 0) ::kill(osql, SIGKILL);
    const std::string after = now();
    ASSERT_GT(osql, 0) << "the run never reached its third block";
    const auto applied = [](int block) {
        return patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'stopped-" +
                                           std::to_string(block) + "'");
    };
    EXPECT_EQ(applied(1), "1");
    EXPECT_EQ(applied(2), "1");
    EXPECT_EQ(applied(3), "0");
    EXPECT_FALSE(fs::exists(client("#patch#/patch.sql")));

    const std::optional<dbmender::TakenScript> taken = dbmender::FindTakenScript();
    ASSERT_TRUE(taken.has_value());
    EXPECT_LE(before, taken->since);
    EXPECT_LE(taken->since, after);
    EXPECT_EQ(taken->log, dbmender::ProgramLogPathOfToday());
    for (const std::int16_t language : {dbmender::kLanguageCzech, dbmender::kLanguageEnglish}) {
        SCOPED_TRACE(language);
        dbmender::gintLanguage = language;
        ui.clear();
        const std::size_t errorsBefore = errorLineCount();
        EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
        const std::string text = dbmender::StoppedRunText(*taken);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{text});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_NE(text.find(taken->since), std::string::npos) << text;
        EXPECT_NE(text.find(taken->log), std::string::npos) << text;
        EXPECT_GT(errorLineCount(), errorsBefore);
        EXPECT_NE(log.all().find("Dbmender[mdlMain](DoUpgrade)\t" + text), std::string::npos) << log.all();
        EXPECT_EQ(applied(3), "0");
    }
    EXPECT_NE(dbmender::StoppedRunText(*taken), dbmender::NoPatchScriptText());
}

// The client database's file, saved for the life of a test that points a
// link at it and put back afterwards whatever the flow did to it.
class SavedClientDatabase {
public:
    explicit SavedClientDatabase(const fs::path& saved) : saved_(saved) { fs::copy_file(file(), saved_); }
    ~SavedClientDatabase() { fs::copy_file(saved_, file(), fs::copy_options::overwrite_existing); }
    SavedClientDatabase(const SavedClientDatabase&) = delete;
    SavedClientDatabase& operator=(const SavedClientDatabase&) = delete;
    static fs::path file()
    {
        return winplat::embeddedInstanceFolder(SqlInstanceFixture::dataSource) / "Data" / "cvd.mdf";
    }
    bool intact() const { return testsupport::readFile(file()) == testsupport::readFile(saved_); }

private:
    fs::path saved_;
};

TEST_F(PatchFlow, APatchHoldingALinkLeavesEveryFileAndDatabaseIntactAndEndsWithMessage7)
{
    testsupport::TempFolder outside;
    const fs::path precious = outside.path() / "precious.txt";
    testsupport::writeFile(precious, "precious");
    fs::permissions(precious, fs::perms::owner_read);
    const SavedClientDatabase database(outside.path() / "cvd.saved");
    struct Case {
        const char* link;  // inside "#patch#"
        fs::path pointsAt;
        const char* commandLine;
    };
    const Case cases[] = {
        {"#patch.sql", SavedClientDatabase::file(), ""},
        {"patch.sql", precious, ""},
        {"DataDB/_tmp.mdf", precious, "/Backup=backup3.bak"},
        {"bin/tool.dll", precious, "/Run=fullupgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        ui.clear();
        patchInstance().use();
        write("#patch#/bin/new.dll", "new");
        if (std::string(c.link) != "patch.sql")
            write("#patch#/patch.sql",
                  "--@@appver=linked\r\nINSERT INTO appversion VALUES ('linked-row', 1);\r\n" + kGo + "\r\n");
        fs::create_directories(fs::path(client("#patch#/" + std::string(c.link))).parent_path());
        fs::create_symlink(c.pointsAt, client("#patch#/" + std::string(c.link)));
        dbmender::SetProgramCommandLine(c.commandLine);
        EXPECT_TRUE(ends([] {
            dbmender::RunFullUpgrade();
            dbmender::DoUpgrade();
        }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_FALSE(fs::exists(fs::symlink_status(client(c.link))));
        EXPECT_FALSE(fs::exists(client("bin/new.dll")));  // nothing of such a patch is moved
        EXPECT_TRUE(database.intact());
        EXPECT_EQ(testsupport::readFile(precious), "precious");
        EXPECT_EQ(fs::status(precious).permissions(), fs::perms::owner_read);
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    }
}

// "#patch#" itself a link to a folder outside: neither moving nor emptying
// the patch reaches that folder's files, and the run is no success.
TEST_F(PatchFlow, APatchFolderThatIsALinkLeavesTheFolderItPointsAtIntact)
{
    struct Case {
        const char* commandLine;
        std::int32_t message;
    };
    const Case cases[] = {{"", 7}, {"/Run=fullupgrade", 7}, {"/DBVER=\"1;2\"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        testsupport::TempFolder outside;
        const std::string script = "--@@appver=linked\r\nINSERT INTO appversion VALUES ('linked-row', 1);\r\n" + kGo;
        testsupport::writeFile(outside.path() / "patch.sql", script);
        fs::create_directory(outside.path() / "bin");
        testsupport::writeFile(outside.path() / "bin/tool.dll", "tool");
        ui.clear();
        patchInstance().use();
        fs::create_directory_symlink(outside.path(), client("#patch#"));
        dbmender::SetProgramCommandLine(c.commandLine);
        EXPECT_TRUE(ends([] {
            dbmender::RunFullUpgrade();
            dbmender::DoUpgrade();
        }));
        const std::vector<std::string> boxes = boxTexts();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), message(6)), 0);
        if (c.message != 0) {
            EXPECT_EQ(boxes, std::vector<std::string>{message(c.message)});
        }
        EXPECT_EQ(testsupport::readFile(outside.path() / "patch.sql"), script);
        EXPECT_EQ(testsupport::readFile(outside.path() / "bin/tool.dll"), "tool");
        EXPECT_TRUE(fs::is_symlink(client("#patch#")));
        EXPECT_FALSE(fs::exists(client("bin/tool.dll")));
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
    }
}

TEST_F(PatchFlow, ATrialOverALinkedScratchFileFailsTheRestoreAndLeavesEverythingIntact)
{
    testsupport::TempFolder outside;
    const fs::path precious = outside.path() / "precious.mdf";
    testsupport::writeFile(precious, "precious");
    const SavedClientDatabase database(outside.path() / "cvd.saved");
    for (const fs::path& target : {precious, SavedClientDatabase::file()}) {
        SCOPED_TRACE(target);
        ui.clear();
        patchInstance().use();
        writePatch("trial-over-link");
        fs::create_directories(client("DataDB"));
        fs::create_symlink(target, client("DataDB/_tmp.mdf"));
        dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
        EXPECT_FALSE(ends([] { dbmender::DoUpgrade(); }));
        ASSERT_FALSE(boxTexts().empty());
        EXPECT_EQ(boxTexts().back(), message(12));
        EXPECT_TRUE(fs::is_symlink(client("DataDB/_tmp.mdf")));
        EXPECT_EQ(testsupport::readFile(precious), "precious");
        EXPECT_TRUE(database.intact());
        EXPECT_EQ(patchInstance().queryClient("SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'"), "7");
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    }
}

// A client's block that switches to the client database: the trial's
// sessions stay in the scratch copy (osql's and, in "/DMO" mode, SQL-DMO's
// on the embedded engine; where no session can be kept there the script is
// refused before anything runs, see ScriptRunner), so the live database
// keeps its version and the trial is no success. The block texts 65/66
// empty and as the demo has them.
TEST_F(PatchFlow, ATrialNeverChangesTheClientDatabase)
{
    struct Case {
        const char* name;
        const char* beginBlock;
        const char* endBlock;
        const char* commandLine;
    };
    const Case cases[] = {
        {"no block texts", "", "", ""},
        {"the demo's block texts", "BEGIN TRANSACTION;", "COMMIT;", ""},
        {"/DMO mode", "", "", " /DMO"},
        {"/DMO mode, the demo's block texts", "BEGIN TRANSACTION;", "COMMIT;", " /DMO"},
    };
    const auto setBlockTexts = [](const std::string& begin, const std::string& end) {
        patchInstance().queryClient("UPDATE parameters SET par_value = '" + begin + "' WHERE param_id = 65");
        patchInstance().queryClient("UPDATE parameters SET par_value = '" + end + "' WHERE param_id = 66");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        setVersion("7");
        setBlockTexts(c.beginBlock, c.endBlock);
        write("#patch#/patch.sql",
              "--@@appver=trial-use\r\nUSE cvd\r\nUPDATE checkpoints SET chk_value = '8' WHERE chk_id = "
              "'ts_pat';\r\n" +
                  kGo + "\r\n");
        dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName +
                                        c.commandLine);
        const bool ended = ends([] { dbmender::DoUpgrade(); });
        setBlockTexts("BEGIN TRANSACTION;", "COMMIT;");
        EXPECT_TRUE(ended);
        EXPECT_EQ(patchInstance().queryClient("SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'"), "7");
        const std::vector<std::string> boxes = boxTexts();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), message(7));
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), message(6)), 0);
        // osql's refusal is in its output, SQL-DMO's in the program's log.
        const std::string errors = log.all() + testsupport::readFile(client("log/#patch-ErrLog.log"));
        EXPECT_NE(errors.find("confined to the database \"_tmp\""), std::string::npos) << errors;
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    }
}

// A trial's sessions, osql's and SQL-DMO's alike, stay in "_tmp": a block
// that would set an option of the live database or change the server's
// logins fails there, the trial ends in message 7, and the live client keeps
// its database usable and its logins as they were.
TEST_F(PatchFlow, ATrialChangesNeitherTheLiveDatabaseNorTheLogins)
{
    const char* clientLogin = "demo";
    const char* clientPassword = "Demo-pass-1";
    const auto admin = patchInstance().sql().admin();
    admin->executeImmediate(std::string("CREATE LOGIN ") + clientLogin + " WITH PASSWORD = '" + clientPassword + "'");
    const std::string blocks[] = {
        "sp_dboption 'cvd', 'dbo use only', 'true'",
        "CREATE LOGIN trial_made WITH PASSWORD = 'Trial-made-1'",
        "sp_droplogin 'demo'",
        "DROP LOGIN demo",
        "sp_addsrvrolemember 'demo', 'sysadmin'",
    };
    const auto rightsOf = [&admin](const std::string& login) {
        return admin->executeWithResults(winplat::serverRightsQueryText(login)).columnString(1, 1);
    };
    for (const std::string& block : blocks) {
        for (const char* mode : {"", " /DMO"}) {
            SCOPED_TRACE(block + mode);
            ui.clear();
            patchInstance().use();
            write("#patch#/patch.sql", "--@@appver=trial-server\r\n" + block + "\r\n" + kGo + "\r\n");
            dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName + mode);
            EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
            const std::vector<std::string> boxes = boxTexts();
            EXPECT_EQ(boxes.empty() ? std::string() : boxes.back(), message(7));
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), message(6)), 0);
            const std::string errors = log.all() + testsupport::readFile(client("log/#patch-ErrLog.log"));
            EXPECT_NE(errors.find("confined to the database \"_tmp\""), std::string::npos) << errors;
            EXPECT_NO_THROW(patchInstance().sql().engine()->connect({clientLogin, clientPassword}, "cvd"));
            EXPECT_EQ(rightsOf(clientLogin), "1");
            EXPECT_EQ(rightsOf("trial_made"), "0");
            EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
        }
    }
    if (rightsOf(clientLogin) != "0") admin->executeImmediate(std::string("DROP LOGIN ") + clientLogin);
    if (rightsOf("trial_made") != "0") admin->executeImmediate("DROP LOGIN trial_made");
    admin->executeImmediate("sp_dboption 'cvd', 'dbo use only', 'false'");
}

// The script's encoding is decided once, for the whole script: a block
// whose few characters alone would read as another encoding (Greek,
// Romanian and Chinese letters, windows-1250's accents alone) reaches the
// database as written, in blocks, whole and in "/DMO" mode, and the run ends
// in message 6.
TEST_F(PatchFlow, EveryBlockIsStoredInTheEncodingOfTheWholeScript)
{
    const auto insertBlock = [](const std::string& text) {
        return "INSERT INTO written VALUES ('" + text + "');\r\n" + kGo + "\r\n";
    };
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF--@@appver=omega\r\n" + insertBlock("Ωμέγα"), {"Ωμέγα"}},
        {"UTF-8, Czech in the first block only",
         "--@@appver=later-block\r\n" + insertBlock("Příliš žluťoučký kůň") + insertBlock("Ștefan Țepeș 北京"),
         {"Příliš žluťoučký kůň", "Ștefan Țepeș 北京"}},
        {"windows-1250, a block of accents alone",
         winplat::encodeText("--@@appver=accents\r\n" + insertBlock("ˇ˝˘"), winplat::TextEncoding::ansi),
         {"ˇ˝˘"}},
    };
    const struct {
        const char* name;
        bool tags;
        const char* commandLine;
    } modes[] = {{"blocks", true, ""}, {"whole", false, ""}, {"/DMO", true, "/DMO"}};
    const auto setTags = [](bool on) {
        patchInstance().queryClient("UPDATE parameters SET par_value = '" + (on ? kGo : std::string()) +
                                    "' WHERE param_id = 63");
        patchInstance().queryClient("UPDATE parameters SET par_value = '" +
                                    (on ? dbmender_test::kIgnore : std::string()) + "' WHERE param_id = 64");
    };
    patchInstance().queryClient("CREATE TABLE IF NOT EXISTS written(t TEXT)");
    for (const Case& c : cases) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
            ui.clear();
            patchInstance().use();
            patchInstance().queryClient("DELETE FROM written");
            setTags(mode.tags);
            write("#patch#/patch.sql", c.script);
            dbmender::SetProgramCommandLine(mode.commandLine);
            const bool ended = ends([] { dbmender::DoUpgrade(); });
            setTags(true);
            EXPECT_TRUE(ended);
            EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)})
                << testsupport::readFile(client("log/#patch-ErrLog.log"));
            EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM written"), std::to_string(c.stored.size()));
            for (const std::string& text : c.stored)
                EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM written WHERE t = '" + text + "'"), "1")
                    << text << " stored as " << patchInstance().queryClient("SELECT group_concat(t, ' | ') FROM written");
        }
    }
}

// A patch.sql in the client folder that is no regular file is neither read
// nor written through, and a pipe holds nothing up: without a script of the
// patch the start is refused before anything of it runs; the patch's script
// takes its place (the link or pipe itself replaced) and runs.
TEST_F(PatchFlow, AScriptThatIsALinkOrAPipeIsNeverReadNorWrittenThrough)
{
    testsupport::TempFolder outside;
    const fs::path precious = outside.path() / "precious.sql";
    const std::string content = "--@@appver=linked\r\nINSERT INTO appversion VALUES ('linked-row', 1);\r\n" + kGo + "\r\n";
    const std::string delivered =
        "--@@appver=delivered\r\nINSERT INTO appversion VALUES ('delivered-row', 1);\r\n" + kGo + "\r\n";
    testsupport::writeFile(precious, content);
    for (const char* commandLine : {"", "/Backup=backup3.bak"}) {
        for (const bool pipe : {false, true}) {
            for (const bool withScript : {false, true}) {
                SCOPED_TRACE(std::string(commandLine) + (pipe ? " pipe" : " link") +
                             (withScript ? " and the patch's script" : ""));
                ui.clear();
                patchInstance().use();
                patchInstance().queryClient("DELETE FROM appversion");
                if (pipe)
                    ASSERT_EQ(::mkfifo(client("patch.sql").c_str(), 0600), 0);
                else
                    fs::create_symlink(precious, client("patch.sql"));
                if (withScript) write("#patch#/patch.sql", delivered);
                dbmender::SetProgramCommandLine(commandLine);
                EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
                EXPECT_EQ(boxTexts(),
                          std::vector<std::string>{withScript ? message(6) : dbmender::NoPatchScriptText()});
                if (withScript) {
                    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(client("patch.sql"))));
                    EXPECT_TRUE(testsupport::readFile(client("patch.sql")).starts_with(delivered));
                } else {
                    EXPECT_EQ(fs::symlink_status(client("patch.sql")).type(),
                              pipe ? fs::file_type::fifo : fs::file_type::symlink);
                }
                EXPECT_EQ(testsupport::readFile(precious), content);
                EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'linked-row'"),
                          "0");
                EXPECT_EQ(
                    patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'delivered-row'"),
                    withScript && *commandLine == '\0' ? "1" : "0");
                EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
            }
        }
    }
}

TEST_F(PatchFlow, ATrialOfAScriptThatANormalRunExtendedChangesOnlyTheScratchCopy)
{
    writePatch("extended");
    EXPECT_EQ(dbmender::CheckAppVersionInsert(client("#patch#/patch.sql")), dbmender::VersionLine::marked);
    dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
    EXPECT_TRUE(ends([] { dbmender::DoUpgrade(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
    EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
}

class ServicePack : public PatchFlow {
protected:
    void SetUp() override
    {
        PatchFlow::SetUp();
        if (!dbmender::fnIsNTAdmin())
            GTEST_SKIP() << "the service-pack path needs an administrator";
        dbmender::SetProgramCommandLine("/SP=SQL2KSP2 /Backup=ignored.bak");
        // Every test starts where an installation starts: the installing
        // account is the instance's sysadmin, the system account has no login.
        startService();
        asAdmin("sp_grantlogin " + winplat::bracketIdentifier(account()) + "\nsp_addsrvrolemember " +
                winplat::quoteLiteral(account()) + ", sysadmin\nsp_revokelogin " + winplat::quoteLiteral(kSystem));
        forgetRecordedGrants();
    }
    // No grant of an earlier run on record.
    static void forgetRecordedGrants() { RegDeleteKey(HKEY_LOCAL_MACHINE, dbmender::kServerGrantsKey); }
    // What the record of the path's grants holds for `name` ("" for nothing).
    static std::string recorded(const std::string& name)
    {
        return dbmender::GetSettingNew(dbmender::kServerGrantsKey, name, HKEY_LOCAL_MACHINE);
    }
    static std::string account() { return dbmender::fnGetUserName(); }
    static void startService()
    {
        const auto engine = patchInstance().sql().engine();
        if (engine->status() != winplat::ServiceStatus::running)
            engine->start();
    }
    static void asAdmin(const std::string& statements)
    {
        patchInstance().sql().admin()->executeImmediate(statements);
    }
    // 0 no login, 1 a login outside sysadmin, 2 sysadmin; as the admin login sees it.
    static std::string rightsOf(const std::string& name)
    {
        const auto admin = patchInstance().sql().admin();
        return admin->executeWithResults(winplat::serverRightsQueryText(name)).columnString(1, 1);
    }
    // Whether the running account can still reach the instance as itself (osql -E).
    static bool trustedConnectionWorks()
    {
        try {
            patchInstance().sql().engine()->connect({"", "", true});
            return true;
        } catch (const winplat::SqlError&) {
            return false;
        }
    }
    std::string installer(const std::string& body, bool executable = true)
    {
        const std::string path = (folder_.path() / "setup sp.sh").string();
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }
    // The error lines' texts from their text field on ("RunMDOScript(SQL) ...").
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (const std::size_t at = line.text.find("RunMDOScript(SQL) "); line.level == 2 && at != std::string::npos)
                found.push_back(line.text.substr(at));
        return found;
    }

    static constexpr const char* kSystem = "NT AUTHORITY\\SYSTEM";
    testsupport::TempFolder folder_;
};

TEST_F(ServicePack, TheInstallersExitCodeChoosesTheMessage)
{
    struct Case {
        std::string body;
        bool executable;
        int message;
        std::string logged;  // how the log says the installer ended
    };
    const std::string args = (folder_.path() / "args").string();
    const Case cases[] = {
        {"printf '%s|' \"$@\" > '" + args + "'\nexit 0\n", true, 6, "Navratovy kod instalatoru: 0"},
        {"exit 1\n", true, 7, "Navratovy kod instalatoru: 1"},
        {"exit 3\n", true, 7, "Navratovy kod instalatoru: 3"},
        {"kill -TERM $$\n", true, 7, "Navratovy kod instalatoru: 143, ukoncen signalem 15 (SIGTERM)"},
        // an installer that cannot be started has not installed anything
        {"exit 0\n", false, 7, "Instalator nelze spustit: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ui.clear();
        const std::string path = installer(c.body, c.executable);
        EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(path); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(c.message)});
        EXPECT_EQ(ui.exitCode(), c.message == 6 ? dbmender::kExitSucceeded : dbmender::kExitPatchFailed);
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));  // the backup path did not run
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        const auto ended = std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
            return line.text.find("instalatoru: ") != std::string::npos ||
                   line.text.find("Instalator nelze") != std::string::npos;
        });
        ASSERT_NE(ended, lines.rend()) << log.all();
        EXPECT_EQ(ended->text, "Dbmender[mdlMain](DoUpgrade)\t" + c.logged);
        EXPECT_EQ(ended->level, c.message == 6 ? 1 : 2);
    }
    EXPECT_EQ(testsupport::readFile(args), "/QUIET|/INSTANCENAME=CORVANTA|/WARNRESTART|");
    EXPECT_EQ(dbmender::ServicePackCommandLine("/a b/setup.sh"),
              "\"/a b/setup.sh\" /QUIET  /INSTANCENAME=CORVANTA /WARNRESTART");
}

// A run killed while its installer hangs (SIGKILL, when no code of it runs,
// or SIGTERM) leaves nothing of the installer running, and the rights it
// gave go at the next start, whether that start only logs in or runs the
// service pack again; rights the accounts had before the run stay.
TEST_F(ServicePack, AKilledRunLeavesNoInstallerAndItsGrantsGoAtTheNextStart)
{
    struct Case {
        const char* name;
        int signal;
        std::string setUp;           // the accounts' rights before the run, as the admin login makes them
        std::string accountBefore;   // 0 no login, 1 a login outside sysadmin, 2 sysadmin
        std::string systemBefore;
        bool nextRunInstalls;        // the next start runs the service pack (else it only logs in)
    };
    const std::string login = winplat::quoteLiteral(account());
    const Case cases[] = {
        {"SIGKILL, the account a sysadmin", SIGKILL, "", "2", "0", false},
        {"SIGTERM, the system account a sysadmin", SIGTERM,
         "sp_dropsrvrolemember " + login + ", sysadmin\nsp_grantlogin [" + std::string(kSystem) +
             "]\nsp_addsrvrolemember " + winplat::quoteLiteral(kSystem) + ", sysadmin",
         "1", "2", true},
    };
    const std::string pidFile = (folder_.path() / "helper.pid").string();
    // The installer starts a helper and hangs.
    const std::string hung =
        installer("sleep 60 &\necho $! > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" + pidFile + "'\nwait\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        fs::remove(pidFile);
        if (!c.setUp.empty()) asAdmin(c.setUp);
        ASSERT_EQ(rightsOf(account()), c.accountBefore);
        ASSERT_EQ(rightsOf(kSystem), c.systemBefore);

        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            ends([&] { dbmender::DoUpgrade(hung); });
            ::_exit(0);
        }
        const pid_t helper = testsupport::pidFromFile(pidFile);
        EXPECT_EQ(rightsOf(account()), "2");
        EXPECT_EQ(rightsOf(kSystem), "2");
        ::kill(run, c.signal);
        int status = 0;
        ::waitpid(run, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(testsupport::processEndsSoon(helper)) << "the installer's helper outlived the program";
        // What the run gave is on record; what the accounts had is not.
        EXPECT_EQ(recorded(account()), c.accountBefore == "1" ? "sysadmin" : "");
        EXPECT_EQ(recorded(kSystem), c.systemBefore == "0" ? "login" : "");

        if (c.nextRunInstalls) {
            EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(installer("exit 0\n")); }));
            EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        } else {
            EXPECT_TRUE(dbmender::TakeBackRecordedGrants());
        }
        EXPECT_EQ(rightsOf(account()), c.accountBefore);
        EXPECT_EQ(rightsOf(kSystem), c.systemBefore);
        EXPECT_EQ(recorded(account()), "");
        EXPECT_EQ(recorded(kSystem), "");
        const std::string taken = log.all();
        EXPECT_NE(taken.find("[mdlMain](TakeBackRecordedGrants)\tOdebrana prava ("), std::string::npos) << taken;
    }
    EXPECT_TRUE(trustedConnectionWorks()) << "the administrator is locked out of the instance";
}

// A record whose grant the server no longer shows (the run was killed
// before it granted) is only removed; a record the program did not write
// stays, after an error line, and the service-pack path does not run.
TEST_F(ServicePack, ARecordIsTakenBackOnlyAsFarAsTheServerShowsIt)
{
    const auto record = [](const std::string& name, const std::string& text) {
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, dbmender::kServerGrantsKey, KEY_ALL_ACCESS, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setString(name, text), ERROR_SUCCESS);
    };
    record(kSystem, "login");
    EXPECT_TRUE(dbmender::TakeBackRecordedGrants());
    EXPECT_EQ(recorded(kSystem), "");
    EXPECT_EQ(rightsOf(kSystem), "0");
    EXPECT_EQ(rightsOf(account()), "2");

    record(account(), "everything");
    EXPECT_FALSE(dbmender::TakeBackRecordedGrants());
    EXPECT_EQ(recorded(account()), "everything");
    EXPECT_EQ(rightsOf(account()), "2");
    const std::string seen = (folder_.path() / "seen").string();
    EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(installer("echo run > '" + seen + "'\nexit 0\n")); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    EXPECT_FALSE(fs::exists(seen));
    EXPECT_EQ(rightsOf(kSystem), "0");
    EXPECT_NE(log.all().find("\tNeznamy zaznam o udeleni prav: " + account()), std::string::npos) << log.all();
}

TEST_F(ServicePack, AMissingInstallerIsMessage5)
{
    EXPECT_TRUE(ends([&] { dbmender::DoUpgrade((folder_.path() / "none").string()); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(5)});
}

// The path grants what the installer needs and afterwards takes away only
// what it granted: rights the accounts had before stay as they were.
TEST_F(ServicePack, TheRevokesTakeBackOnlyWhatThePathAdded)
{
    struct Case {
        const char* before;
        std::string setUp;  // run as the admin login before the path
        const char* rights;
    };
    const std::string login = winplat::quoteLiteral(account());
    const Case cases[] = {
        {"no login", "sp_revokelogin " + login, "0"},
        {"a login outside sysadmin", "sp_grantlogin " + winplat::bracketIdentifier(account()) +
                                         "\nsp_dropsrvrolemember " + login + ", sysadmin", "1"},
        {"the instance's sysadmin login", "sp_grantlogin " + winplat::bracketIdentifier(account()) +
                                              "\nsp_addsrvrolemember " + login + ", sysadmin", "2"},
    };
    const std::string seen = (folder_.path() / "seen").string();
    const std::string path = installer("echo run > '" + seen + "'\nexit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ui.clear();
        asAdmin(c.setUp);
        ASSERT_EQ(rightsOf(account()), c.rights);
        fs::remove(seen);
        EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(path); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
        EXPECT_TRUE(fs::exists(seen));
        EXPECT_EQ(rightsOf(account()), c.rights);
        EXPECT_EQ(rightsOf(kSystem), "0");
    }
    EXPECT_TRUE(trustedConnectionWorks()) << "the administrator is locked out of the instance";
}

// A failing revoke stops the path with an error line whose extra text is the
// statement, the account in square brackets.
TEST_F(ServicePack, AFailingRevokeIsLoggedWithItsStatement)
{
    struct Case {
        const char* before;
        std::string setUp;
        std::string line;
    };
    const std::string login = winplat::quoteLiteral(account());
    const std::string bracketed = winplat::bracketIdentifier(account());
    const Case cases[] = {
        {"no login", "sp_revokelogin " + login, "\tsp_revokelogin " + bracketed},
        {"a login outside sysadmin", "sp_dropsrvrolemember " + login + ", sysadmin",
         "\tsp_dropsrvrolemember " + bracketed + ", sysadmin"},
    };
    // The installer stops the service, so every statement after it fails.
    const std::string state = (winplat::embeddedInstanceFolder(sqltest::SqlInstanceFixture::dataSource) /
                               "service.state").string();
    const std::string path = installer("printf 'stopped\\n' > '" + state + "'\nexit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ui.clear();
        asAdmin("sp_grantlogin " + bracketed + "\nsp_addsrvrolemember " + login + ", sysadmin\n" + c.setUp);
        const std::size_t linesBefore = errorLines().size();
        EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(path); }));
        startService();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
        const std::vector<std::string> lines = errorLines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_TRUE(lines.back().starts_with("RunMDOScript(SQL) \t")) << lines.back();
        EXPECT_TRUE(lines.back().ends_with(c.line)) << lines.back();
        // The grant that could not be taken back stays on record for the next
        // start; the next case begins with the rights its set-up makes.
        EXPECT_NE(recorded(account()), "");
        forgetRecordedGrants();
    }
}

// The role statement's error line carries the statement too. The instance's
// catalog is given a trigger that refuses the account's sysadmin membership.
TEST_F(ServicePack, AFailingRoleStatementIsLoggedWithItsStatement)
{
    const std::string catalog =
        (winplat::embeddedInstanceFolder(sqltest::SqlInstanceFixture::dataSource) / "master.db").string();
    const auto runOnCatalog = [&catalog](const std::string& sql) {
        sqlite3* db = nullptr;
        const bool opened = sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        const bool ran = opened && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ran;
    };
    asAdmin("sp_revokelogin " + winplat::quoteLiteral(account()));
    ASSERT_TRUE(runOnCatalog("CREATE TRIGGER refuse_role BEFORE INSERT ON role_members WHEN NEW.login = " +
                             winplat::quoteLiteral(account()) + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const std::string seen = (folder_.path() / "seen").string();
    const bool ended = ends([&] { dbmender::DoUpgrade(installer("echo run > '" + seen + "'\nexit 0\n")); });
    EXPECT_TRUE(runOnCatalog("DROP TRIGGER refuse_role"));
    EXPECT_TRUE(ended);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
    EXPECT_FALSE(fs::exists(seen));  // a failing grant stops the path before the installer
    const std::vector<std::string> lines = errorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.back().starts_with("RunMDOScript(SQL) \t")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("\tsp_addsrvrolemember " + winplat::bracketIdentifier(account()) + ", sysadmin"))
        << lines.back();
}

// An installer named by a file name alone is the file of the current folder
// that was checked, never a program of that name somewhere in PATH.
TEST_F(ServicePack, AnInstallerInTheCurrentFolderIsTheOneStarted)
{
    const std::string seen = (folder_.path() / "seen").string();
    installer("echo started > '" + seen + "'\nexit 0\n");
    const fs::path previous = fs::current_path();
    fs::current_path(folder_.path());
    const bool ended = ends([] { dbmender::DoUpgrade("setup sp.sh"); });
    fs::current_path(previous);
    EXPECT_TRUE(ended);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{message(6)});
    EXPECT_EQ(testsupport::readFile(seen), "started\n");
}

// "SP" given without a value (a path with "/" is cut away) runs neither the
// service pack nor the normal patch; the user is told the accepted form.
TEST_F(ServicePack, AnSPSwitchWithoutAValueRunsNothing)
{
    const char* const commandLines[] = {"/SP=", "/SP=/opt/sp/setup.sh", "/SP=\"/opt/service pack/setup.sh\"",
                                        "/Backup=backup3.bak /sp="};
    for (const char* commandLine : commandLines) {
        SCOPED_TRACE(commandLine);
        ui.clear();
        write("#patch#/new.txt", "unpacked");
        writePatch("not-run");
        dbmender::SetProgramCommandLine(commandLine);
        EXPECT_TRUE(ends([&] { dbmender::DoUpgrade(installer("exit 0\n")); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{dbmender::ServicePackSwitchMissingText()});
        EXPECT_NE(boxTexts().front().find(dbmender::LangText("/SP=název souboru", "/SP=file name")), std::string::npos)
            << boxTexts().front();
        EXPECT_EQ(ui.exitCode(), dbmender::kExitNotRun);
        EXPECT_TRUE(fs::exists(client("#patch#/new.txt")));  // nothing moved, nothing patched
        EXPECT_EQ(patchInstance().queryClient("SELECT COUNT(*) FROM appversion"), "0");
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    }
}

// The finisher refuses what the upgrade mode refuses, before its clean-up:
// a refused patch changes nothing, neither "upgradetemp", "backup" nor the
// registry values, and nothing of it moves.
TEST_F(PatchFlow, AFinisherThatRefusesThePatchChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<const char*> patch;   // files of "#patch#", each holding its own name
        std::vector<const char*> client;  // files of the client folder, each holding "old"
        const char* link;                 // a link in "#patch#" ("" for none)
        const char* pipe;                 // a pipe in "#patch#" ("" for none)
    };
    const Case cases[] = {
        {"a symbolic link", {"bin/new.dll"}, {}, "bin/tool.dll", ""},
        {"a pipe", {"bin/new.dll"}, {}, "", "bin/pipe"},
        {"two names in the patch", {"a.txt", "A.TXT"}, {}, "", ""},
        {"a client folder under two names", {"Bin/x.dll"}, {"bin/old.dll", "BIN/old.dll"}, "", ""},
        {"a file where the client has a folder", {"reports"}, {"reports/r1.txt"}, "", ""},
        {"a folder where the client has a file", {"config/app.ini/x.txt"}, {"config/app.ini"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        patchInstance().use();
        for (const auto& [name, value] : {std::pair{"DowngradeDB", "5"}, std::pair{"RestoreFile_InProgress", "1"},
                                          std::pair{"RestoreDB_InProgress", "1"}, std::pair{"BackupFile_InProgress", "1"},
                                          std::pair{"BackupDB_InProgress", "1"}, std::pair{"UpgradeFile_InProgress", "1"},
                                          std::pair{"UpgradeDB_InProgress", "1"}, std::pair{"UpgradeDB_Kompleted", "0"}})
            ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, dbmender::kClientKey, name, value));
        write("upgradetemp/a/b.txt", "left");
        write("backup/bt.dat", "bt");
        write("backup/backup.bak", "current");
        write("backup/~backup.bak", "older");
        for (const char* file : c.patch) write("#patch#/" + std::string(file), file);
        for (const char* file : c.client) write(file, "old");
        if (*c.link != '\0') {
            fs::create_directories(fs::path(client("#patch#/" + std::string(c.link))).parent_path());
            fs::create_symlink(client("backup/bt.dat"), client("#patch#/" + std::string(c.link)));
        }
        if (*c.pipe != '\0') {
            ASSERT_EQ(::mkfifo(client("#patch#/" + std::string(c.pipe)).c_str(), 0600), 0);
        }
        dbmender::SetProgramCommandLine("/Run=fullupgrade");
        EXPECT_TRUE(ends([] { dbmender::RunFullUpgrade(); }));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message(7)});
        EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
        EXPECT_EQ(setting("DowngradeDB"), "5");
        EXPECT_EQ(setting("UpgradeDB_InProgress"), "1");
        EXPECT_EQ(setting("UpgradeDB_Kompleted"), "0");
        EXPECT_EQ(testsupport::readFile(client("upgradetemp/a/b.txt")), "left");
        EXPECT_EQ(testsupport::readFile(client("backup/bt.dat")), "bt");
        EXPECT_EQ(testsupport::readFile(client("backup/backup.bak")), "current");
        EXPECT_EQ(testsupport::readFile(client("backup/~backup.bak")), "older");
        for (const char* file : c.patch) {
            EXPECT_EQ(testsupport::readFile(client("#patch#/" + std::string(file))), file);
        }
        for (const char* file : c.client) EXPECT_EQ(testsupport::readFile(client(file)), "old");
        EXPECT_FALSE(fs::exists(client("bin/new.dll")));
    }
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
    EXPECT_EQ(ui.exitCode(), dbmender::kExitSucceeded);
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
    EXPECT_EQ(ui.exitCode(), dbmender::kExitPatchFailed);
}

}  // namespace
