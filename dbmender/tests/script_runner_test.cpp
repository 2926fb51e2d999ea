// The script runner on the embedded engine with our osql, on scripts made in
// the test: blocks and tags, progress, both error logs, "/DMO" mode, the
// version row, the checksum, a missing, killed or unstartable osql, a killed
// program, a tools folder with a double quote, the password kept off osql's
// command line, and scripts with damaged text, lone-CR line ends or a read
// that fails.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <regex>

#include "file_utilities.h"
#include "log_capture.h"
#include "messages.h"
#include "patch_instance.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "script_runner.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/sql_embedded.h"
#include "winplat/ado.h"
#include "winplat/text_file.h"

// A device that fails: while armed, the reads of the file with the armed
// inode fail with EIO once gReadsBeforeFailure of them have succeeded. Reads
// through the C library and the C++ streams come here too.
namespace {
std::atomic<ino_t> gFailingInode{0};
std::atomic<int> gReadsBeforeFailure{0};
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    using ReadCall = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
    if (const ino_t armed = gFailingInode.load(); armed != 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_ino == armed && gReadsBeforeFailure.fetch_sub(1) <= 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, buffer, size);
}

namespace {

namespace fs = std::filesystem;
using dbmender_test::LogCapture;
using dbmender_test::patchInstance;
using dbmender_test::RecordingUserInterface;
using dbmender_test::UiEvent;
using sqltest::SqlInstanceFixture;

using dbmender_test::kGo;
using dbmender_test::kIgnore;
using dbmender_test::kSqlPathKey;

std::string insert(const std::string& version) { return "INSERT INTO appversion VALUES ('" + version + "', 1);"; }

class ScriptRunner : public testing::Test {
protected:
    void SetUp() override
    {
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        sqlPath_ = dbmender::GetSettingNew(kSqlPathKey, "SQLPath", HKEY_LOCAL_MACHINE);
    }
    void TearDown() override
    {
        dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kSqlPathKey, "SQLPath", sqlPath_);
        setTags(kGo, kIgnore);
    }

    std::string client(const std::string& name) const { return patchInstance().clientFolder() + "/" + name; }
    std::string script() const { return client("patch.sql"); }
    void writeScript(const std::string& text) const { std::ofstream(script(), std::ios::binary) << text; }
    bool run() const { return dbmender::OSQL_Exec(script(), client("log/out.log"), std::string("cvd")); }
    bool hasVersion(const std::string& version) const
    {
        return patchInstance().queryClient("SELECT count(*) FROM appversion WHERE version = '" + version + "'") == "1";
    }
    static void setTags(const std::string& go, const std::string& ignore)
    {
        patchInstance().queryClient("UPDATE parameters SET par_value = '" + go + "' WHERE param_id = 63");
        patchInstance().queryClient("UPDATE parameters SET par_value = '" + ignore + "' WHERE param_id = 64");
    }
    std::vector<int> barWidths() const
    {
        std::vector<int> widths;
        for (const auto& event : ui.eventsOf(UiEvent::Kind::ProgressBarWidth))
            widths.push_back(event.number);
        return widths;
    }
    // Our osql replaced by a script of the test's own (in <folder>/Binn/osql).
    void fakeOsql(const testsupport::TempFolder& folder, const std::string& body) const
    {
        fs::create_directories(folder.path() / "Binn");
        const std::string program = (folder.path() / "Binn" / "osql").string();
        std::ofstream(program) << "#!/bin/sh\n" << body;
        fs::permissions(program, fs::perms::owner_all);
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kSqlPathKey, "SQLPath", folder.path().string()));
    }

    // Our osql behind a script of the test's own in <folder>/Binn/osql: the
    // script runs `before`, then becomes our osql.
    void wrappedOsql(const fs::path& folder, const std::string& before) const
    {
        fs::create_directories(folder / "Binn");
        const std::string program = (folder / "Binn" / "osql").string();
        std::ofstream(program) << "#!/bin/sh\n" << before << "\nexec '" << sqlPath_ << "/Binn/osql' \"$@\"\n";
        fs::permissions(program, fs::perms::owner_all);
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kSqlPathKey, "SQLPath", folder.string()));
    }
    std::size_t errorLines(const std::string& tag) const
    {
        std::size_t count = 0;
        for (const auto& line : log.lines())
            count += line.level == 2 && line.text.starts_with("Dbmender" + tag) ? 1 : 0;
        return count;
    }
    bool hasErrorLine(const std::string& tag) const { return errorLines(tag) > 0; }

    RecordingUserInterface ui;
    LogCapture log;
    std::string sqlPath_;
};

TEST_F(ScriptRunner, AScriptWithoutTagsRunsInOnePieceWithoutProgress)
{
    writeScript(insert("whole-1") + "\r\n" + insert("whole-2") + "\r\n");
    EXPECT_TRUE(run());
    EXPECT_TRUE(hasVersion("whole-1") && hasVersion("whole-2"));
    EXPECT_TRUE(ui.eventsOf(UiEvent::Kind::ProgressText).empty());
    EXPECT_TRUE(fs::exists(client("log/out.log")));
}

