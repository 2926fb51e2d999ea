// The SQL-DMO procedures on the embedded engine through our libsqldmo.so:
// defaults and the "_nan" marker, queries, the repair of a lost
// registration, the restore of the third backup set with its progress, and
// the drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "patch_instance.h"
#include "program_error.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "sqldmo_procedures.h"
#include "testsupport/com_server.h"
#ifdef DBMENDER_TEST_SQLSERVER
#include "fake_tds_server.h"
#endif

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::patchInstance;
using dbmender_test::RecordingUserInterface;
using dbmender_test::UiEvent;
using sqltest::SqlInstanceFixture;

// Registry key the tests fill as the client key that GetDataSource reads InstanceName and
// ServerName from.
constexpr const char* kTestKey = "SOFTWARE\\Tellaris\\dstest";

// Each test starts by calling use() on the shared patch instance; the recording interface and the
// log capture live for a single test.
class SqlDmoProcedures : public testing::Test {
protected:
    void SetUp() override { patchInstance().use(); }

    RecordingUserInterface ui;
    LogCapture log;
};

TEST(DefaultMarker, IsFoundAnywhereInAnyCase)
{
    // The marker is matched case-insensitively anywhere in the text; without its underscore, or
    // cut short to "_na", it does not match.
    for (const char* text : {"_nan", "_NAN", "x_NaN_y", "abc_nan"})
        EXPECT_TRUE(dbmender::IsDefaultMarker(text)) << text;
    for (const char* text : {"", "nan", "_na", "CVD"})
        EXPECT_FALSE(dbmender::IsDefaultMarker(text)) << text;
}

TEST_F(SqlDmoProcedures, InitialCatalogIsCvdUnlessTheCommandLineNamesOne)
{
    EXPECT_EQ(dbmender::GetInitialCatalog(""), "CVD");
    // A value made only of blanks falls back to CVD, just like an absent one.
    EXPECT_EQ(dbmender::GetInitialCatalog("/InitialCatalog= "), "CVD");
    // The value's surrounding double quotes are removed.
    EXPECT_EQ(dbmender::GetInitialCatalog("/x=1 /InitialCatalog=\"_tmp\""), "_tmp");
}

TEST_F(SqlDmoProcedures, DataSourceFromInstanceServerNameOrLocalThenTheCommandLine)
{
    struct Case {
        const char* instance;
        const char* server;
        const char* commandLine;
        std::string expected;
    };
    // Order worked through the cases: an instance name wins and is prefixed with this computer's
    // name, then the server name, then "(local)"; a /DataSource on the command line overrides
    // both, even with an instance set.
    const Case cases[] = {
        {"INST1", "SRV", "", dbmender::GetComputerName() + "\\INST1"},
        {"", "SRV", "", "SRV"},
        {"", "", "", "(local)"},
        {"INST1", "", "/DataSource=\"PC2\\X\"", "PC2\\X"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kTestKey, "InstanceName", c.instance));
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kTestKey, "ServerName", c.server));
        EXPECT_EQ(dbmender::GetDataSource(c.commandLine, kTestKey), c.expected) << c.instance << c.server;
    }
    EXPECT_EQ(dbmender::GetDataSource("", ""), "(local)");  // the client's key holds neither value
}

TEST_F(SqlDmoProcedures, RunDMOScriptFillsTheMarkedArgumentsWithTheirDefaults)
{
    dbmender::SetProgramCommandLine("/Run=x");
    // Every argument carries the marker in a different case, so every one of them must be replaced
    // by its default.
    std::string result = "_NAN", catalog = "_nan", login = "_Nan", password = "_nan", source = "_nan",
                commandLine = "_nan";
    // The argument 0 leaves the script visible in the log; 1 in the next test hides it.
    ASSERT_TRUE(dbmender::RunDMOScript("INSERT INTO appversion VALUES ('dmo-default', 9)", result, catalog, login,
                                       password, source, 0, commandLine));
    EXPECT_EQ(catalog, "CVD");
    EXPECT_EQ(login, SqlInstanceFixture::adminLogin);
    EXPECT_EQ(password, SqlInstanceFixture::adminPassword);
    EXPECT_EQ(source, "(local)");
    // The command-line default is the program command line set above.
    EXPECT_EQ(commandLine, "/Run=x");
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = 'dmo-default'"), "9");
    // The password filled in by default must never reach the log, only the connection.
    EXPECT_EQ(log.all().find(SqlInstanceFixture::adminPassword), std::string::npos);
}

