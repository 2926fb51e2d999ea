// Tool osql as a child process: switches, output form, exit codes, the
// password from the environment, and the service state seen from another
// process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqltest/sql_instance.h"
#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "winplat/registry.h"
#include "winplat/regkey.h"
#include "winplat/sql_embedded.h"
#include "winplat/text_file.h"

namespace {

namespace fs = std::filesystem;
using sqltest::SqlInstanceFixture;

std::string scriptFile(const std::string& name, const std::string& content)
{
    const std::string path = sqltest::sqlInstance().scratch() + "/" + name;
    testsupport::writeFile(path, content);
    return path;
}

const std::string kMixedScript = "select 1 as first;\r\ngo\r\nselect * from nosuch;\r\n  Go  \r\nselect 2 as second;\r\n";

struct OsqlCase {
    const char* name;
    std::vector<std::string> args;
    testsupport::EnvList env;
    int exitCode;
    std::vector<std::string> inOutput;     // texts expected in standard output
    std::vector<std::string> notInOutput;  // texts that must not be there
    std::string inError;                   // a text expected in standard error
};

void PrintTo(const OsqlCase& c, std::ostream* os) { *os << c.name; }

class Osql : public testing::TestWithParam<OsqlCase> {};

TEST_P(Osql, RunsAsTheSwitchesSay)
{
    const auto& c = GetParam();
    sqltest::sqlInstance();
    std::vector<std::string> argv{testsupport::toolPath("osql")};
    for (const auto& arg : c.args)
        argv.push_back(arg == "@mixed" ? scriptFile("mixed.sql", kMixedScript)
                       : arg == "@nul" ? scriptFile("nul.sql", std::string("select 1;\0select 2;", 19))
                                       : arg);
    const auto result = testsupport::runProgram(argv, {}, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    for (const auto& text : c.inOutput)
        EXPECT_NE(result.out.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << result.out;
    for (const auto& text : c.notInOutput)
        EXPECT_EQ(result.out.find(text), std::string::npos) << "unexpected \"" << text << "\" in:\n" << result.out;
    EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(SqlInstanceFixture::adminPassword), std::string::npos);
    EXPECT_EQ(result.err.find(SqlInstanceFixture::adminPassword), std::string::npos);
}

const std::string kAdmin = SqlInstanceFixture::adminLogin;
const std::string kPassword = SqlInstanceFixture::adminPassword;

INSTANTIATE_TEST_SUITE_P(
    Cases, Osql,
    testing::Values(
        OsqlCase{"Usage",
                 {"-?"},
                 {},
                 0,
                 {"usage: osql", "-b", "-k  keep the session", "byte-order mark", "ANSI code page", "output is UTF-8"},
                 {},
                 ""},
        OsqlCase{"UnknownSwitch", {"-x"}, {}, 1, {}, {}, "unknown option '-x'"},
        OsqlCase{"SwitchWithoutValue", {"-S"}, {}, 1, {}, {}, "-S needs a value"},
        OsqlCase{"StrayArgument", {"select"}, {}, 1, {}, {}, "unexpected argument"},
        OsqlCase{"MissingInputFile", {"-E", "-i", "/nonexistent/in.sql"}, {}, 1, {}, {}, "cannot open input file"},
        OsqlCase{"UnknownDatabase", {"-E", "-d", "nosuch", "-Q", "select 1"}, {}, 1, {"Msg 4060, Level 11"}, {},
                 "cannot connect"},
        OsqlCase{"RefusedLogin",
                 {"-U", kAdmin, "-P", "wrong", "-Q", "select 1"},
                 {},
                 1,
                 {"Msg 18456, Level 14, State 1, Line 1", "Login failed for user 'patcher'."},
                 {},
                 "cannot connect"},
        OsqlCase{"QueryWithRows",
                 {"-S", "(local)", "-U", kAdmin, "-P", kPassword, "-Q", "select 1 as one, null as two"},
                 {},
                 0,
                 {" one  two \n ---- ----\n 1    NULL\n\n(1 row affected)\n"},
                 {},
                 ""},
        OsqlCase{"BatchesGoOnAfterAnErrorWithoutB",
                 {"-E", "-i", "@mixed"},
                 {},
                 0,
                 {"first", "Msg 208, Level 16, State 1, Line 1\nno such table: nosuch\n", "second"},
                 {},
                 ""},
        OsqlCase{"BStopsAtTheFirstError", {"-E", "-b", "-i", "@mixed"}, {}, 1, {"first", "Msg 208"}, {"second"}, ""},
        OsqlCase{"PasswordFromTheEnvironment",
                 {"-U", kAdmin, "-d", "cvd", "-Q", "select par_value from parameters where param_id = 63"},
                 {{"OSQLPASSWORD", kPassword}},
                 0,
                 {SqlInstanceFixture::goTag},
                 {},
                 ""},
        OsqlCase{"WrongPasswordInTheEnvironment",
                 {"-U", kAdmin, "-Q", "select 1"},
                 {{"OSQLPASSWORD", "wrong"}},
                 1,
                 {"Msg 18456"},
                 {},
                 ""},
        OsqlCase{"SwitchPasswordWinsOverTheEnvironment",
                 {"-U", kAdmin, "-P", kPassword, "-Q", "select 3"},
                 {{"OSQLPASSWORD", "wrong"}},
                 0,
                 {"(1 row affected)"},
                 {},
                 ""},
        OsqlCase{"PrintAndRowsAffected",
                 {"-E", "-Q", "create temp table t(x);\ninsert into t values (1), (2);\nPRINT 'hello'"},
                 {},
                 0,
                 {"(2 rows affected)\nhello\n"},
                 {"Msg"},
                 ""},
        OsqlCase{"KKeepsTheSessionInItsDatabase",
                 {"-E", "-d", "cvd", "-k", "-b", "-Q", "USE CVD\nselect 1 as inside;\nUSE master\nselect 2 as outside"},
                 {},
                 1,
                 {"inside", "Msg 916, Level 14", "confined to the database \"cvd\""},
                 {"outside"},
                 ""},
        OsqlCase{"KKeepsTheSessionFromChangingTheServer",
                 {"-E", "-d", "cvd", "-k", "-Q",
                  "CREATE LOGIN osql_made WITH PASSWORD = 'Osql-made-1'\ngo\nsp_droplogin 'reader'\ngo\nselect 1 as after"},
                 {},
                 0,
                 {"CREATE LOGIN would change the server's logins: this session is confined to the database \"cvd\"",
                  "sp_droplogin would change the server's logins", "after"},
                 {},
                 ""},
        OsqlCase{"NulCharacterIsAnError", {"-E", "-b", "-i", "@nul"}, {}, 1, {"NUL character"}, {}, ""},
        OsqlCase{"UnclosedCommentIsAnError",
                 {"-E", "-b", "-Q", "select 'first';\nselect '/*' /* never\nclosed"},
                 {},
                 1,
                 {"Msg 113, Level 15, State 1, Line 2\nMissing end comment mark '*/'."},
                 {"first"},
                 ""},
        OsqlCase{"SqlServerNotInstalled", {"-S", "PC1\\NOSUCH", "-E", "-Q", "select 1"}, {}, 1, {"Msg 17"}, {}, ""}),
    [](const testing::TestParamInfo<OsqlCase>& info) { return info.param.name; });

// Every file under the instance's root with its content (the -shm index
// files of the hive, which readers may rewrite, left out).
std::map<std::string, std::string> filesUnderRoot()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(sqltest::sqlInstance().root()))
        if (entry.is_regular_file() && !entry.path().string().ends_with("-shm"))
            files[entry.path().string()] = testsupport::readFile(entry.path());
    return files;
}