TEST_F(ScriptRunner, ProgressFollowsTheBlocks)
{
    struct Case {
        int tags;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {3, {33 * 3610 / 100, 67 * 3610 / 100, 3610}},
        {8, {12 * 3610 / 100, 25 * 3610 / 100, 38 * 3610 / 100, 50 * 3610 / 100, 62 * 3610 / 100,
             75 * 3610 / 100, 88 * 3610 / 100, 3610}},
    };
    for (const Case& c : cases) {
        ui.clear();
        std::string text;
        for (int i = 0; i < c.tags; ++i)
            text += insert("p" + std::to_string(c.tags) + "-" + std::to_string(i)) + "\r\n" + kGo + "\r\n";
        writeScript(text);
        EXPECT_EQ(dbmender::GetTagCountFromFile(script(), kGo, kIgnore), c.tags);
        EXPECT_TRUE(run());
        EXPECT_EQ(barWidths(), c.widths) << c.tags << " tags";
    }
    const auto texts = ui.eventsOf(UiEvent::Kind::ProgressText);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().text, "Probíhá aktualizace corvanty.\r\nStav procesu je : 12%.");
}

TEST_F(ScriptRunner, AShortBlockAfterALongOneRunsOnlyItself)
{
    // The block file is written over in place: the long block's end must not stay behind the short one.
    writeScript(insert("long-1") + "\r\n" + insert("long-2") + "\r\n" + kGo + "\r\n" + insert("short") + "\r\n" + kGo +
                "\r\n");
    EXPECT_TRUE(run()) << testsupport::readFile(client("log/#patch-ErrLog.log"));
    EXPECT_TRUE(hasVersion("long-1") && hasVersion("long-2") && hasVersion("short"));
    EXPECT_EQ(testsupport::readFile(client("#patch.sql")),
              "\xEF\xBB\xBF" "BEGIN TRANSACTION;\r\n" + insert("short") + "\r\n\r\nCOMMIT;\r\n\r\n");
}

TEST_F(ScriptRunner, AFailingGoBlockStopsTheRunAndFillsBothErrorLogs)
{
    const std::string failing = "INSERT INTO no_such_table VALUES (1);\r\n";
    writeScript(insert("go-1") + "\r\n" + kGo + "\r\n" + failing + kGo + " trailing text\r\n" + insert("go-3") +
                "\r\n" + kGo + "\r\n");
    EXPECT_FALSE(run());
    EXPECT_TRUE(hasVersion("go-1"));
    EXPECT_FALSE(hasVersion("go-3"));
    const std::string header = "\r\n### SQL ERROR ### TAG NUMBER 2 ### \r\n\r\n";
    EXPECT_EQ(testsupport::readFile(client("log/#patch-ErrScript.log")), header + failing + "\r\n");
    const std::string errLog = testsupport::readFile(client("log/#patch-ErrLog.log"));
    EXPECT_TRUE(errLog.starts_with(header)) << errLog;
    EXPECT_NE(errLog.find("no_such_table"), std::string::npos) << errLog;
    EXPECT_NE(errLog.find("Msg "), std::string::npos) << errLog;
    EXPECT_EQ(barWidths().size(), 1u);  // the failing block moves no progress
}

TEST_F(ScriptRunner, AFailingIgnoreBlockIsLoggedAndTheRunGoesOn)
{
    writeScript("INSERT INTO no_such_table VALUES (1);\r\n" + kIgnore + "\r\n" + insert("ign-2") + "\r\n" + kGo + "\r\n");
    EXPECT_TRUE(run());
    EXPECT_TRUE(hasVersion("ign-2"));
    EXPECT_TRUE(testsupport::readFile(client("log/#patch-ErrScript.log"))
                    .starts_with("\r\n### SQL ERROR IGNORE ### TAG NUMBER 1 ### \r\n"));
}

TEST_F(ScriptRunner, WhenTheGoTextBeginsTheIgnoreTextAFailingIgnoreBlockStops)
{
    setTags("--GO", "--GO_IGNORE");
    writeScript("INSERT INTO no_such_table VALUES (1);\r\n--GO_IGNORE\r\n" + insert("pre-2") + "\r\n--GO\r\n");
    EXPECT_FALSE(run());
    EXPECT_FALSE(hasVersion("pre-2"));
    EXPECT_TRUE(testsupport::readFile(client("log/#patch-ErrScript.log"))
                    .starts_with("\r\n### SQL ERROR ### TAG NUMBER 1 ### \r\n"));
}

TEST_F(ScriptRunner, LinesAfterTheLastTagNeverRunAndAnIndentedTagIsAnOrdinaryLine)
{
    for (const char* end : {"\r\n", ""}) {
        writeScript(insert("tail-1") + "\r\n " + kGo + "\r\n" + insert("tail-2") + "\r\n" + kGo + "\r\n" +
                    insert("tail-3") + end);
        EXPECT_EQ(dbmender::GetTagCountFromFile(script(), kGo, kIgnore), 1);
        EXPECT_TRUE(run());
        EXPECT_TRUE(hasVersion("tail-1") && hasVersion("tail-2"));
        EXPECT_FALSE(hasVersion("tail-3"));
        patchInstance().queryClient("DELETE FROM appversion");
    }
}