TEST_F(SqlDmoProcedures, RunDMOScriptQueryGivesTheFirstCellAndHideKeepsTheScriptOutOfTheLog)
{
    // Only the data source holds the marker; the catalog is given in lower case and is used as it
    // stands.
    std::string result, catalog = "cvd", login = SqlInstanceFixture::adminLogin,
                        password = SqlInstanceFixture::adminPassword, source = "_nan", commandLine = "";
    ASSERT_TRUE(dbmender::RunDMOScript("USE cvd; SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'", result,
                                       catalog, login, password, source, 1, commandLine));
    EXPECT_EQ(result, "7");
    // With hide set to 1 the script is logged as asterisks, so none of its words appear.
    EXPECT_NE(log.all().find("*****"), std::string::npos);
    EXPECT_EQ(log.all().find("chk_value"), std::string::npos);
}

TEST_F(SqlDmoProcedures, AQueryWithoutARowAndAFailingCommandGiveFalseWithAnErrorLine)
{
    std::string result = "kept", catalog = "_nan", login = "_nan", password = "_nan", source = "_nan",
                commandLine = "_nan";
    // The same query finds the table while it holds a row, and fails only for the empty result.
    const std::string versions = "USE cvd; SELECT version FROM appversion";
    patchInstance().queryClient("DELETE FROM appversion");
    patchInstance().queryClient("INSERT INTO appversion VALUES ('one', 1)");
    // Only the first cell of the first row is returned.
    EXPECT_TRUE(dbmender::RunDMOScript(versions, result, catalog, login, password, source, 0, commandLine));
    EXPECT_EQ(result, "one");
    patchInstance().queryClient("DELETE FROM appversion");
    EXPECT_FALSE(dbmender::RunDMOScript(versions, result, catalog, login, password, source, 0, commandLine));
    EXPECT_NE(log.all().find("Dbmender[mdlSQLDMO](RunDMOScript)\tThe query returned no row"), std::string::npos)
        << log.all();
    // An empty result must be reported as no row, not as a missing table.
    EXPECT_EQ(log.all().find("no such table"), std::string::npos) << log.all();
    // Reset to the marker so that the failing insert runs with defaults.
    result = "_nan";
    EXPECT_FALSE(dbmender::RunDMOScript("INSERT INTO no_such_table VALUES (1)", result, catalog, login, password,
                                        source, 0, commandLine));
    EXPECT_NE(log.all().find("[mdlSQLDMO](RunDMOScript)"), std::string::npos);
    std::string query;
    // "WHERE 0" yields no row, so the short form also fails.
    EXPECT_FALSE(dbmender::RunMDOScript("SELECT 1 WHERE 0", query));
}

// The step before the script (the script runner's taking of the patch's
// script) comes only once the session runs: a session that does not connect
// never calls it, and a step that fails keeps the whole script from running.
TEST_F(SqlDmoProcedures, TheStepBeforeTheScriptComesOnceTheSessionRunsAndCanStopIt)
{
    struct Case {
        const char* name;
        const char* password;  // "" for the run's own
        bool stepSucceeds;
        int calls;
        bool applied;
    };
    // A wrong password keeps the session from connecting, so the step is never called; a step
    // returning false stops the insert even after connecting.
    const Case cases[] = {
        {"a session that does not connect", "wrong", true, 0, false},
        {"a step that fails", "", false, 1, false},
        {"a step that succeeds", "", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        patchInstance().queryClient("DELETE FROM appversion");
        std::string result = "_nan", catalog = "cvd", login = SqlInstanceFixture::adminLogin,
                    password = *c.password != '\0' ? c.password : SqlInstanceFixture::adminPassword, source = "_nan",
                    commandLine = "";
        int calls = 0;
        // The last two arguments are the session kind and the step, which counts its calls and
        // returns the case's outcome.
        const bool done = dbmender::RunDMOScript(
            "INSERT INTO appversion VALUES ('stepped', 1)", result, catalog, login, password, source, 0, commandLine,
            dbmender::DmoSession::free, [&calls, &c] {
                ++calls;
                return c.stepSucceeds;
            });
        EXPECT_EQ(done, c.applied);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = 'stepped'"),
                  c.applied ? "1" : "0");
    }
}