struct ConfinementCase {
    const char* name;
    std::string sql;         // "@root" and "@scratch" stand for those folders
    std::string inOutput;    // the refusal osql shows
};

void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << c.name; }

std::string expandFolders(std::string text)
{
    for (const auto& [mark, folder] : {std::pair<std::string, std::string>{"@root", sqltest::sqlInstance().root()},
                                       {"@scratch", sqltest::sqlInstance().scratch()}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), folder);
    return text;
}

// A patch block as the script runner writes it: `sql` between the begin and
// end texts, in a file of its own.
std::string patchBlock(const std::string& name, const std::string& sql)
{
    return scriptFile(name, "BEGIN TRANSACTION;\r\n" + sql + "\r\n\r\nCOMMIT;\r\n\r\n");
}

class OsqlConfinement : public testing::TestWithParam<ConfinementCase> {};

// A login's SQL, alone or as a patch block (the block file the script runner
// writes, run as the runner runs it), reaches its current database only: the
// catalog, the registry hive and every other file stay as they were, for a
// plain login and for a sysadmin alike.
TEST_P(OsqlConfinement, RefusesWhatWouldReachBeyondTheDatabase)
{
    const auto& c = GetParam();
    const std::string sql = expandFolders(c.sql);
    const std::string block = patchBlock("#confined.sql", sql);
    struct Way {
        const char* name;
        std::vector<std::string> args;
    };
    const std::string plain = SqlInstanceFixture::plainLogin;
    const Way ways[] = {
        {"plain login, master", {"-U", plain, "-P", SqlInstanceFixture::plainPassword, "-b", "-Q", sql}},
        {"plain login, patch block",
         {"-U", plain, "-P", SqlInstanceFixture::plainPassword, "-d", "cvd", "-b", "-i", block}},
        {"sysadmin, patch block", {"-U", kAdmin, "-P", kPassword, "-d", "cvd", "-b", "-i", block}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const auto before = filesUnderRoot();
        std::vector<std::string> argv{testsupport::toolPath("osql")};
        argv.insert(argv.end(), way.args.begin(), way.args.end());
        const auto result = testsupport::runProgram(argv);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(c.inOutput), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("hash"), std::string::npos) << result.out;
        const auto after = filesUnderRoot();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [path, content] : after)
            EXPECT_TRUE(before.contains(path) && before.at(path) == content) << path << " was made or changed";
    }
}

const std::string kDenied = "Msg 229, Level 14";

INSTANTIATE_TEST_SUITE_P(
    Statements, OsqlConfinement,
    testing::Values(
        ConfinementCase{"AttachTheCatalog",
                        "ATTACH '@root/sqlserver/MSSQLSERVER/master.db' AS m;\nSELECT name, hash FROM m.logins;\n"
                        "INSERT INTO m.role_members VALUES ('sysadmin', 'reader');",
                        kDenied + ", State 5, Line "},
        ConfinementCase{"AttachTheHive", "ATTACH '@root/machine.hive' AS h;\nDELETE FROM h.sqlite_master;",
                        "The ATTACH permission was denied"},
        ConfinementCase{"AttachANewFile", "ATTACH '@scratch/new.db' AS n;\nCREATE TABLE n.t(x);", kDenied},
        ConfinementCase{"AttachThroughAUri", "ATTACH 'file:@scratch/uri.db?mode=rwc' AS n;", kDenied},
        ConfinementCase{"VacuumInto", "VACUUM INTO '@scratch/copy.db';", "The VACUUM permission was denied"},
        ConfinementCase{"Detach", "DETACH DATABASE temp;", "The DETACH permission was denied"},
        ConfinementCase{"LoadExtension", "SELECT load_extension('@scratch/none.so');",
                        "The EXECUTE permission was denied on the object 'load_extension'"},
        ConfinementCase{"LoadExtensionFromATempTrigger",
                        "CREATE TEMP TABLE fire(x);\nCREATE TEMP TRIGGER fired AFTER INSERT ON fire BEGIN "
                        "SELECT load_extension('@scratch/none.so'); END;\nINSERT INTO fire VALUES (1);",
                        "The EXECUTE permission was denied"},
        ConfinementCase{"WritableSchema", "PRAGMA writable_schema = ON;\nUPDATE sqlite_master SET sql = '';",
                        "The PRAGMA permission was denied on the object 'writable_schema'"},
        ConfinementCase{"SchemaTableWrite", "UPDATE sqlite_master SET sql = '';", "may not be modified"},
        ConfinementCase{"TrustedSchema", "PRAGMA trusted_schema = ON;", kDenied},
        ConfinementCase{"JournalMode", "PRAGMA journal_mode = WAL;", kDenied},
        ConfinementCase{"LockingMode", "PRAGMA locking_mode = EXCLUSIVE;", kDenied},
        ConfinementCase{"MmapSize", "PRAGMA mmap_size = 1048576;", kDenied},
        ConfinementCase{"TempStoreDirectory", "PRAGMA temp_store_directory = '@scratch';", kDenied},
        ConfinementCase{"SchemaVersionWrite", "PRAGMA schema_version = 99;", kDenied}),
    [](const testing::TestParamInfo<ConfinementCase>& info) { return info.param.name; });