TEST_F(ScriptRunner, MixedLineEndsLongLinesAndAMissingFinalLineEndStillRun)
{
    const std::string longComment = "-- " + std::string(200000, 'x');
    writeScript(insert("mix-1") + "\n" + longComment + "\r\n" + kGo + "\n" + insert("mix-2") + "\r\n" + kGo);
    EXPECT_TRUE(run());
    EXPECT_TRUE(hasVersion("mix-1") && hasVersion("mix-2"));
}

TEST_F(ScriptRunner, AScriptWithNulBytesFailsAndLeavesTheDatabaseUnchanged)
{
    writeScript(insert("nul-1") + std::string("\0", 1) + "\r\n" + kGo + "\r\n");
    EXPECT_FALSE(run());
    EXPECT_FALSE(hasVersion("nul-1"));
}

TEST_F(ScriptRunner, TheCommandLineLeavesOutLocalAndThePassword)
{
    writeScript(insert("cmd-1") + "\r\n");
    ASSERT_TRUE(run());
    dbmender::gstrDataSource = ".";  // the same instance under another name
    ASSERT_TRUE(run());
    const std::string all = log.all();
    EXPECT_NE(all.find(" -dcvd -U\"patcher\" -P#hash# -i\""), std::string::npos) << all;
    EXPECT_NE(all.find("osql\" -S\".\" -dcvd"), std::string::npos) << all;
    EXPECT_EQ(all.find("osql\" -S\"(local)\""), std::string::npos);
    EXPECT_EQ(all.find(SqlInstanceFixture::adminPassword), std::string::npos);
}

TEST_F(ScriptRunner, OsqlGetsThePasswordOnlyThroughItsEnvironment)
{
    testsupport::TempFolder tools;
    const std::string record = (tools.path() / "record").string();
    fakeOsql(tools, "printf '%s\\n' \"$@\" > '" + record + "'\necho \"env=${OSQLPASSWORD-unset}\" >> '" + record +
                        "'\nwhile [ $# -gt 1 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done\nexit 0\n");
    writeScript("SELECT 1;\r\n");
    ASSERT_TRUE(run());
    const std::string recorded = testsupport::readFile(record);
    // No argument is -P (a temporary folder's random name may hold "-P").
    EXPECT_EQ(("\n" + recorded).find("\n-P"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(std::string("env=") + SqlInstanceFixture::adminPassword), std::string::npos);
    EXPECT_EQ(std::getenv("OSQLPASSWORD"), nullptr);  // gone again after the run
    // An empty password is passed too: osql never has to ask for one on a
    // terminal the program was started from.
    ASSERT_TRUE(dbmender::OSQL_Exec(script(), client("log/out.log"), std::string("cvd"), std::nullopt, std::string()));
    EXPECT_NE(testsupport::readFile(record).find("env=\n"), std::string::npos) << testsupport::readFile(record);
}

TEST_F(ScriptRunner, AnOsqlKilledMidBlockIsAFailedBlock)
{
    testsupport::TempFolder tools;
    fakeOsql(tools, "kill -KILL $$\n");
    writeScript(insert("killed-1") + "\r\n" + kGo + "\r\n");
    EXPECT_FALSE(run());
    EXPECT_TRUE(fs::exists(client("log/#patch-ErrScript.log")));
}

TEST_F(ScriptRunner, AMissingOsqlEndsInMessage17)
{
    ASSERT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kSqlPathKey, "SQLPath", client("no-tools")));
    writeScript(insert("missing-1") + "\r\n" + kGo + "\r\n");
    EXPECT_FALSE(dbmender::RunPatch("cvd"));
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dbmender::GetMessageFromID(17, -1));
    EXPECT_EQ(boxes[0].title, "Corvanta");
    EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
    EXPECT_FALSE(hasVersion("missing-1"));
}

TEST_F(ScriptRunner, AnOsqlThatCannotStartMidRunStopsTheRun)
{
    // osql runs blocks 1 and 2 and then can no longer be started.
    testsupport::TempFolder tools;
    const std::string counter = (tools.path() / "runs").string();
    wrappedOsql(tools.path(), "echo x >> '" + counter + "'\n[ $(wc -l < '" + counter + "') -ge 2 ] && chmod a-x \"$0\"");
    std::string text;
    for (int block = 1; block <= 4; ++block)
        text += insert("start-" + std::to_string(block)) + "\r\n" + kGo + "\r\n";
    writeScript(text);
    EXPECT_FALSE(dbmender::RunPatch("cvd"));
    EXPECT_TRUE(hasVersion("start-1") && hasVersion("start-2"));
    EXPECT_FALSE(hasVersion("start-3") || hasVersion("start-4"));
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dbmender::GetMessageFromID(17, -1));
    EXPECT_NE(log.all().find(" Chyba spusteni procesu OSQL -> result -1"), std::string::npos);
}

TEST_F(ScriptRunner, AToolsFolderWithADoubleQuoteStillStartsOsql)
{
    testsupport::TempFolder tools;
    wrappedOsql(tools.path() / "sql \"tools\" 8.0\\", "");
    writeScript(insert("quoted-1") + "\r\n" + kGo + "\r\n");
    EXPECT_TRUE(run()) << log.all();
    EXPECT_TRUE(hasVersion("quoted-1"));
}