TEST_F(SqlDmoProcedures, ALostRegistrationIsRepairedOnceAndTheCallSucceeds)
{
    // An empty string from unregisterServer means the removal succeeded.
    ASSERT_EQ(testsupport::unregisterServer(patchInstance().sqlDmoLibrary()), "");
    std::string before;
    EXPECT_FALSE(dbmender::RunMDOScript("SELECT 1", before));  // no repair in the short form

    std::string result, catalog = "_nan", login = "_nan", password = "_nan", source = "_nan", commandLine = "_nan";
    // The long form re-registers the library and then retries once, so the query succeeds.
    EXPECT_TRUE(dbmender::RunDMOScript("SELECT 2", result, catalog, login, password, source, 0, commandLine));
    EXPECT_EQ(result, "2");
    std::string after;
    EXPECT_TRUE(dbmender::RunMDOScript("SELECT 3", after));  // registered again
    EXPECT_NE(log.all().find("regsvr"), std::string::npos);
    // Puts the fixture's own registration back, whatever the repair wrote, for the tests that
    // follow.
    patchInstance().registerSqlDmo();
}

TEST_F(SqlDmoProcedures, RunMDOScriptAndGetParamReadTheClientDatabase)
{
    std::string value;
    // Parameter 63 with the tag "GO" reads the client database's value for that tag.
    ASSERT_TRUE(dbmender::GetParam("63", value, "GO"));
    EXPECT_EQ(value, SqlInstanceFixture::goTag);
    // An unknown parameter still succeeds, and leaves the value empty.
    ASSERT_TRUE(dbmender::GetParam("999", value, "none"));
    EXPECT_EQ(value, "");
    std::string marker = "_nan";
    // Statements separated by a newline run as one script.
    EXPECT_TRUE(dbmender::RunMDOScript("USE cvd\nINSERT INTO appversion VALUES ('mdo', 4)", marker));
    EXPECT_EQ(patchInstance().queryClient("SELECT type FROM appversion WHERE version = 'mdo'"), "4");
}

TEST_F(SqlDmoProcedures, RestoreTakesTheLastSetShowsProgressAndDropRemovesIt)
{
    // Run once without a DataDB folder and once with it: the restored data file is placed in
    // DataDB only when the folder exists.
    for (const bool dataFolder : {false, true}) {
        SCOPED_TRACE(dataFolder ? "with DataDB" : "without DataDB");
        ui.clear();
        if (dataFolder)
            fs::create_directories(patchInstance().clientFolder() + "/DataDB");
        // /Backup names the backup file inside the client folder; the restore reads its last
        // (third) set.
        dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
        ASSERT_TRUE(dbmender::RunRestoreDMO("_tmp"));
        const auto restored = patchInstance().sql().admin("_tmp")->executeWithResults(
            "SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'");
        EXPECT_EQ(restored.columnString(1, 1), "set 3");
        EXPECT_EQ(fs::exists(patchInstance().clientFolder() + "/DataDB/_tmp.mdf"), dataFolder);
        bool saw35 = false;
        // The progress texts must include the 35% line.
        for (const auto& event : ui.eventsOf(UiEvent::Kind::ProgressText))
            saw35 = saw35 || event.text == "Probíhá obnova databaze  35% ...";
        EXPECT_TRUE(saw35);

        ASSERT_TRUE(dbmender::DropDBDMO("_tmp"));
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
        EXPECT_TRUE(patchInstance().hasDatabase("cvd"));
    }
}

// The new file locations go to the restore as a list of bracketed names: a
// client folder with brackets or commas in its name stays one name.
TEST_F(SqlDmoProcedures, RestoreIntoAClientFolderWithBracketsInItsName)
{
    // A ']' must be doubled and commas or brackets must stay inside one bracketed name; the second
    // name tests all of these together.
    for (const char* name : {"client]", "cli]]ent [a],[b]"}) {
        SCOPED_TRACE(name);
        const std::string folder = patchInstance().sql().scratch() + "/" + name;
        fs::remove_all(folder);
        fs::create_directories(folder + "/DataDB");
        fs::copy_file(patchInstance().clientFolder() + "/" + dbmender_test::PatchInstance::backupName,
                      folder + "/" + dbmender_test::PatchInstance::backupName);
        // Points the program's client folder at the new folder, which is where the restore looks
        // for the backup and DataDB.
        dbmender::gstrAppPath = folder;
        dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
        EXPECT_TRUE(dbmender::RunRestoreDMO("_tmp"));
        EXPECT_TRUE(fs::exists(folder + "/DataDB/_tmp.mdf"));
        EXPECT_TRUE(dbmender::DropDBDMO("_tmp"));
        fs::remove_all(folder);
    }
}