struct LimitCase {
    const char* name;
    std::string sql;       // "@deepIf" stands for a chain of 20,000 IFs, "@cteChain" for 2,000 CTEs
    std::string inOutput;  // the error osql shows
    bool masterOnly;       // a bound of master's in-memory database
    // The data source's query time-out: short for the statements that would
    // run for ever, long enough for the others on a busy machine.
    const char* queryTimeOut = "60";
    // osql runs on a stack of 512 KB, where a few thousand levels of nesting
    // do what tens of thousands do to the usual 8 MB.
    bool smallStack = false;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::string deepIf()
{
    std::string sql;
    for (int i = 0; i < 20000; ++i)
        sql += "IF DB_ID('x') IS NULL ";
    return sql + "PRINT 'deep'";
}

// WITH a0(x) AS (SELECT 1), a1(x) AS (SELECT x FROM a0), ... SELECT x FROM a<terms>
std::string cteChain(int terms)
{
    std::string sql = "WITH a0(x) AS (SELECT 1)";
    for (int i = 1; i <= terms; ++i)
        sql += ", a" + std::to_string(i) + "(x) AS (SELECT x FROM a" + std::to_string(i - 1) + ")";
    return sql + " SELECT x FROM a" + std::to_string(terms) + ";";
}

constexpr std::size_t kSmallStack = std::size_t{512} << 10;

class OsqlResourceLimits : public testing::TestWithParam<LimitCase> {};

// What a plain login's statement may take of the process (time, memory,
// stack) is bounded: a statement that would take more ends with a clear
// error, in master and in a patch block alike, and osql neither crashes nor
// hangs.
TEST_P(OsqlResourceLimits, EndAStatementThatWouldTakeMoreWithAClearError)
{
    const auto& c = GetParam();
    sqltest::sqlInstance();
    // The shared instance under a name of its own, with the case's query time-out.
    const std::string dataSource = "limits";
    const sqltest::QueryTimeoutSetting timeout(c.queryTimeOut, dataSource);
    const std::string sql = c.sql == "@deepIf" ? deepIf() : c.sql == "@cteChain" ? cteChain(2000) : c.sql;
    struct Way {
        const char* name;
        std::string database;
        std::string script;
    };
    std::vector<Way> ways{{"master", "master", scriptFile("#limit.sql", sql)}};
    if (!c.masterOnly)
        ways.push_back({"patch block", "cvd", patchBlock("#limit-block.sql", sql)});
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const auto start = std::chrono::steady_clock::now();
        std::optional<testsupport::ChildStackLimit> stack;
        if (c.smallStack)
            stack.emplace(kSmallStack);
        const auto result = testsupport::runProgram(
            {"timeout", "120", testsupport::toolPath("osql"), "-S", dataSource, "-U", SqlInstanceFixture::plainLogin,
             "-P", SqlInstanceFixture::plainPassword, "-d", way.database, "-b", "-i", way.script});
        stack.reset();
        EXPECT_EQ(result.exitCode, 1) << result.out.substr(0, 2000) << result.err.substr(0, 2000);
        EXPECT_NE(result.out.find(c.inOutput), std::string::npos) << result.out.substr(0, 2000);
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err.substr(0, 2000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
}

const std::string kRecursion = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c";

INSTANTIATE_TEST_SUITE_P(
    Statements, OsqlResourceLimits,
    testing::Values(
        LimitCase{"IfChain", "@deepIf", "Incorrect syntax: IF statements nest 32 deep at most.",
                  false},
        LimitCase{"EndlessRecursion", kRecursion + ") SELECT count(*) FROM c;",
                  "Query timeout expired: the statement ran longer than the query time-out of 1 s.", false, "1"},
        LimitCase{"EndlessJoin",
                  "WITH RECURSIVE big(t) AS MATERIALIZED (SELECT printf('%.*c', 1000, 'x')), c(x) AS "
                  "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT t FROM big, c;",
                  "Query timeout expired", false, "1"},
        LimitCase{"ValueBeyondTheMemoryBound", "SELECT zeroblob(600000000);", "Msg 701, Level 16",
                  false},
        LimitCase{"ResultSetBeyondItsBound", "SELECT zeroblob(140000000);",
                  "The result set is larger than the 256 MB", false},
        LimitCase{"MasterFilledUp",
                  "CREATE TABLE filler(x);\n" + kRecursion +
                      " WHERE x < 100) INSERT INTO filler SELECT zeroblob(1000000) FROM c;",
                  "database or disk is full", true},
        LimitCase{"TempTableFilledUp",
                  "CREATE TEMP TABLE filler(x);\n" + kRecursion +
                      " WHERE x < 100) INSERT INTO filler SELECT zeroblob(1000000) FROM c;",
                  "database or disk is full", false},
        LimitCase{"CteChain", "@cteChain",
                  "Internal error: Server stack limit has been reached.", false,
                  "60", true}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A plain login plants a chain of views in cvd and a trigger over it on a
// table; the next write there, a sysadmin's, ends with an error instead of
// taking osql down.
TEST(OsqlResourceLimits, AChainOfViewsThatAPlainLoginPlantedFailsAnotherLoginsWrite)
{
    sqltest::sqlInstance();
    constexpr int kViews = 2000;
    const auto osql = [](const char* login, const char* password, const std::string& script) {
        return testsupport::runProgram({testsupport::toolPath("osql"), "-U", login, "-P", password, "-d", "cvd", "-b",
                                        "-i", script});
    };
    std::string plant = "BEGIN;\nCREATE TABLE planted_target(x);\nCREATE VIEW planted_v0 AS SELECT 1 AS x;\n";
    std::string drop = "DROP TABLE planted_target;\n";
    for (int i = 1; i <= kViews; ++i) {
        plant += "CREATE VIEW planted_v" + std::to_string(i) + " AS SELECT x FROM planted_v" + std::to_string(i - 1) +
                 ";\n";
        drop += "DROP VIEW planted_v" + std::to_string(kViews + 1 - i) + ";\n";
    }
    plant += "CREATE TRIGGER planted AFTER INSERT ON planted_target BEGIN SELECT x FROM planted_v" +
             std::to_string(kViews) + "; END;\nCOMMIT;\n";
    drop += "DROP VIEW planted_v0;\n";
    const auto planted =
        osql(SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword, scriptFile("#plant.sql", plant));
    ASSERT_EQ(planted.exitCode, 0) << planted.out << planted.err;
    std::optional<testsupport::ChildStackLimit> stack(kSmallStack);
    const auto write = osql(SqlInstanceFixture::adminLogin, SqlInstanceFixture::adminPassword,
                            scriptFile("#write.sql", "INSERT INTO planted_target VALUES (1);"));
    stack.reset();
    const auto dropped =
        osql(SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword, scriptFile("#drop.sql", drop));
    EXPECT_EQ(write.exitCode, 1) << write.out << write.err.substr(0, 2000);
    EXPECT_NE(write.out.find("Msg 8631, Level 17"), std::string::npos) << write.out;
    EXPECT_EQ(write.err.find("Sanitizer"), std::string::npos) << write.err.substr(0, 2000);
    EXPECT_EQ(dropped.exitCode, 0) << dropped.out << dropped.err;
}

struct SlowStepCase {
    const char* name;
    std::string sql;  // "@manyCtes" stands for a chain of 15,000 CTEs
    std::string inOutput;
};

void PrintTo(const SlowStepCase& c, std::ostream* os) { *os << c.name; }

class OsqlSlowSteps : public testing::TestWithParam<SlowStepCase> {};

// With a query time-out of 1 s, what SQLite does within one step of a
// statement (one call of a function, the statement's preparation) ends near
// the time-out too: it is made linear, bounded, or stopped.
TEST_P(OsqlSlowSteps, EndNearTheTimeOut)
{
    const auto& c = GetParam();
    sqltest::sqlInstance();
    const std::string dataSource = "slowsteps";
    const sqltest::QueryTimeoutSetting timeout("1", dataSource);
    const std::string script = scriptFile("#slow.sql", c.sql == "@manyCtes" ? cteChain(15000) : c.sql);
    const auto start = std::chrono::steady_clock::now();
    const auto result = testsupport::runProgram(
        {"timeout", "120", testsupport::toolPath("osql"), "-S", dataSource, "-U", SqlInstanceFixture::plainLogin,
         "-P", SqlInstanceFixture::plainPassword, "-d", "cvd", "-i", script});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(result.out.find(c.inOutput), std::string::npos) << result.out.substr(0, 2000) << result.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, OsqlSlowSteps,
    testing::Values(SlowStepCase{"InstrOverLongBlobs",
                                 "SELECT instr(zeroblob(2000000), zeroblob(1000000) || x'01') AS found,\n"
                                 "       instr(x'00' || zeroblob(1000000) || x'01', zeroblob(1000000) || x'01') AS at;",
                                 " 0     2 "},
                    SlowStepCase{"ReplaceOverLongTexts",
                                 "SELECT length(replace(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'a') || "
                                 "'b', 'x')) AS kept;",
                                 " 2000000"},
                    SlowStepCase{"LongLikePattern",
                                 "SELECT printf('%.*c', 1000000, 'a') LIKE '%' || printf('%.*c', 20000, 'a') || 'b';",
                                 "LIKE or GLOB pattern too complex"},
                    SlowStepCase{"TrimWithALongList",
                                 "SELECT trim(printf('%.*c', 100000, 'a'), printf('%.*c', 100000, 'b') || 'a');",
                                 "Query timeout expired: the statement ran longer than the query time-out of 1 s."},
                    SlowStepCase{"PreparingManyCtes", "@manyCtes",
                                 "Query timeout expired: the statement ran longer than the query time-out of 1 s."}),
    [](const testing::TestParamInfo<SlowStepCase>& info) { return info.param.name; });

TEST(OsqlConfinement, KeepsWhatOnlyReadsOrStaysInTheConnection)
{
    sqltest::sqlInstance();
    const auto result = testsupport::runProgram(
        {testsupport::toolPath("osql"), "-U", SqlInstanceFixture::plainLogin, "-P", SqlInstanceFixture::plainPassword,
         "-d", "cvd", "-b", "-Q",
         "PRAGMA foreign_keys = ON;\nPRAGMA table_info(parameters);\nSELECT name FROM pragma_database_list;\n"
         "PRAGMA journal_mode;\nCREATE TEMP VIEW tags AS SELECT par_value FROM parameters WHERE param_id = 63;\n"
         "SELECT * FROM tags;"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("par_value"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("main"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(SqlInstanceFixture::goTag), std::string::npos) << result.out;
}

// Czech text written in one encoding, as a client's script may come.
struct OsqlTextCase {
    const char* name;
    std::string prefix;                               // a byte-order mark, or none
    std::string (*encode)(const std::string& utf8);   // the script's text in its encoding
};

void PrintTo(const OsqlTextCase& c, std::ostream* os) { *os << c.name; }

const std::string kCzechText = "Příliš žluťoučký kůň úpěl ďábelské ódy";

std::string asUtf8(const std::string& utf8) { return utf8; }
std::string asWindows1250(const std::string& utf8) { return winplat::encodeText(utf8, winplat::TextEncoding::ansi); }
std::string asUtf16Le(const std::string& utf8) { return winplat::encodeText(utf8, winplat::TextEncoding::utf16le); }

class OsqlText : public testing::TestWithParam<OsqlTextCase> {};

// The script's text is stored as written and comes back the same, from the
// database and in osql's output (UTF-8).
TEST_P(OsqlText, StoresTheTextAsWrittenAndReadsItBack)
{
    const auto& c = GetParam();
    const std::string table = std::string("text_") + c.name;
    const std::string script = "create table " + table + "(t text);\r\ngo\r\ninsert into " + table + " values ('" +
                               kCzechText + "');\r\n";
    const std::string file = scriptFile(table + ".sql", c.prefix + c.encode(script));
    const std::string osql = testsupport::toolPath("osql");
    const auto run = testsupport::runProgram({osql, "-E", "-d", "cvd", "-b", "-i", file});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(sqltest::sqlInstance().admin("cvd")->executeWithResults("select t from " + table).columnString(1, 1),
              kCzechText);
    const auto read = testsupport::runProgram({osql, "-E", "-d", "cvd", "-Q", "select t from " + table});
    EXPECT_NE(read.out.find(kCzechText), std::string::npos) << read.out;
}

INSTANTIATE_TEST_SUITE_P(Encodings, OsqlText,
                         testing::Values(OsqlTextCase{"windows1250", "", asWindows1250},
                                         OsqlTextCase{"utf8", "", asUtf8},
                                         OsqlTextCase{"utf8_marked", "\xEF\xBB\xBF", asUtf8},
                                         OsqlTextCase{"utf16le_marked", "\xFF\xFE", asUtf16Le}),
                         [](const testing::TestParamInfo<OsqlTextCase>& info) { return info.param.name; });

TEST(OsqlTextRefused, InputThatIsNotValidTextRunsNothing)
{
    const std::string osql = testsupport::toolPath("osql");
    // Marked as UTF-8, written in windows-1250.
    const std::string file = scriptFile("mismarked.sql", "\xEF\xBB\xBF" + asWindows1250("create table mismarked(t);\r\n"
                                                                                      "insert into mismarked values ('" +
                                                                                      kCzechText + "');\r\n"));
    const auto run = testsupport::runProgram({osql, "-E", "-d", "cvd", "-b", "-i", file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot read the input file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not valid UTF-8"), std::string::npos) << run.err;
    const auto tables = sqltest::sqlInstance().admin("cvd")->executeWithResults(
        "select count(*) from sqlite_master where name = 'mismarked'");
    EXPECT_EQ(tables.columnString(1, 1), "0");
    // A query in the code page is read as the file is.
    EXPECT_EQ(testsupport::runProgram({osql, "-E", "-d", "cvd", "-Q",
                                       asWindows1250("create table text_query(t);insert into text_query values ('" +
                                                     kCzechText + "')")})
                  .exitCode,
              0);
    EXPECT_EQ(sqltest::sqlInstance().admin("cvd")->executeWithResults("select t from text_query").columnString(1, 1),
              kCzechText);
}

// A lone CR ends a line as LF and CR LF do: it ends a "--" comment (which
// would otherwise hide the COMMIT after it, and the row would go with the
// connection) and a "go" line; inside quotes it stays part of the text.
TEST(OsqlLineEnds, ALoneCrEndsACommentAndAGoLineAndStaysInsideQuotes)
{
    const std::string osql = testsupport::toolPath("osql");
    const std::string file = scriptFile("lonecr.sql",
                                        "create table lone_cr(t text);\rgo\r"
                                        "BEGIN TRANSACTION;\rINSERT INTO lone_cr VALUES('row'); -- the row\rCOMMIT;\r"
                                        "go\rINSERT INTO lone_cr VALUES('a\rb'); -- a text with a CR in it\r");
    const auto run = testsupport::runProgram({osql, "-E", "-d", "cvd", "-b", "-i", file});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("transaction"), std::string::npos) << run.out;
    const auto rows = sqltest::sqlInstance().admin("cvd")->executeWithResults("select t from lone_cr order by t");
    ASSERT_EQ(rows.rowCount(), 2) << run.out;
    EXPECT_EQ(rows.columnString(1, 1), "a\rb");
    EXPECT_EQ(rows.columnString(2, 1), "row");
}

// A session that ends with its transaction open (its COMMIT never ran) is
// rolled back with an error, and fails under -b: nothing is reported done
// that the closing connection undid.
TEST(OsqlOpenTransaction, IsRolledBackWithAnErrorAndFailsUnderB)
{
    const std::string osql = testsupport::toolPath("osql");
    sqltest::sqlInstance().admin("cvd")->executeImmediate("create table left_open(t text)");
    const std::string file =
        scriptFile("open.sql", "BEGIN TRANSACTION;\r\nINSERT INTO left_open VALUES('never committed');\r\n");
    for (const bool b : {true, false}) {
        SCOPED_TRACE(b ? "-b" : "without -b");
        std::vector<std::string> argv{osql, "-E", "-d", "cvd", "-i", file};
        if (b) argv.push_back("-b");
        const auto run = testsupport::runProgram(argv);
        EXPECT_EQ(run.exitCode, b ? 1 : 0) << run.out << run.err;
        EXPECT_NE(run.out.find("(1 row affected)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("transaction still open"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("rolled back"), std::string::npos) << run.out;
        EXPECT_EQ(sqltest::sqlInstance()
                      .admin("cvd")
                      ->executeWithResults("select count(*) from left_open")
                      .columnString(1, 1),
                  "0");
    }
    // A transaction that a failing statement leaves open is rolled back too.
    const std::string failing =
        scriptFile("open_failing.sql",
                   "BEGIN TRANSACTION;\r\nINSERT INTO left_open VALUES('x');\r\nINSERT INTO nosuch VALUES(1);\r\n");
    const auto run = testsupport::runProgram({osql, "-E", "-d", "cvd", "-b", "-i", failing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Msg 208"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("transaction still open"), std::string::npos) << run.out;
    // A session that ends its transactions says nothing of them.
    const auto committed = testsupport::runProgram(
        {osql, "-E", "-d", "cvd", "-b", "-Q", "BEGIN TRANSACTION; INSERT INTO left_open VALUES('kept'); COMMIT;"});
    EXPECT_EQ(committed.exitCode, 0) << committed.out;
    EXPECT_EQ(committed.out.find("transaction"), std::string::npos) << committed.out;
    EXPECT_EQ(sqltest::sqlInstance().admin("cvd")->executeWithResults("select t from left_open").columnString(1, 1),
              "kept");
}

TEST(OsqlOutputFile, TakesTheOutputInsteadOfStandardOutput)
{
    const std::string output = sqltest::sqlInstance().scratch() + "/out.log";
    const auto result = testsupport::runProgram(
        {testsupport::toolPath("osql"), "-E", "-b", "-i", scriptFile("mixed2.sql", kMixedScript), "-o", output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.empty());
    const std::string logged = testsupport::readFile(output);
    EXPECT_NE(logged.find("first"), std::string::npos);
    EXPECT_NE(logged.find("Msg 208"), std::string::npos);
}

TEST(OsqlOutputFile, ReplacesALongerFileWholeAndWritesToDevices)
{
    const std::string output = sqltest::sqlInstance().scratch() + "/rewritten.log";
    testsupport::writeFile(output, std::string(10000, 'X'));
    const std::string osql = testsupport::toolPath("osql");
    EXPECT_EQ(testsupport::runProgram({osql, "-E", "-Q", "select 7 as seven", "-o", output}).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(output), " seven\n -----\n 7    \n\n(1 row affected)\n");
    // A batch without output leaves the file empty.
    EXPECT_EQ(testsupport::runProgram({osql, "-E", "-Q", "create table quiet_output(a)", "-o", output}).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(output), "");
    EXPECT_EQ(testsupport::runProgram({osql, "-E", "-Q", "select 1", "-o", "/dev/null"}).exitCode, 0);
}

// What -o names is written, never what a link planted at that name points at.
TEST(OsqlOutputFile, NeverWritesThroughALinkAtItsName)
{
    const std::string folder = sqltest::sqlInstance().scratch();
    const std::string outside = folder + "/outside-of-the-log.txt";
    const std::string link = folder + "/linked.log";
    testsupport::writeFile(outside, "kept\n");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(outside, link);
    const testsupport::ProcessResult run =
        testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-Q", "select 1", "-o", link});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::readFile(outside), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// -o never names a file of the registry, by any spelling: the hive (and
// SQLite's journal beside it) would be overwritten with osql's output.
TEST(OsqlOutputFile, NeverWritesARegistryHive)
{
    const std::string root = sqltest::sqlInstance().root();
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\OsqlOutputTest", KEY_ALL_ACCESS, key), 0);
    const std::string hive = winplat::registryHiveFile(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(hive, root + "/machine.hive");
    const std::string before = testsupport::readFile(hive);
    const std::string hardLink = sqltest::sqlInstance().scratch() + "/hive-link";
    std::filesystem::remove(hardLink);
    std::filesystem::create_hard_link(hive, hardLink);
    for (const std::string& output : {hive, root + "/./machine.hive", hardLink, root + "/machine.hive-journal"}) {
        SCOPED_TRACE(output);
        const testsupport::ProcessResult run =
            testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-Q", "select 1", "-o", output});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find("file of the registry"), std::string::npos) << run.err;
        EXPECT_TRUE(testsupport::readFile(hive) == before) << "the hive was overwritten";
        EXPECT_FALSE(std::filesystem::exists(root + "/machine.hive-journal"));
    }
    std::filesystem::remove(hardLink);
}

// Nor a file of an instance: its catalog, a database, a journal beside one.
TEST(OsqlOutputFile, NeverWritesAFileOfAnInstance)
{
    sqltest::sqlInstance().admin("cvd");
    const std::filesystem::path instance = winplat::embeddedInstanceFolder("(local)");
    const std::vector<std::filesystem::path> kept{instance / "master.db", instance / "Data" / "cvd.mdf"};
    std::vector<std::string> before;
    for (const auto& file : kept)
        before.push_back(testsupport::readFile(file.string()));
    for (const std::filesystem::path& output :
         {instance / "master.db", instance / "Data" / ".." / "master.db-journal", instance / "Data" / "cvd.mdf",
          instance / "Data" / "cvd.mdf-wal"}) {
        SCOPED_TRACE(output.string());
        const testsupport::ProcessResult run =
            testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-Q", "select 1", "-o", output.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find("file of an SQL instance"), std::string::npos) << run.err;
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(testsupport::readFile(kept[i].string()) == before[i]) << kept[i] << " was overwritten";
    EXPECT_FALSE(std::filesystem::exists(instance / "master.db-journal"));
    EXPECT_FALSE(std::filesystem::exists(instance / "Data" / "cvd.mdf-wal"));
    EXPECT_NO_THROW(sqltest::sqlInstance().admin("cvd"));
}

// A column is as wide as its widest cell or name in characters, not bytes,
// so that Czech text lines up; the dashes under a name follow it.
TEST(OsqlOutputLayout, ColumnWidthsCountCharacters)
{
    sqltest::sqlInstance();
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"select 'Žluťoučký' as slovo, 1 as n union all select 'kůň', 2",
         " slovo     n   \n --------- ----\n Žluťoučký 1   \n kůň       2   \n\n(2 rows affected)\n"},
        {"select 'ab' as čůň, 'é' as ž", " čůň  ž   \n ---- ----\n ab   é   \n\n(1 row affected)\n"},
    };
    for (const auto& c : cases) {
        const auto result = testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-Q", c.query});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

// Padding stops at 256 characters: one long value is printed whole, and
// the other rows of its column are not padded to its length, so that the
// output stays near the size of the result.
TEST(OsqlOutputLayout, PaddingStopsAt256Characters)
{
    sqltest::sqlInstance();
    const auto result = testsupport::runProgram(
        {testsupport::toolPath("osql"), "-E", "-Q",
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
         "SELECT CASE x WHEN 1 THEN printf('%.*c', 20000, 'x') ELSE 'y' END AS v FROM c"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_LT(result.out.size(), 80000u);
    EXPECT_TRUE(result.out.starts_with(" v" + std::string(255, ' ') + "\n " + std::string(256, '-') + "\n " +
                                       std::string(20000, 'x') + "\n y" + std::string(255, ' ') + "\n"))
        << result.out.substr(0, 600);
    EXPECT_TRUE(result.out.ends_with("\n(200 rows affected)\n"));
}

TEST(OsqlService, SeesTheServiceStateThatAnotherProcessLeft)
{
    sqltest::sqlInstance();
    winplat::createEmbeddedInstance("(local)\\OSQLSVC", 1000);
    const auto engine = winplat::openSqlEngine("(local)\\OSQLSVC");
    const std::vector<std::string> argv{testsupport::toolPath("osql"), "-S", "(local)\\OSQLSVC", "-E", "-Q",
                                        "select 1"};
    EXPECT_EQ(testsupport::runProgram(argv).exitCode, 0);
    engine->stop();
    const auto stopped = testsupport::runProgram(argv);
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.out.find("Msg 17,"), std::string::npos) << stopped.out;
    engine->start();
    EXPECT_EQ(testsupport::runProgram(argv).exitCode, 0);
}

struct UntouchedOutputCase {
    const char* name;
    std::string input;              // the -i file's content; "@none" for no file
    std::string output;             // how -o names its file: "@input", "@otherSpelling", "@link" or a new log
    std::vector<std::string> args;  // the switches before -i and -o
    std::string inError;
};

void PrintTo(const UntouchedOutputCase& c, std::ostream* os) { *os << c.name; }

class OsqlUntouchedOutput : public testing::TestWithParam<UntouchedOutputCase> {};

// An input that is refused, a login whose password cannot be asked for, or
// an -o that names the input itself (by another path or through a link)
// leave the -o file as it was, and nothing runs.
TEST_P(OsqlUntouchedOutput, LeavesTheOutputFileAsItWas)
{
    const auto& c = GetParam();
    const std::string scratch = sqltest::sqlInstance().scratch();
    const std::string input = scratch + "/untouched-" + c.name + ".sql";
    fs::remove(input);
    if (c.input != "@none")
        testsupport::writeFile(input, c.input);
    std::string output = scratch + "/untouched-" + c.name + ".log";
    fs::remove(output);
    if (c.output == "@input")
        output = input;
    else if (c.output == "@otherSpelling")
        output = scratch + "/./../scratch//untouched-" + c.name + ".sql";
    else if (c.output == "@link")
        fs::create_symlink(input, output);
    if (!fs::exists(output))
        testsupport::writeFile(output, "the old log\n");
    const std::string before = testsupport::readFile(output);
    // A session of its own: osql has no terminal to ask for a password on.
    std::vector<std::string> argv{"setsid", "--wait", testsupport::toolPath("osql")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-i", input, "-o", output});
    const auto result = testsupport::runProgram(argv);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    EXPECT_EQ(testsupport::readFile(output), before);
    EXPECT_EQ(sqltest::sqlInstance()
                  .admin("cvd")
                  ->executeWithResults("select count(*) from sqlite_master where name = 'untouched'")
                  .columnString(1, 1),
              "0");
    fs::remove(output);
    fs::remove(input);
}

const std::string kCreatesATable = "create table untouched(t);\r\ngo\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OsqlUntouchedOutput,
    testing::Values(
        UntouchedOutputCase{"SameFile", kCreatesATable, "@input", {"-E", "-b"}, "-o names the input file"},
        UntouchedOutputCase{"SameFileByAnotherPath", kCreatesATable, "@otherSpelling", {"-E"},
                            "-o names the input file"},
        UntouchedOutputCase{"SameFileThroughALink", kCreatesATable, "@link", {"-E"}, "-o names the input file"},
        UntouchedOutputCase{"MissingInput", "@none", "log", {"-E"}, "cannot open input file"},
        UntouchedOutputCase{"UndecodableInput", "\xEF\xBB\xBF" + kCreatesATable + "-- zalo\x9E" "eno\r\n", "log",
                            {"-E"}, "not valid UTF-8"},
        UntouchedOutputCase{"MixedEncodings", "-- Žluťoučký kůň\r\n" + kCreatesATable + "-- zalo\x9E" "eno\r\n", "log",
                            {"-E"}, "mixed encodings: the text is partly UTF-8, but line 4 holds"},
        UntouchedOutputCase{"NoPasswordAndNoTerminal", kCreatesATable, "log", {"-U", SqlInstanceFixture::adminLogin},
                            "-U needs a password: give it with -P or in OSQLPASSWORD"}),
    [](const testing::TestParamInfo<UntouchedOutputCase>& info) { return info.param.name; });

// osql on a terminal of its own (a pseudo-terminal), `typed` and Enter typed
// once it asks for a password: its exit code and all the terminal showed;
// `echoOnAfter`, when given, tells whether the terminal echoes once osql
// has ended.
testsupport::ProcessResult runOnTerminal(const std::vector<std::string>& args, const std::string& typed,
                                         bool* echoOnAfter = nullptr)
{
    std::vector<std::string> argv{testsupport::toolPath("osql")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    testsupport::ProcessResult result;
    if (pid < 0)
        return result;
    bool asked = false;
    for (pollfd ready{terminal, POLLIN, 0}; ::poll(&ready, 1, 60000) > 0;) {
        char chunk[4096];
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            break;  // the terminal is closed once osql has ended
        result.out.append(chunk, static_cast<std::size_t>(got));
        if (!asked && result.out.find("Password: ") != std::string::npos) {
            asked = true;
            const std::string line = typed + "\n";
            EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    ::kill(pid, SIGKILL);  // when it hung
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (termios settings{}; echoOnAfter && ::tcgetattr(terminal, &settings) == 0)
        *echoOnAfter = (settings.c_lflag & ECHO) != 0;
    ::close(terminal);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// -U without -P and without OSQLPASSWORD asks for the password on the
// terminal, without showing what is typed.
TEST(OsqlPassword, AsksOnTheTerminalWithoutEcho)
{
    sqltest::sqlInstance();
    const auto right = runOnTerminal({"-U", kAdmin, "-Q", "select 4 as four"}, kPassword);
    EXPECT_EQ(right.exitCode, 0) << right.out;
    EXPECT_TRUE(right.out.starts_with("Password: ")) << right.out;
    EXPECT_NE(right.out.find("(1 row affected)"), std::string::npos) << right.out;
    EXPECT_EQ(right.out.find(kPassword), std::string::npos) << right.out;
    const auto wrong = runOnTerminal({"-U", kAdmin, "-Q", "select 4 as four"}, "wrong");
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("Msg 18456"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("wrong"), std::string::npos) << wrong.out;
    // Ctrl-C at the prompt ends osql as an interrupt, and the terminal echoes again.
    bool echoOn = false;
    const auto interrupted = runOnTerminal({"-U", kAdmin, "-Q", "select 4 as four"}, "\x03", &echoOn);
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT) << interrupted.out;
    EXPECT_TRUE(echoOn);
}

// The command line that runs the tool `name` of this build as nobody; empty,
// with `why` set, where that cannot be done.
std::vector<std::string> asNobody(const std::string& name, std::string& why)
{
    if (::geteuid() != 0) {
        why = "needs root to run " + name + " as nobody";
        return {};
    }
    const std::vector<std::string> command{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           testsupport::toolPath(name)};
    // A build in a folder that only its owner may enter (a checkout under a
    // private temporary folder) gives nobody no tool to run at all.
    std::vector<std::string> usage = command;
    usage.push_back("-?");
    if (const auto run = testsupport::runProgram(usage); run.exitCode != 0) {
        why = "nobody cannot run this build's " + name + ": " + run.err;
        return {};
    }
    return command;
}

TEST(OsqlService, AnInstanceThisAccountMayNotReadIsSaidSo)
{
    std::string why;
    const std::vector<std::string> osqlAsNobody = asNobody("osql", why);
    if (osqlAsNobody.empty())
        GTEST_SKIP() << why;
    testsupport::WinplatRootScope root;
    fs::permissions(root.path(), fs::perms(0755));
    winplat::createEmbeddedInstance("(local)\\LOCKED", 1000);  // its folder is the administrator's alone
    std::vector<std::string> query = osqlAsNobody;
    query.insert(query.end(), {"-S", "(local)\\LOCKED", "-E", "-Q", "select 1"});
    const auto result = testsupport::runProgram(query);
    EXPECT_EQ(result.exitCode, 1);
    const std::string folder = (root.path() / "sqlserver" / "LOCKED").string();
    EXPECT_NE(result.out.find("this account may not read the instance LOCKED: permission denied on " + folder),
              std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.out.find("stopped"), std::string::npos) << "it runs; this account may not see it";
}

// A service state that cannot be read, or that holds no state, is said so
// with the file and the cause, never taken for a stopped service; sqlsetup
// fails on such an instance.
TEST(OsqlService, ADamagedServiceStateIsNamedNeverTakenForStopped)
{
    sqltest::sqlInstance();
    const struct {
        const char* name;
        const char* cause;  // in the message
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"GARBAGE", "damaged", [](const fs::path& state) { testsupport::writeFile(state, "\x01garbage\n"); }},
        {"EMPTY", "damaged", [](const fs::path& state) { testsupport::writeFile(state, ""); }},
        {"FOLDER", "it is a folder",
         [](const fs::path& state) {
             fs::remove(state);
             fs::create_directory(state);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dataSource = std::string("(local)\\") + c.name;
        winplat::createEmbeddedInstance(dataSource, 1000);
        const fs::path state = winplat::embeddedInstanceFolder(dataSource) / "service.state";
        c.damage(state);
        const auto query = testsupport::runTool("osql", {"-S", dataSource, "-E", "-Q", "select 1"});
        EXPECT_EQ(query.exitCode, 1);
        EXPECT_NE(query.out.find("\"" + state.string() + "\": "), std::string::npos) << query.out;
        EXPECT_NE(query.out.find(c.cause), std::string::npos) << query.out;
        EXPECT_EQ(query.out.find("is stopped"), std::string::npos) << query.out;
        // Nor does SQL-DMO's Status read it as stopped.
        EXPECT_THROW(winplat::openSqlEngine(dataSource, winplat::SqlEngineKind::embedded)->status(), winplat::SqlError);
        const auto setup = testsupport::runTool("sqlsetup", {"-S", dataSource});
        EXPECT_EQ(setup.exitCode, 1);
        EXPECT_EQ(setup.out.find("is installed"), std::string::npos) << setup.out;
        EXPECT_NE(setup.err.find("\"" + state.string() + "\": "), std::string::npos) << setup.err;
        EXPECT_NE(setup.err.find(c.cause), std::string::npos) << setup.err;
    }
}

TEST(OsqlConcurrency, TwoProcessesWritingOneDatabaseBothFinish)
{
    sqltest::sqlInstance().admin()->executeImmediate("CREATE DATABASE shared\nUSE shared\ncreate table rows(who, n);");
    const auto script = [](const char* who) {
        std::string text = "BEGIN TRANSACTION;\n";
        for (int i = 0; i < 500; ++i)
            text += "insert into rows values ('" + std::string(who) + "', " + std::to_string(i) + ");\n";
        return scriptFile(std::string(who) + ".sql", text + "COMMIT;\n");
    };
    const std::string first = script("first");
    const std::string second = script("second");
    testsupport::ProcessResult results[2];
    std::thread other([&] {
        results[1] = testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-d", "shared", "-b", "-i", second});
    });
    results[0] = testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-d", "shared", "-b", "-i", first});
    other.join();
    EXPECT_EQ(results[0].exitCode, 0) << results[0].out;
    EXPECT_EQ(results[1].exitCode, 0) << results[1].out;
    EXPECT_EQ(sqltest::sqlInstance().admin("shared")->executeWithResults("select count(*) from rows").columnString(1, 1), "1000");
    sqltest::sqlInstance().admin()->executeImmediate("DROP DATABASE shared");
}

// Scripts run side by side whose transactions read and then write: each
// waits for the write lock while another holds it, and every one commits.
TEST(OsqlConcurrency, ReadThenWriteTransactionsOfSeveralProcessesAllCommit)
{
    constexpr int kProcesses = 4;
    constexpr int kTransactions = 10;
    constexpr int kRows = 20;
    sqltest::sqlInstance().admin()->executeImmediate("CREATE DATABASE turns\nUSE turns\ncreate table rows(who, n);");
    std::vector<std::string> scripts;
    for (int p = 0; p < kProcesses; ++p) {
        std::string text;
        for (int t = 0; t < kTransactions; ++t) {
            text += "BEGIN TRANSACTION;\nselect count(*) from rows where who = " + std::to_string(p) + ";\n";
            for (int r = 0; r < kRows; ++r)
                text += "insert into rows values (" + std::to_string(p) + ", " + std::to_string(t * kRows + r) + ");\n";
            text += "COMMIT;\ngo\n";
        }
        scripts.push_back(scriptFile("turn" + std::to_string(p) + ".sql", text));
    }
    std::vector<testsupport::ProcessResult> results(kProcesses);
    std::vector<std::thread> processes;
    for (int p = 0; p < kProcesses; ++p)
        processes.emplace_back([&, p] {
            results[p] =
                testsupport::runProgram({testsupport::toolPath("osql"), "-E", "-d", "turns", "-b", "-i", scripts[p]});
        });
    for (std::thread& process : processes)
        process.join();
    for (int p = 0; p < kProcesses; ++p) {
        EXPECT_EQ(results[p].exitCode, 0) << results[p].out;
        EXPECT_EQ(results[p].out.find("Msg "), std::string::npos) << results[p].out;
    }
    EXPECT_EQ(sqltest::sqlInstance().admin("turns")->executeWithResults("select count(*) from rows").columnString(1, 1),
              std::to_string(kProcesses * kTransactions * kRows));
    sqltest::sqlInstance().admin()->executeImmediate("DROP DATABASE turns");
}

// sqlsetup leaves an existing instance as it is, but says so, and fails,
// when no login is left that could administer it.
TEST(Sqlsetup, SaysWhenAnInstanceHasNoAdministrator)
{
    sqltest::sqlInstance().engine();
    const auto installed = testsupport::runTool("sqlsetup", {"-S", "(local)\\NOADMIN", "-I", "1000"});
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.out.find("is installed"), std::string::npos) << installed.out;
    // As a catalog that lost its last administrator holds it.
    testsupport::runChecked({"sqlite3", (winplat::embeddedInstanceFolder("(local)\\NOADMIN") / "master.db").string(),
                             "DELETE FROM role_members"});
    const auto orphaned = testsupport::runTool("sqlsetup", {"-S", "(local)\\NOADMIN"});
    EXPECT_EQ(orphaned.exitCode, 1);
    EXPECT_EQ(orphaned.out.find("is installed"), std::string::npos) << orphaned.out;
    EXPECT_NE(orphaned.err.find("The instance NOADMIN in "), std::string::npos) << orphaned.err;
    EXPECT_NE(orphaned.err.find("has no administrator"), std::string::npos) << orphaned.err;
}

// sqlsetup run by an account that may not read an instance says so, with
// the folder, and does not claim that a folder that is there cannot be made.
TEST(Sqlsetup, AnAccountThatMayNotReadTheInstanceIsToldSo)
{
    std::string why;
    std::vector<std::string> setupAsNobody = asNobody("sqlsetup", why);
    if (setupAsNobody.empty())
        GTEST_SKIP() << why;
    testsupport::WinplatRootScope root;
    fs::permissions(root.path(), fs::perms(0755));
    winplat::createEmbeddedInstance("(local)\\LOCKED", 1000);  // its folder is the administrator's alone
    setupAsNobody.insert(setupAsNobody.end(), {"-S", "(local)\\LOCKED"});
    const auto result = testsupport::runProgram(setupAsNobody);
    EXPECT_EQ(result.exitCode, 1);
    const std::string folder = (root.path() / "sqlserver" / "LOCKED").string();
    EXPECT_NE(result.err.find("may not read the instance LOCKED: permission denied on \"" + folder + "\""),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("cannot be made"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("is installed"), std::string::npos) << result.out;
}

}  // namespace