TEST_F(ScriptRunner, AScriptThatCannotBeReadToItsEndFailsTheRun)
{
    // The script (about 300 KB, read in 64 KB pieces) is read whole twice
    // before its first block runs: for the tag count (six reads, the last
    // one finding the end) and for the run itself. A failure part-way
    // through either never reads as the end of the script.
    writeScript(insert("read-1") + "\r\n" + kGo + "\r\n-- " + std::string(300000, 'x') + "\r\n" + insert("read-2") +
                "\r\n" + kGo + "\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(script().c_str(), &info), 0);
    for (const int goodReads : {1, 7}) {
        SCOPED_TRACE(goodReads);
        // The error line is the tag count's or the run's, where the read failed.
        const auto readErrors = [this] {
            return errorLines("[mdlMain](GetTagCountFromFile)") + errorLines("[mdlMain](OSQL_Exec)");
        };
        const std::size_t errorsBefore = readErrors();
        gReadsBeforeFailure = goodReads;
        gFailingInode = info.st_ino;
        const bool result = run();
        gFailingInode = 0;
        EXPECT_FALSE(result);
        EXPECT_FALSE(hasVersion("read-1"));
        EXPECT_FALSE(hasVersion("read-2"));
        EXPECT_GT(readErrors(), errorsBefore) << log.all();
    }
}

TEST_F(ScriptRunner, LinesEndedByALoneCrAreLinesToo)
{
    struct Case {
        const char* name;
        std::string end;
    };
    for (const Case& c : {Case{"CR", "\r"}, Case{"CR then LF", "\r\r\n"}}) {
        SCOPED_TRACE(c.name);
        patchInstance().queryClient("DELETE FROM appversion");
        writeScript("--@@appver=cr-" + std::string(c.name) + c.end + insert("cr-1") + c.end + kGo + c.end +
                    insert("cr-2") + c.end + kGo + " tag text" + c.end);
        EXPECT_EQ(dbmender::GetTagCountFromFile(script(), kGo, kIgnore), 2);
        EXPECT_EQ(dbmender::CheckAppVersionInsert(script()), dbmender::VersionLine::marked);
        EXPECT_TRUE(run()) << testsupport::readFile(client("log/#patch-ErrLog.log"));
        EXPECT_TRUE(hasVersion("cr-1") && hasVersion("cr-2"));
        EXPECT_EQ(patchInstance().queryClient("SELECT version FROM appversion WHERE type = 3"), "cr-" + std::string(c.name));
    }
}

// With no tags (parameters 63 and 64 empty) osql runs the script whole: a
// lone CR must end the first line's "--" comment there too, else the
// comment would hide every statement up to the appended version row.
TEST_F(ScriptRunner, AWholeScriptWithLoneCrLineEndsRunsEveryLine)
{
    setTags("", "");
    writeScript("--@@appver=cr-whole\r" + insert("cr-w1") + " -- the first row\r" + insert("cr-w2") + "\r");
    EXPECT_EQ(dbmender::CheckAppVersionInsert(script()), dbmender::VersionLine::marked);
    EXPECT_TRUE(run()) << testsupport::readFile(client("log/out.log"));
    EXPECT_TRUE(hasVersion("cr-w1"));
    EXPECT_TRUE(hasVersion("cr-w2"));
    EXPECT_EQ(patchInstance().queryClient("SELECT version FROM appversion WHERE type = 3"), "cr-whole");
}

// A run whose transaction is still open when osql's session ends (the
// COMMIT never ran) was rolled back by the closing connection: it is a
// failed run, never an applied one, whole or block by block.
TEST_F(ScriptRunner, ATransactionLeftOpenFailsTheRunAndAppliesNothing)
{
    setTags("", "");
    writeScript("BEGIN TRANSACTION;\r\n" + insert("open-whole") + "\r\n");
    EXPECT_FALSE(run());
    EXPECT_FALSE(hasVersion("open-whole"));
    EXPECT_NE(testsupport::readFile(client("log/out.log")).find("transaction still open"), std::string::npos);

    // An end text that ends no transaction (parameter 66), through osql and
    // in "/DMO" mode.
    setTags(kGo, kIgnore);
    patchInstance().queryClient("UPDATE parameters SET par_value = '-- no COMMIT' WHERE param_id = 66");
    writeScript(insert("open-block") + "\r\n" + kGo + "\r\n");
    const bool applied = run();
    const std::string errLog = testsupport::readFile(client("log/#patch-ErrLog.log"));
    dbmender::SetProgramCommandLine("/DMO");
    const bool appliedByDmo = run();
    dbmender::SetProgramCommandLine("");
    patchInstance().queryClient("UPDATE parameters SET par_value = 'COMMIT;' WHERE param_id = 66");
    EXPECT_FALSE(applied);
    EXPECT_FALSE(appliedByDmo);
    EXPECT_FALSE(hasVersion("open-block"));
    EXPECT_TRUE(errLog.starts_with("\r\n### SQL ERROR ### TAG NUMBER 1 ### \r\n")) << errLog;
    EXPECT_NE(errLog.find("transaction still open"), std::string::npos) << errLog;
    EXPECT_NE(log.all().find("Dbmender[mdlSQLDMO](RunDMOScript)\tThe commands ended with a transaction still open"),
              std::string::npos)
        << log.all();
}

TEST_F(ScriptRunner, ADmoBlockFailingInItsSecondStatementLeavesNothingBehind)
{
    dbmender::SetProgramCommandLine("/DMO");
    writeScript(insert("half-1") + "\r\nINSERT INTO no_such_table VALUES (1);\r\n" + kIgnore + "\r\n" + insert("half-2") +
                "\r\n" + kGo + "\r\n");
    EXPECT_TRUE(run());
    EXPECT_FALSE(hasVersion("half-1"));
    EXPECT_TRUE(hasVersion("half-2"));
}

TEST_F(ScriptRunner, AKilledProgramLeavesItsRunningBlockRolledBack)
{
    // The program (a child of the test) is killed while osql works on a
    // block that has inserted its row and still runs a long query.
    testsupport::TempFolder tools;
    const std::string pidFile = (tools.path() / "osql.pid").string();
    wrappedOsql(tools.path(), "echo $$ > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" + pidFile + "'");
    writeScript(insert("killed-program") +
                "\r\nWITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000000) "
                "SELECT count(*) FROM c;\r\n" +
                kGo + "\r\n");
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        run();
        ::_exit(0);
    }
    pid_t osql = 0;
    for (int i = 0; i < 2000 && osql == 0; ++i) {
        std::ifstream(pidFile) >> osql;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The client database's rollback journal shows the block's row written
    // and not yet committed.
    fs::path journal;
    for (const auto& entry : fs::recursive_directory_iterator(patchInstance().sql().root()))
        if (entry.path().filename() == "cvd.mdf")
            journal = entry.path().string() + "-journal";
    for (int i = 0; i < 2000 && !fs::exists(journal); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(journal));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_GT(osql, 0);
    // osql ends with the program (or, without that, finishes its block).
    const auto running = [osql] {
        std::ifstream stat("/proc/" + std::to_string(osql) + "/stat");
        std::string line;
        return std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z";
    };
    for (int i = 0; i < 6000 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hasVersion("killed-program"));
}

TEST_F(ScriptRunner, RunPatchSucceedsLeavesItsLogAndInDmoModeNeedsNone)
{
    writeScript(insert("patch-1") + "\r\n" + kGo + "\r\n");
    EXPECT_TRUE(dbmender::RunPatch("cvd"));
    EXPECT_TRUE(fs::exists(dbmender::TodayOutputLogPath()));
    EXPECT_TRUE(ui.messageBoxes().empty());

    dbmender::SetProgramCommandLine("/DMO");
    writeScript(insert("dmo-1") + "\r\n" + kGo + "\r\n" + "INSERT INTO no_such_table VALUES (1);\r\n" + kIgnore +
                "\r\n");
    EXPECT_TRUE(dbmender::RunPatch("cvd"));
    EXPECT_TRUE(hasVersion("dmo-1"));
    EXPECT_FALSE(fs::exists(dbmender::TodayOutputLogPath()));
    EXPECT_TRUE(fs::exists(client("log/#patch-ErrScript.log")));
    EXPECT_TRUE(ui.messageBoxes().empty());
}

// A patch block runs as the run's login and reaches the client database
// only: a block that attaches the instance's catalog fails, through osql and
// in "/DMO" mode alike, the run stops, and the catalog stays as it was.
TEST_F(ScriptRunner, ABlockThatReachesForTheCatalogFailsAndChangesNothing)
{
    const fs::path catalog = winplat::embeddedInstanceFolder(SqlInstanceFixture::dataSource) / "master.db";
    const std::string before = testsupport::readFile(catalog);
    writeScript("ATTACH '" + catalog.string() + "' AS m;\r\nINSERT INTO m.role_members VALUES ('sysadmin', '" +
                SqlInstanceFixture::plainLogin + "');\r\n" + kGo + "\r\n" + insert("after-attach") + "\r\n" + kGo +
                "\r\n");
    for (const char* commandLine : {"", "/DMO"}) {
        SCOPED_TRACE(commandLine);
        dbmender::SetProgramCommandLine(commandLine);
        EXPECT_FALSE(run());
        EXPECT_FALSE(hasVersion("after-attach"));
        EXPECT_TRUE(testsupport::readFile(catalog) == before) << "the catalog changed";
    }
    dbmender::SetProgramCommandLine("");
    EXPECT_TRUE(fs::exists(client("log/#patch-ErrScript.log")));
}

// A block comment that the block never closes would hide the end text, so
// that the block's transaction is never committed while osql reports no
// error; such a block fails instead. A "/*" inside quotes or a line comment
// opens nothing.
TEST_F(ScriptRunner, ABlockWithAnUnclosedCommentFailsInsteadOfPassingUnapplied)
{
    struct Case {
        std::string block;
        bool applies;
    };
    const Case cases[] = {
        {insert("c") + "\r\n/* never closed\r\n", false},
        {"INSERT INTO appversion VALUES ('c', 1) /* never closed\r\n", false},
        {"END TRANSACTION;\r\nBEGIN TRANSACTION;\r\n" + insert("c") + "\r\n/*", false},
        {insert("c") + "\r\n/* closed */ -- /* in a line comment\r\n", true},
        {"INSERT INTO appversion VALUES ('c', length('/*') + length(\"x\"));\r\n", true},
    };
    for (const char* commandLine : {"", "/DMO"}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(commandLine) + " " + test.block);
            dbmender::SetProgramCommandLine(commandLine);
            writeScript(test.block + "\r\n" + kGo + "\r\n");
            EXPECT_EQ(run(), test.applies);
            EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), test.applies ? "1" : "0");
            patchInstance().queryClient("DELETE FROM appversion");
        }
    }
    dbmender::SetProgramCommandLine("");
}