TEST_F(SqlDmoProcedures, AFileThatIsNoBackupReachesTheCallerAsTheRestoreError)
{
    // A plain text file with a backup's extension.
    std::ofstream(patchInstance().clientFolder() + "/junk.bak") << "no backup";
    dbmender::SetProgramCommandLine("/Backup=junk.bak");
    try {
        dbmender::RunRestoreDMO("_tmp");
        ADD_FAILURE() << "no error";
    } catch (const dbmender::ProgramError& error) {
        // Compared as unsigned so that the HRESULT can be written as hex.
        EXPECT_EQ(static_cast<std::uint32_t>(error.number()), 0x800400AAu);
    }
    EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
    EXPECT_TRUE(dbmender::DropDBDMO("_tmp"));  // nothing to drop is no error
}

TEST_F(SqlDmoProcedures, EnglishRestoreProgressText)
{
    // Switching the language only changes how the progress text is worded.
    dbmender::gintLanguage = static_cast<std::int16_t>(dbmender::kLanguageEnglish);
    EXPECT_EQ(dbmender::RestoreProgressText(35), "Database restore in progress 35% ...");
}

// The error paths but for a file that is no backup (0x800400AA, above): a
// refused statement is an error line and False; a refused connection leaves
// a server object that is not connected, on which the clean-up fails, and
// that error reaches the caller.
TEST_F(SqlDmoProcedures, RestoreAndDropErrorsOtherThanANoBackupFile)
{
    enum class Procedure { Restore, Drop };
    struct Case {
        const char* name;
        Procedure procedure;
        const char* login;
        const char* password;
        std::uint32_t thrown;  // 0: returns False with an error line
        const char* errorLine;
    } cases[] = {
        {"restore by a login without the right", Procedure::Restore, SqlInstanceFixture::plainLogin,
         SqlInstanceFixture::plainPassword, 0,
         "Dbmender[frmMain](RunRestoreDMO)\t\t-2147205120\tMicrosoft SQL-DMO\tUser 'reader' does not have permission"},
        {"drop by a login without the right", Procedure::Drop, SqlInstanceFixture::plainLogin,
         SqlInstanceFixture::plainPassword, 0,
         "Dbmender[frmMain](DropDBDMO)\t\t-2147205120\tMicrosoft SQL-DMO\tUser 'reader' does not have permission"},
        {"restore with a refused login", Procedure::Restore, SqlInstanceFixture::adminLogin, "wrong password",
         0x800708CAu, nullptr},
        {"drop with a refused login", Procedure::Drop, SqlInstanceFixture::adminLogin, "wrong password", 0x800708CAu,
         nullptr},
    };
    // Each case sets its own login through gstrUID and gstrPWD and calls use() first, which undoes
    // the previous case's login.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        patchInstance().use();
        dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
        dbmender::gstrUID = c.login;
        dbmender::gstrPWD = c.password;
        const auto call = [&] {
            return c.procedure == Procedure::Restore ? dbmender::RunRestoreDMO("_tmp") : dbmender::DropDBDMO("_tmp");
        };
        if (c.thrown == 0) {
            EXPECT_FALSE(call());
            EXPECT_NE(log.all().find(c.errorLine), std::string::npos) << log.all();
        } else {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const dbmender::ProgramError& error) {
                EXPECT_EQ(static_cast<std::uint32_t>(error.number()), c.thrown);
            }
        }
        // Whatever failed, no scratch database is left behind and the client database remains.
        EXPECT_FALSE(patchInstance().hasDatabase("_tmp"));
        EXPECT_TRUE(patchInstance().hasDatabase("cvd"));
    }
}