TEST_F(ScriptRunner, ARefusedLoginShowsMessage8AndLogsWhy)
{
    dbmender::gstrPWD = "wrong password";
    writeScript(insert("refused-1") + "\r\n");
    EXPECT_FALSE(dbmender::RunPatch("cvd"));
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dbmender::GetMessageFromID(8, -1));
    EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
    const std::string all = log.all();
    EXPECT_NE(all.find("[mdlMain](RunPatch)"), std::string::npos) << all;
    EXPECT_NE(all.find("Login failed for user 'patcher'"), std::string::npos) << all;
    EXPECT_EQ(all.find("wrong password"), std::string::npos) << all;
}

// A login name or password holding what separates or quotes a connection
// string's values (a certificate identifier may) still opens the connection.
TEST_F(ScriptRunner, LoginsWithSeparatorsAndQuotesRunThePatch)
{
    const std::pair<std::string, std::string> logins[] = {{"id;1", "pw;1"}, {"o'id\"2", "'pw\"2"}, {" id3 ", "=pw3"}};
    for (std::size_t i = 0; i < std::size(logins); ++i) {
        const auto& [login, password] = logins[i];
        SCOPED_TRACE(login);
        const auto admin = patchInstance().sql().admin();
        admin->executeImmediate("CREATE LOGIN [" + login + "] WITH PASSWORD = '" +
                                std::regex_replace(password, std::regex("'"), "''") + "'");
        admin->executeImmediate("sp_addsrvrolemember '" + std::regex_replace(login, std::regex("'"), "''") +
                                "', 'sysadmin'");
        dbmender::gstrUID = login;
        dbmender::gstrPWD = password;
        const std::string version = "sep-" + std::to_string(i);
        writeScript(insert(version) + "\r\n" + kGo + "\r\n");
        ui.clear();
        EXPECT_TRUE(dbmender::RunPatch("cvd")) << log.all();
        EXPECT_TRUE(ui.messageBoxes().empty());
        EXPECT_TRUE(hasVersion(version));
        EXPECT_EQ(winplat::parseAdoConnectionString(dbmender::gstrConnection).userId, login);
    }
}

// A client's script in its code page, or in UTF-8 or UTF-16 with or without
// a byte-order mark, in blocks, in one piece or in "/DMO" mode: its Czech
// text (and its version text) reach the database as written.
struct ScriptTextCase {
    const char* name;
    std::string mark;
    winplat::TextEncoding encoding;
};

void PrintTo(const ScriptTextCase& c, std::ostream* os) { *os << c.name; }

class ScriptText : public ScriptRunner, public testing::WithParamInterface<ScriptTextCase> {};

TEST_P(ScriptText, CzechTextReachesTheDatabaseAsWritten)
{
    const auto& c = GetParam();
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";
    const std::string version = "Oprava ěščřžýáíé 2024 – první";  // cut at 25 characters
    patchInstance().queryClient("CREATE TABLE IF NOT EXISTS czech(t TEXT)");
    const struct {
        const char* mode;
        bool tags;
        const char* commandLine;
    } modes[] = {{"blocks", true, ""}, {"whole", false, ""}, {"dmo", true, "/DMO"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.mode);
        patchInstance().queryClient("DELETE FROM appversion");
        setTags(mode.tags ? kGo : "", mode.tags ? kIgnore : "");
        dbmender::SetProgramCommandLine(mode.commandLine);
        const std::string row = czech + " " + c.name + " " + mode.mode;
        const std::string text = "--@@appver=" + version + "\r\nINSERT INTO czech VALUES ('" + row + "');\r\n" + kGo +
                                 "\r\n";
        writeScript(c.mark + winplat::encodeText(text, c.encoding));
        EXPECT_EQ(dbmender::CheckAppVersionInsert(script()), dbmender::VersionLine::marked);
        EXPECT_TRUE(dbmender::RunPatch("cvd")) << testsupport::readFile(client("log/#patch-ErrLog.log"));
        EXPECT_EQ(patchInstance().queryClient("SELECT t FROM czech WHERE t = '" + row + "'"), row);
        EXPECT_EQ(patchInstance().queryClient("SELECT version FROM appversion WHERE type = 3"),
                  "Oprava ěščřžýáíé 2024 – p");
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ScriptText,
                         testing::Values(ScriptTextCase{"windows1250", "", winplat::TextEncoding::ansi},
                                         ScriptTextCase{"utf8", "", winplat::TextEncoding::utf8},
                                         ScriptTextCase{"utf8_marked", "\xEF\xBB\xBF", winplat::TextEncoding::utf8},
                                         ScriptTextCase{"utf16le_marked", "\xFF\xFE", winplat::TextEncoding::utf16le}),
                         [](const testing::TestParamInfo<ScriptTextCase>& info) { return info.param.name; });

TEST_F(ScriptRunner, AScriptThatIsNotValidTextFailsAndStoresNothing)
{
    const std::string ansi = winplat::encodeText("žluťoučký", winplat::TextEncoding::ansi);
    const struct {
        const char* name;
        std::string script;
        const char* reason;
    } cases[] = {
        {"marked as UTF-8 but written in windows-1250",
         "\xEF\xBB\xBFINSERT INTO appversion VALUES ('" + ansi + "', 1);\r\n" + kGo + "\r\n", "not valid UTF-8"},
        {"UTF-8 with a comment in windows-1250",
         "INSERT INTO appversion VALUES ('Žluťoučký kůň', 1);\r\n" + kGo + "\r\n-- " + ansi + "\r\n" + kGo + "\r\n",
         "mixed encodings: the text is partly UTF-8, but line 3 holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeScript(c.script);
        EXPECT_FALSE(run());
        EXPECT_EQ(patchInstance().queryClient("SELECT count(*) FROM appversion"), "0");
        EXPECT_NE(log.all().find(c.reason), std::string::npos) << log.all();
    }
}

// A windows-1250 script whose only Czech words happen to be valid UTF-8.
TEST_F(ScriptRunner, AWindows1250ScriptThatLooksLikeUtf8IsReadInItsCodePage)
{
    writeScript(winplat::encodeText(insert("NÍŽE plášť") + "\r\n" + kGo + "\r\n", winplat::TextEncoding::ansi));
    EXPECT_TRUE(run()) << testsupport::readFile(client("log/#patch-ErrLog.log"));
    EXPECT_TRUE(hasVersion("NÍŽE plášť"));
}

TEST_F(ScriptRunner, AnErrorOtherThanARefusedLoginShowsMessage9)
{
    // The log to be mailed cannot be shrunk: its working copy's place is taken by a folder.
    fs::create_directories(dbmender::TodayOutputLogPath() + "_tmp");
    dbmender::SetProgramCommandLine("-z -r");
    writeScript(insert("message9") + "\r\n");
    EXPECT_FALSE(dbmender::RunPatch("cvd"));
    EXPECT_TRUE(hasVersion("message9"));
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dbmender::GetMessageFromID(9, -1));
    EXPECT_EQ(boxes[0].number, dbmender::vbInformation);
    EXPECT_EQ(boxes[0].title, "Corvanta");
    const auto cursor = ui.eventsOf(UiEvent::Kind::WaitCursor);
    ASSERT_FALSE(cursor.empty());
    EXPECT_EQ(cursor.back().number, 0);
}

TEST_F(ScriptRunner, CheckAppVersionInsertAppendsTheVersionRow)
{
    struct Case {
        std::string firstLine;
        bool marked;
        std::string version;
    };
    const Case cases[] = {
        {"-- xx@appver=2024.1 build", true, "2024.1 build"},
        {"--@@appver=" + std::string(30, 'v'), true, std::string(25, 'v')},
        {"--@@appver=O'Brien's patch", true, "O'Brien's patch"},
        {"-- no marker", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        patchInstance().queryClient("DELETE FROM appversion");
        writeScript(c.firstLine + "\r\n" + insert("body") + "\r\n" + kGo + "\r\n");
        const std::string checksum = dbmender::GetCheckSum(script());
        ASSERT_EQ(checksum.size(), 8u);
        EXPECT_EQ(dbmender::CheckAppVersionInsert(script()),
                  c.marked ? dbmender::VersionLine::marked : dbmender::VersionLine::checksum);
        EXPECT_TRUE(testsupport::readFile(script()).ends_with("\r\n--<~###GO###~>--\r\n"));
        EXPECT_TRUE(run()) << testsupport::readFile(client("log/#patch-ErrLog.log"));
        const std::string version = c.marked ? c.version : checksum;
        EXPECT_EQ(patchInstance().queryClient("SELECT version FROM appversion WHERE type = 3"), version);
    }
}

// The version line goes into a new file renamed into place: another hard
// link of the script keeps what it held, the script keeps its rights (a
// read-only one too), and no scratch file is left beside it.
TEST_F(ScriptRunner, TheVersionLineLeavesOtherHardLinksAndTheRightsAsTheyWere)
{
    const std::string content = "--@@appver=hard-linked\r\n" + insert("body") + "\r\n" + kGo + "\r\n";
    const std::string other = client("other-name.sql");
    for (const fs::perms rights : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                   fs::perms::owner_read | fs::perms::owner_exec}) {
        SCOPED_TRACE(static_cast<int>(rights));
        fs::remove(script());
        fs::remove(other);
        writeScript(content);
        fs::permissions(script(), rights);
        fs::create_hard_link(script(), other);
        EXPECT_EQ(dbmender::CheckAppVersionInsert(script()), dbmender::VersionLine::marked);
        EXPECT_EQ(testsupport::readFile(other), content);
        EXPECT_EQ(fs::hard_link_count(other), 1u);
        const std::string extended = testsupport::readFile(script());
        EXPECT_TRUE(extended.starts_with(content) && extended.ends_with("\r\n--<~###GO###~>--\r\n")) << extended;
        EXPECT_EQ(fs::status(script()).permissions(), rights);
        for (const auto& entry : fs::directory_iterator(patchInstance().clientFolder()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(dbmender::kScratchCopyStem)) << entry.path();
    }
}

TEST_F(ScriptRunner, TheRunnerNeverWritesThroughALink)
{
    testsupport::TempFolder outside;
    const fs::path precious = outside.path() / "precious.db";
    const std::string content = insert("outside-1") + "\r\n" + kGo + "\r\n";
    testsupport::writeFile(precious, content);
    fs::permissions(precious, fs::perms::owner_read);
    struct Case {
        const char* link;  // in the client folder, pointing at the precious file
        std::function<bool()> step;
        bool succeeds;  // the step's result; a refused link stays, else osql's own file replaces it
    };
    const Case cases[] = {
        {"patch.sql",
         [this] { return dbmender::CheckAppVersionInsert(script()) != dbmender::VersionLine::notAppended; }, false},
        {"#patch.sql",
         [this] {
             writeScript(insert("through-link") + "\r\n" + kGo + "\r\n");
             return run();
         },
         false},
        // osql's output log: the run goes on, into a file of its own.
        {"log/out.log",
         [this] {
             writeScript(insert("log-link") + "\r\n" + kGo + "\r\n");
             return run();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove(client("patch.sql"));
        fs::create_symlink(precious, client(c.link));
        EXPECT_EQ(c.step(), c.succeeds);
        EXPECT_EQ(fs::is_symlink(client(c.link)), !c.succeeds);
        EXPECT_EQ(testsupport::readFile(precious), content);
        EXPECT_EQ(fs::status(precious).permissions(), fs::perms::owner_read);
        fs::remove(client(c.link));
        fs::remove(client("patch.sql"));
    }
    EXPECT_FALSE(hasVersion("through-link"));
    EXPECT_FALSE(hasVersion("outside-1"));
    EXPECT_TRUE(hasVersion("log-link"));

    // A pipe at the output log's path would hold osql forever: it goes too.
    ASSERT_EQ(::mkfifo(client("log/out.log").c_str(), 0600), 0);
    writeScript(insert("log-pipe") + "\r\n" + kGo + "\r\n");
    EXPECT_TRUE(run());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(client("log/out.log"))));
    EXPECT_TRUE(hasVersion("log-pipe"));
}

// On the SQL Server engine no session of a trial can be kept in the
// scratch database: a script that switches database, names the client
// database or changes the server's logins is refused, with a message and an
// error line that name its line, before anything connects.
TEST_F(ScriptRunner, OnTheSqlServerEngineATrialOfAScriptThatReachesBeyondTheScratchCopyIsRefused)
{
    struct EngineChoice {
        explicit EngineChoice(const char* kind)
        {
            EXPECT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey, "(local)", kind));
        }
        ~EngineChoice() { dbmender::SetRegValue(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey, "(local)", "embedded"); }
    } sqlServer("sqlserver");
    struct Case {
        const char* name;
        std::string script;
        bool mayRun;
    };
    const Case cases[] = {
        {"stays in its database", insert("stays") + "\r\n" + kGo + "\r\n", true},
        {"switches database", insert("before") + "\r\nUSE cvd\r\n" + kGo + "\r\n", false},
        {"sets an option of the client database",
         insert("before") + "\r\nsp_dboption 'cvd', 'dbo use only', 'true'\r\n" + kGo + "\r\n", false},
        {"makes a login", insert("before") + "\r\nCREATE LOGIN trial_made WITH PASSWORD = 'x'\r\n" + kGo + "\r\n",
         false},
        {"drops a login", insert("before") + "\r\nsp_droplogin 'demo'\r\n" + kGo + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        writeScript(c.script);
        EXPECT_EQ(dbmender::TrialScriptMayRun(script()), c.mayRun);
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), c.mayRun ? 0u : 1u);
        if (!c.mayRun) {
            EXPECT_EQ(boxes[0].text, dbmender::TrialReachesBeyondText(2));
            EXPECT_EQ(boxes[0].number, dbmender::vbCritical);
            EXPECT_NE(log.all().find(dbmender::TrialReachesBeyondText(2)), std::string::npos);
        }
    }
}

TEST_F(ScriptRunner, GetCheckSumIsTheFilesCrc)
{
    std::ofstream(client("digits.txt"), std::ios::binary) << "123456789";
    EXPECT_EQ(dbmender::GetCheckSum(client("digits.txt")), "CBF43926");
    EXPECT_EQ(dbmender::GetCheckSum("digits.txt"), "CBF43926");  // from the client folder
    EXPECT_EQ(dbmender::GetCheckSum(client("missing.txt")), "");
}

TEST_F(ScriptRunner, VersionTextFromTheFirstLine)
{
    EXPECT_EQ(dbmender::VersionFromFirstLine("--@@appver=a@appver=b"), "a@appver=b");
    EXPECT_EQ(dbmender::VersionFromFirstLine("--@@APPVER=x"), std::nullopt);  // the marker's case counts
}

}  // namespace