#ifdef DBMENDER_TEST_SQLSERVER
// The data source served by the SQL Server engine, at a stand-in server that
// answers the restore's questions with a backup set of four files and
// records every batch it is sent.
class SqlDmoOnSqlServer : public SqlDmoProcedures {
protected:
    // Points "(local)" at the fake server by its port and selects the sqlserver engine for it;
    // TearDown switches the engine back to embedded.
    void SetUp() override
    {
        SqlDmoProcedures::SetUp();
        const std::string address = server_.server();
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Winplat\\SqlServer\\Servers", "(local)",
                                          "127.0.0.1," + address.substr(address.rfind(':') + 1)));
        ASSERT_TRUE(
            dbmender::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Winplat\\SqlServer\\Engines", "(local)", "sqlserver"));
    }
    void TearDown() override
    {
        dbmender::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Winplat\\SqlServer\\Engines", "(local)", "embedded");
    }

    // The batches sent from the first one that starts with `first` on.
    std::vector<std::string> sentFrom(const std::string& first) const
    {
        // When no batch starts with `first`, start is end and the result is empty.
        const std::vector<std::string> all = server_.batches();
        const auto start =
            std::find_if(all.begin(), all.end(), [&](const std::string& b) { return b.starts_with(first); });
        return std::vector<std::string>(start, all.end());
    }

    // HEADERONLY reports three sets, FILELISTONLY reports four files (two data files, two log
    // files), and the default-path query reports one folder; every other batch gets a plain done.
    static tdsfake::Bytes answer(const std::string& batch)
    {
        tdsfake::Bytes out;
        const auto add = [&out](const tdsfake::Bytes& part) { out.insert(out.end(), part.begin(), part.end()); };
        if (batch.starts_with("RESTORE HEADERONLY")) {
            add(tdsfake::resultSet({{"BackupName"}}, {{"set 1"}, {"set 2"}, {"set 3"}}));
            add(tdsfake::done(false, 3));
        } else if (batch.starts_with("RESTORE FILELISTONLY")) {
            add(tdsfake::resultSet({{"LogicalName"}, {"PhysicalName"}, {"Type"}},
                                   {{"cvd_Data", "C:\\data\\cvd.mdf", "D"},
                                    {"cvd_Log", "C:\\data\\cvd_log.ldf", "L"},
                                    {"cvd_Index", "C:\\data\\cvd_index.ndf", "D"},
                                    {"cvd_Log2", "C:\\data\\cvd_log2.ldf", "L"}}));
            add(tdsfake::done(false, 4));
        } else if (batch.find("InstanceDefaultDataPath") != std::string::npos) {
            add(tdsfake::resultSet({{"path"}}, {{"/var/opt/mssql/data/"}}));
            add(tdsfake::done(false, 1));
        } else {
            add(tdsfake::done(false));
        }
        return out;
    }

    // The fake server answers every batch through answer().
    tdsfake::FakeTdsServer server_{answer};
};

// A session whose login has the scratch database as its default one is in
// it: the drop leaves it for master first (3702 otherwise).
TEST_F(SqlDmoOnSqlServer, DropLeavesTheDatabaseFirst)
{
    ASSERT_TRUE(dbmender::DropDBDMO("_tmp"));
    const std::vector<std::string> sent = sentFrom("use master");
    // Then only the disconnect's look for a transaction left open.
    ASSERT_EQ(sent.size(), 4u) << testing::PrintToString(server_.batches());
    EXPECT_TRUE(sent[1].starts_with("IF EXISTS (SELECT * FROM sys.databases WHERE name = N'_tmp'")) << sent[1];
    EXPECT_EQ(sent[2], "DROP DATABASE IF EXISTS [_tmp]");
    EXPECT_NE(sent[3].find("@@TRANCOUNT"), std::string::npos) << sent[3];
}

// Every file of the backup set gets a place of its own; one left out would
// go back where the backed-up database had it.
TEST_F(SqlDmoOnSqlServer, RestoreMovesEveryFileOfTheSet)
{
    dbmender::SetProgramCommandLine(std::string("/Backup=") + dbmender_test::PatchInstance::backupName);
    ASSERT_TRUE(dbmender::RunRestoreDMO("_tmp"));
    const std::vector<std::string> sent = sentFrom("RESTORE DATABASE");
    ASSERT_FALSE(sent.empty()) << testing::PrintToString(server_.batches());
    // FILE = 3 is the last set. The first data file and the first log file take plain names (.mdf
    // and .ldf), while every other file keeps its extension and adds its position in the list:
    // cvd_Index, third, becomes _tmp_3.ndf and cvd_Log2, fourth, becomes _tmp_4.ldf.
    EXPECT_NE(sent.front().find(" WITH FILE = 3, MOVE N'cvd_Data' TO N'/var/opt/mssql/data/_tmp.mdf', "
                                "MOVE N'cvd_Log' TO N'/var/opt/mssql/data/_tmp.ldf', "
                                "MOVE N'cvd_Index' TO N'/var/opt/mssql/data/_tmp_3.ndf', "
                                "MOVE N'cvd_Log2' TO N'/var/opt/mssql/data/_tmp_4.ldf', REPLACE, STATS = 5"),
              std::string::npos)
        << sent.front();
}
#endif

}  // namespace
