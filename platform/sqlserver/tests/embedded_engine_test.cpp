// The embedded engine: logins, roles, queries and its own statements, the
// service, hostile files, and the choice of engine per data source.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sqltest/sql_instance.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/build_paths.h"
#include "testsupport/process.h"
#include "winplat/machine.h"
#include "winplat/regkey.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_embedded.h"

namespace {

namespace fs = std::filesystem;
using sqltest::SqlInstanceFixture;
using winplat::SqlCredentials;
using winplat::SqlError;
using winplat::SqlErrorKind;

// The error a call throws; fails the test when it throws none.
template <class Call>
SqlError errorOf(Call call)
{
    try {
        call();
    } catch (const SqlError& error) {
        return error;
    }
    ADD_FAILURE() << "no SqlError";
    return SqlError(SqlErrorKind::configuration, {});
}

struct LoginCase {
    const char* name;
    SqlCredentials credentials;
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedLogin : public testing::TestWithParam<LoginCase> {};

TEST_P(EmbeddedLogin, AcceptsOnlyTheRightCredentials)
{
    const auto& c = GetParam();
    const auto engine = sqltest::sqlInstance().engine();
    if (c.accepted) {
        EXPECT_NO_THROW(engine->connect(c.credentials));
        return;
    }
    const SqlError error = errorOf([&] { engine->connect(c.credentials); });
    EXPECT_EQ(error.kind(), SqlErrorKind::loginFailed);
    EXPECT_EQ(error.message().number, 18456);
    EXPECT_EQ(error.dmoNumber(), winplat::SQLDMO_E_LOGINFAILED);
    EXPECT_EQ(error.adoNumber(), winplat::ADO_E_AUTHFAILED);
    EXPECT_EQ(std::string(error.what()).find(SqlInstanceFixture::adminPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, EmbeddedLogin,
    testing::Values(LoginCase{"SqlLogin", {"patcher", SqlInstanceFixture::adminPassword}, true},
                    LoginCase{"NameInAnyCase", {"PATCHER", SqlInstanceFixture::adminPassword}, true},
                    LoginCase{"TrustedCreator", {"", "", true}, true},
                    LoginCase{"WrongPassword", {"patcher", "wrong"}, false},
                    LoginCase{"EmptyPassword", {"patcher", ""}, false},
                    LoginCase{"UnknownLogin", {"nobody", "x"}, false},
                    LoginCase{"NoLoginUntrusted", {"", ""}, false},
                    LoginCase{"WindowsLoginByPassword", {winplat::samUserName(), ""}, false}),
    [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// A login whose hash another PBKDF2-HMAC-SHA256 implementation made (salt
// 00..0F, 1,000 iterations), as catalogs written by earlier builds hold them.
TEST(EmbeddedLoginHash, AcceptsAStandardPbkdf2HashMadeElsewhere)
{
    sqltest::sqlInstance();
    testsupport::runChecked(
        {"sqlite3", (winplat::embeddedInstanceFolder("(local)") / "master.db").string(),
         "INSERT INTO logins(name, kind, salt, hash, iterations, created) VALUES ('knownhash', 'S', "
         "X'000102030405060708090A0B0C0D0E0F', "
         "X'9E68196C0BE08E16773B6EB1A9A11ECEA04CE2E51E02C0F5584586C005D38B7F', 1000, '2020-01-01 00:00:00')"});
    const auto engine = sqltest::sqlInstance().engine();
    EXPECT_NO_THROW(engine->connect({"knownhash", "known-answer pw"}));
    EXPECT_EQ(errorOf([&] { engine->connect({"knownhash", "known-answer pW"}); }).kind(), SqlErrorKind::loginFailed);
}

TEST(EmbeddedCatalog, HoldsNoPasswordInClearText)
{
    sqltest::sqlInstance();
    const std::string catalog = testsupport::readFile(winplat::embeddedInstanceFolder("(local)") / "master.db");
    ASSERT_FALSE(catalog.empty());
    EXPECT_EQ(catalog.find(SqlInstanceFixture::adminPassword), std::string::npos);
    EXPECT_EQ(catalog.find(SqlInstanceFixture::plainPassword), std::string::npos);
}

TEST(EmbeddedRoles, OnlySysadminMembersAdministerTheServer)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE LOGIN roletest WITH PASSWORD = 'role-pw'");
    const auto engine = sqltest::sqlInstance().engine();
    auto plain = engine->connect({"roletest", "role-pw"});
    const SqlError refused = errorOf([&] { plain->executeImmediate("CREATE DATABASE roledb"); });
    EXPECT_EQ(refused.message().number, 15247);

    admin->executeImmediate("sp_addsrvrolemember 'roletest', 'sysadmin'");
    plain->executeImmediate("CREATE DATABASE roledb\nDROP DATABASE roledb");
    plain.reset();
    admin->executeImmediate("DROP LOGIN roletest");
    EXPECT_EQ(errorOf([&] { engine->connect({"roletest", "role-pw"}); }).kind(), SqlErrorKind::loginFailed);
}

TEST(EmbeddedRoles, WindowsLoginsComeAndGoThroughTheProcedures)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("sp_grantlogin [PC1\\someone]\nsp_addsrvrolemember 'PC1\\someone', sysadmin\n"
                            "EXEC sp_grantlogin 'NT AUTHORITY\\SYSTEM'");
    admin->executeImmediate("sp_revokelogin 'PC1\\someone'");
    EXPECT_EQ(errorOf([&] { admin->executeImmediate("sp_addsrvrolemember 'PC1\\someone', sysadmin"); })
                  .message()
                  .number,
              15007);
    EXPECT_EQ(errorOf([&] { admin->executeImmediate("sp_grantlogin 'nobackslash'"); }).message().number, 15401);
    EXPECT_EQ(errorOf([&] { admin->executeImmediate("sp_addsrvrolemember 'patcher', 'kings'"); }).message().number,
              15402);
}

// Nobody takes away the rights of the last administrator, nor its own
// login: an instance always keeps a login that can administer it.
TEST(EmbeddedRoles, TheLastAdministratorKeepsItsRights)
{
    sqltest::sqlInstance().engine();
    winplat::createEmbeddedInstance("(local)\\LASTADMIN", 1000);
    const auto engine = winplat::openSqlEngine("(local)\\LASTADMIN", winplat::SqlEngineKind::embedded);
    const std::string creator = winplat::samUserName();
    const auto owner = engine->connect({"", "", true});
    const auto numberOf = [](winplat::SqlConnection& connection, const std::string& sql) {
        return errorOf([&] { connection.executeImmediate(sql); }).message().number;
    };
    EXPECT_EQ(numberOf(*owner, "sp_revokelogin '" + creator + "'"), 15434);
    EXPECT_EQ(numberOf(*owner, "sp_dropsrvrolemember '" + creator + "', 'sysadmin'"), 15405);
    EXPECT_EQ(numberOf(*owner, "EXEC sp_droplogin '" + creator + "'"), 15434);
    EXPECT_EQ(winplat::embeddedInstanceAdministrators("(local)\\LASTADMIN"), std::vector<std::string>{creator});

    // With a second administrator the first may step down; then the second is the last.
    owner->executeImmediate("CREATE LOGIN second WITH PASSWORD = 'second-pw'\n"
                            "sp_addsrvrolemember 'second', 'sysadmin'\n"
                            "sp_dropsrvrolemember '" + creator + "', 'sysadmin'");
    const auto second = engine->connect({"second", "second-pw"});
    EXPECT_EQ(numberOf(*second, "sp_dropsrvrolemember 'SECOND', 'sysadmin'"), 15405);
    EXPECT_EQ(numberOf(*second, "DROP LOGIN second"), 15434);
    second->executeImmediate("sp_revokelogin '" + creator + "'");
    EXPECT_EQ(winplat::embeddedInstanceAdministrators("(local)\\LASTADMIN"), std::vector<std::string>{"second"});
    EXPECT_NO_THROW(second->executeImmediate("CREATE DATABASE stillrun\nDROP DATABASE stillrun"));
}

TEST(EmbeddedQueries, ResultSetsCountFromOne)
{
    const auto result = sqltest::sqlInstance().admin()->executeWithResults("select 1 as a, null as b union all select 2, 'x'");
    ASSERT_EQ(result.rowCount(), 2);
    ASSERT_EQ(result.columnCount(), 2);
    EXPECT_EQ(result.columns()[0], "a");
    EXPECT_EQ(result.columnString(1, 1), "1");
    EXPECT_EQ(result.columnString(1, 2), "");
    EXPECT_FALSE(result.cell(1, 2).has_value());
    EXPECT_EQ(result.columnString(2, 2), "x");
    for (auto [row, column] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 3}})
        EXPECT_EQ(errorOf([&] { (void)result.columnString(row, column); }).kind(), SqlErrorKind::invalidArgument);
}

// The memory the rows of a result set hold, measured on the rows
// themselves: each row and its cells, and a block of its own for each text
// too long to sit inside its cell.
std::size_t heldBy(const winplat::SqlResultSet& result)
{
    std::size_t held = 0;
    for (const auto& row : result.rows()) {
        held += sizeof(row) + row.capacity() * sizeof(row.front());
        for (const auto& cell : row) {
            if (!cell)
                continue;
            const auto* inside = reinterpret_cast<const char*>(&*cell);
            if (cell->data() < inside || cell->data() >= inside + sizeof(*cell))
                held += cell->capacity() + 1;
        }
    }
    return held;
}

// What the engine counts against its bound on a result set, as it counts it.
std::size_t countedFor(const winplat::SqlResultSet& result)
{
    std::size_t counted = 0;
    for (const auto& row : result.rows()) {
        counted += winplat::SqlResultSet::rowBytes(row.size());
        for (const auto& cell : row)
            counted += cell ? winplat::SqlResultSet::textBytes(cell->size()) : 0;
    }
    return counted;
}

// The bound on a result set counts what its rows really hold, so that
// `SELECT id, b, id+1, b+1` over a million rows (some 28 MB as osql prints
// it) fits the 256 MB: numbers and short texts sit inside their cells.
TEST(EmbeddedQueries, TheResultSetBoundCountsWhatTheRowsHold)
{
    const auto admin = sqltest::sqlInstance().admin();
    const std::string rows = "WITH RECURSIVE c(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM c WHERE id < 1000) ";
    const auto numbers = admin->executeWithResults(rows + "SELECT id, id % 7 AS b, id + 1, id % 7 + 1 FROM c");
    ASSERT_EQ(numbers.rowCount(), 1000);
    EXPECT_EQ(countedFor(numbers), heldBy(numbers));
    EXPECT_LT(countedFor(numbers) * 1000, std::size_t{256} << 20);

    const auto mixed = admin->executeWithResults(
        rows + "SELECT id, -1.25e300, NULL, printf('%.*c', 15, 'x'), printf('%.*c', 16, 'x'), 'Žluťoučký kůň', "
               "x'00FF', zeroblob(id) FROM c");
    ASSERT_EQ(mixed.rowCount(), 1000);
    EXPECT_EQ(countedFor(mixed), heldBy(mixed));
}

// The engine's own instr() and replace() (linear in time) and trim() with a
// list of characters (stopped at the time-out) answer as SQLite's do, for
// every kind of argument: text (positions in characters), blobs, a
// blob beside a text, numbers, NULL, empty values, NUL characters, and text
// that is not valid UTF-8.
TEST(EmbeddedQueries, InstrReplaceAndTrimAnswerAsSqlitesOwn)
{
    const char* const calls[] = {
        "instr('héllo wörld', 'wö')", "instr('héllo', 'h')", "instr('abc', 'd')", "instr('abc', '')",
        "instr('', '')", "instr('', 'a')", "instr(NULL, 'a')", "instr('a', NULL)", "instr(12345, 34)",
        "instr(1.5, '.')", "instr(x'00010203', x'0203')", "instr(x'', x'')", "instr(x'c3a9c3a9', x'a9')",
        "instr('éé', x'a9')", "instr(x'c3a9', 'é')", "instr('aé' || char(0) || 'b', 'b')",
        "instr(CAST(x'a9c3a9' AS TEXT), CAST(x'a9' AS TEXT))", "instr(CAST(x'41a9' AS TEXT), CAST(x'a9' AS TEXT))",
        "instr('abcabc', 'cab')", "replace('abcabc', 'bc', 'X')", "replace('aaaa', 'aa', 'b')",
        "replace('abc', '', NULL)", "replace('abc', 'b', NULL)", "replace(NULL, 'b', 'c')", "replace('abc', NULL, 'c')",
        "replace(12, '2', 'x')", "replace(5, '', 'a')", "replace(x'616263', 'b', 'X')",
        "replace('a' || char(0) || 'b', char(0), '-')", "replace('abc', char(0) || 'x', '-')",
        "replace('héé', 'é', 'e')", "replace('abc', 'abc', '')", "replace('abc', 'abcd', 'x')",
        "trim('  abc  ', ' ')", "ltrim('xxaxx', 'x')", "rtrim('xxaxx', 'x')", "trim('ééaé', 'é')",
        "trim('abc', '')", "trim(NULL, 'a')", "trim('a', NULL)", "trim(12321, 1)", "trim(x'616261', 'a')",
        "trim('abcba', 'ab' || char(0) || 'c')", "ltrim('aab', 'aa')", "rtrim('bcbc', 'cb')",
        "trim(CAST(x'c3a980a9' AS TEXT), CAST(x'c3a980' AS TEXT))",
        "trim(CAST(x'a9c3a9' AS TEXT), CAST(x'a9' AS TEXT))"};
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> reference(raw, &sqlite3_close);
    const auto connection = sqltest::sqlInstance().admin();
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        const std::string sql = std::string("SELECT quote(") + call + "), typeof(" + call + ")";
        std::string expected;
        const auto collect = [](void* out, int columns, char** values, char**) {
            for (int i = 0; i < columns; ++i)
                *static_cast<std::string*>(out) += std::string(values[i] != nullptr ? values[i] : "") + "|";
            return 0;
        };
        ASSERT_EQ(sqlite3_exec(reference.get(), sql.c_str(), collect, &expected, nullptr), SQLITE_OK);
        const auto result = connection->executeWithResults(sql);
        EXPECT_EQ(result.columnString(1, 1) + "|" + result.columnString(1, 2) + "|", expected);
    }
}

TEST(EmbeddedQueries, AStatementErrorEndsTheBatchWithItsLine)
{
    const auto output =
        sqltest::sqlInstance().admin()->executeBatch("select 1;\n\ninsert into nosuch values(1);\nselect 2;");
    ASSERT_TRUE(output.failed());
    ASSERT_EQ(output.items.size(), 2u);
    EXPECT_TRUE(output.items[0].rows.has_value());
    ASSERT_TRUE(output.items[1].message.has_value());
    EXPECT_EQ(output.items[1].message->number, 208);
    EXPECT_EQ(output.items[1].message->line, 3);
    EXPECT_EQ(output.error->message().line, 3);
}

TEST(EmbeddedQueries, StreamedItemsArriveInOrderAndStopAtTheFailingStatement)
{
    std::vector<winplat::SqlBatchOutput::Item> items;
    const std::optional<SqlError> error = sqltest::sqlInstance().admin()->executeBatchTo(
        "select 1;\nPRINT 'between'\ninsert into nosuch values(1);\nselect 2;",
        [&items](winplat::SqlBatchOutput::Item&& item) { items.push_back(std::move(item)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message().line, 3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].rows.has_value());
    ASSERT_TRUE(items[1].message.has_value());
    EXPECT_EQ(items[1].message->text, "between");
    ASSERT_TRUE(items[2].message.has_value());
    EXPECT_EQ(items[2].message->number, 208);
    EXPECT_FALSE(sqltest::sqlInstance().admin()->executeBatchTo("select 1;", [](winplat::SqlBatchOutput::Item&&) {}).has_value());
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The most memory the process held allocated while `call` ran (freed
// memory that the sanitizer still holds back aside), sampled every
// millisecond; nullopt where the build has no allocator to ask.
template <class Call>
std::optional<std::size_t> peakAllocatedDuring(Call call)
{
#if defined(__SANITIZE_ADDRESS__)
    std::atomic<bool> done{false};
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    std::size_t peak = before;  // the sampler's until it has been joined
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, __sanitizer_get_current_allocated_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    call();
    done = true;
    sampler.join();
    return peak - before;
#else
    call();
    return std::nullopt;
#endif
}

// ExecuteImmediate (how SQL-DMO runs a patch block) keeps nothing of what
// the statements give: a block of many large result sets takes the memory
// of one at a time.
TEST(EmbeddedQueries, ExecuteImmediateKeepsNoResults)
{
    const auto plain = sqltest::sqlInstance().engine()->connect(
        {SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword}, "cvd");
    std::string block;
    for (int i = 0; i < 10; ++i)
        block += "SELECT zeroblob(15000000);\n";  // 30 MB as text
    const auto peak = peakAllocatedDuring([&] { plain->executeImmediate(block); });
    if (!peak)
        GTEST_SKIP() << "no allocator statistics in this build";
    EXPECT_LT(*peak, std::size_t{200} << 20);
}

TEST(EmbeddedQueries, ReportsRowsAffectedAndPrintedTexts)
{
    const auto admin = sqltest::sqlInstance().admin("cvd");
    const auto output = admin->executeBatch("create temp table t(x);\ninsert into t values (1), (2);\n"
                                            "update t set x = 3 where x = 9;\nPRINT 'done it''s'");
    ASSERT_FALSE(output.failed());
    ASSERT_EQ(output.items.size(), 3u);
    EXPECT_EQ(output.items[0].rowsAffected, 2);
    EXPECT_EQ(output.items[1].rowsAffected, 0);
    ASSERT_TRUE(output.items[2].message.has_value());
    EXPECT_EQ(output.items[2].message->text, "done it's");
    EXPECT_EQ(output.items[2].message->severity, 0);
}

TEST(EmbeddedQueries, UseSwitchesTheCurrentDatabase)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto connection = sqltest::sqlInstance().admin();
    EXPECT_EQ(connection->currentDatabase(), "master");
    connection->executeImmediate("USE CVD");
    EXPECT_EQ(connection->currentDatabase(), "cvd");
    EXPECT_EQ(connection->executeWithResults("select chk_value from checkpoints").columnString(1, 1), "7");
    const SqlError unknown = errorOf([&] { connection->executeImmediate("USE nosuch"); });
    EXPECT_EQ(unknown.message().number, 4060);
    EXPECT_EQ(connection->currentDatabase(), "cvd");
    EXPECT_EQ(errorOf([&] {
                  engine->connect({SqlInstanceFixture::adminLogin, SqlInstanceFixture::adminPassword}, "nosuch");
              }).kind(),
              SqlErrorKind::unknownDatabase);
}

// A connection confined to its database (a trial's) stays there: a USE of
// another one, inside a transaction too, every statement that names
// another database, every change of the server's logins and roles and
// every backup (a file outside the database) fail with 916, and the
// server's logins stay as they were; what stays in the database runs.
TEST(EmbeddedQueries, AConfinedConnectionReachesNoOtherDatabase)
{
    const auto connection = sqltest::sqlInstance().admin("cvd");
    connection->confineToCurrentDatabase();
    const std::string plain = SqlInstanceFixture::plainLogin;
    const std::string refused[] = {
        "USE master",
        "BEGIN TRANSACTION;\nUSE master",
        "CREATE DATABASE confined_new",
        "DROP DATABASE IF EXISTS confined_new",
        "IF DB_ID('confined_new') IS NULL CREATE DATABASE confined_new",
        "BACKUP DATABASE master TO DISK = 'confined.bak'",
        "BACKUP DATABASE cvd TO DISK = 'confined-own.bak'",
        "sp_dboption 'master', 'dbo use only', 'ON'",
        "CREATE LOGIN trial_made WITH PASSWORD = 'Trial-made-1'",
        "CREATE LOGIN [PC1\\trial] FROM WINDOWS",
        "DROP LOGIN " + plain,
        "sp_droplogin '" + plain + "'",
        "EXEC sp_grantlogin 'PC1\\trial'",
        "sp_revokelogin 'PC1\\someone'",
        "sp_addsrvrolemember '" + plain + "', 'sysadmin'",
        "sp_dropsrvrolemember '" + std::string(SqlInstanceFixture::adminLogin) + "', 'sysadmin'",
        "sp_login_save_type 2",
    };
    for (const std::string& batch : refused) {
        SCOPED_TRACE(batch);
        const SqlError error = errorOf([&] { connection->executeImmediate(batch); });
        EXPECT_EQ(error.message().number, 916);
        EXPECT_NE(error.message().text.find("confined to the database \"cvd\""), std::string::npos)
            << error.message().text;
        EXPECT_EQ(connection->currentDatabase(), "cvd");
    }
    const SqlError restore = errorOf([&] {
        connection->restoreDatabase({"cvd", sqltest::sqlInstance().backupFile(), 1, {}, true, 0}, {});
    });
    EXPECT_EQ(restore.message().number, 916) << restore.message().text;
    connection->executeImmediate("ROLLBACK;");
    EXPECT_EQ(connection->executeWithResults("USE CVD\nSELECT chk_value FROM checkpoints").columnString(1, 1), "7");
    EXPECT_THROW(sqltest::sqlInstance().admin("confined_new"), SqlError);
    const auto admin = sqltest::sqlInstance().admin();
    EXPECT_EQ(admin->executeWithResults(winplat::serverRightsQueryText(plain)).columnString(1, 1), "1");
    EXPECT_EQ(admin->executeWithResults(winplat::serverRightsQueryText("trial_made")).columnString(1, 1), "0");
    EXPECT_EQ(admin->executeWithResults(winplat::serverRightsQueryText("PC1\\trial")).columnString(1, 1), "0");
    EXPECT_EQ(admin->executeWithResults(winplat::serverRightsQueryText(SqlInstanceFixture::adminLogin))
                  .columnString(1, 1),
              "2");
}

// A refusal takes as long for a name that is no SQL login as for a wrong
// password: its time tells nothing of which logins exist.
TEST(EmbeddedLoginHash, ARefusalTakesAsLongWhateverTheName)
{
    sqltest::sqlInstance();
    // An instance of its own, whose password check is slow enough to time.
    winplat::createEmbeddedInstance("(local)\\SLOWHASH", 300000);
    const auto engine = winplat::openSqlEngine("(local)\\SLOWHASH", winplat::SqlEngineKind::embedded);
    engine->connect({"", "", true})
        ->executeImmediate("CREATE LOGIN known WITH PASSWORD = 'right'\nCREATE LOGIN [PC1\\someone] FROM WINDOWS");
    const auto quickestRefusal = [&engine](const char* login) {
        auto quickest = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(errorOf([&] { engine->connect({login, "wrong"}); }).message().number, 18456) << login;
            quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
        }
        return quickest;
    };
    const auto wrongPassword = quickestRefusal("known");
    for (const char* name : {"nobody", "PC1\\someone"})
        EXPECT_GT(quickestRefusal(name) * 2, wrongPassword) << name;
}

TEST(EmbeddedStatements, MalformedOwnStatementsAreRefused)
{
    const auto admin = sqltest::sqlInstance().admin();
    const std::pair<const char*, LONG> cases[] = {
        {"CREATE LOGIN x WITH PASSWORD = unquoted", 102},
        {"USE", 102},
        {"DROP DATABASE", 102},
        {"BACKUP DATABASE cvd TO DISK = 'f' WITH FORMAT", 102},
        {"PRINT 'unclosed", 102},
        {"IF DB_ID('cvd') IS NOT NULL select 1", 102},
        {"CREATE DATABASE cvd extra", 102},
        {"EXEC sp_nosuch 1", 2812},
        {"sp_dboption 'cvd', 'read only', 'ON'", 15011},
        {"sp_dboption 'cvd', 'dbo use only', 'MAYBE'", 15241},
        {"sp_dboption 'cvd', 'dbo use only'", 8144},
        {"sp_login_save_type 'x'", 8114},
        {"CREATE DATABASE cvd", 1801},
        {"CREATE LOGIN patcher WITH PASSWORD = 'x'", 15025},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(errorOf([&] { admin->executeImmediate(text); }).message().number, number) << text;
}

TEST(EmbeddedStatements, TextThatIsNotUtf8IsRefusedBeforeAnyOfTheBatchRuns)
{
    const auto admin = sqltest::sqlInstance().admin("cvd");
    admin->executeImmediate("create table not_utf8(t text)");
    const winplat::SqlBatchOutput output =
        admin->executeBatch("insert into not_utf8 values ('ok');\ninsert into not_utf8 values ('P\xF8\xEDli\x9A')");
    ASSERT_TRUE(output.failed());
    EXPECT_EQ(output.error->message().number, 102);
    EXPECT_EQ(output.error->message().line, 2);
    EXPECT_EQ(admin->executeWithResults("select count(*) from not_utf8").columnString(1, 1), "0");
    admin->executeImmediate("insert into not_utf8 values ('Příliš žluťoučký kůň')");
    EXPECT_EQ(admin->executeWithResults("select t from not_utf8").columnString(1, 1), "Příliš žluťoučký kůň");
}

// The embedded engine takes SQLite's SQL, not T-SQL: what the README warns a
// client's T-SQL patch about. These look-alikes run, with SQLite's meaning.
TEST(EmbeddedStatements, TsqlLookAlikesRunWithSqlitesMeaning)
{
    const auto admin = sqltest::sqlInstance().admin("cvd");
    EXPECT_EQ(admin->executeWithResults("select 'a' + 'b'").columnString(1, 1), "0");
    EXPECT_EQ(admin->executeWithResults("select 'a' || 'b'").columnString(1, 1), "ab");
    admin->executeImmediate("create table lookalike(Name text); insert into lookalike values ('a')");
    EXPECT_EQ(admin->executeWithResults("select count(*) from lookalike where Name = 'A'").columnString(1, 1), "0");
    EXPECT_THROW(admin->executeImmediate("select top 1 Name from lookalike"), SqlError);
}

TEST(EmbeddedStatements, HostileNamesNeverBecomeFiles)
{
    const auto admin = sqltest::sqlInstance().admin();
    for (const char* text : {"CREATE DATABASE [../escaped]", "CREATE DATABASE [a;b]", "CREATE DATABASE \"x'y\"",
                             "CREATE DATABASE [/tmp/abs]", "CREATE DATABASE [.]"})
        EXPECT_EQ(errorOf([&] { admin->executeImmediate(text); }).kind(), SqlErrorKind::invalidArgument) << text;
    EXPECT_FALSE(fs::exists(winplat::embeddedInstanceFolder("(local)") / "escaped.mdf"));
}

TEST(EmbeddedDboUseOnly, RefusesOtherLoginsWhileSet)
{
    const auto admin = sqltest::sqlInstance().admin();
    const auto engine = sqltest::sqlInstance().engine();
    const SqlCredentials plain{SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword};
    EXPECT_NO_THROW(engine->connect(plain, "cvd"));
    admin->setDboUseOnly("cvd", true);
    EXPECT_EQ(errorOf([&] { engine->connect(plain, "cvd"); }).kind(), SqlErrorKind::unknownDatabase);
    EXPECT_NO_THROW(sqltest::sqlInstance().admin("cvd"));
    admin->executeImmediate("EXEC sp_dboption 'cvd', 'dbo use only', 'OFF'");
    EXPECT_NO_THROW(engine->connect(plain, "cvd"));
    EXPECT_EQ(errorOf([&] { engine->connect(plain)->setDboUseOnly("cvd", true); }).message().number, 15247);
}

// BACKUP names a path of the server's own; it never writes over a file of
// the instance or the registry, however the path spells it, nor at a name
// where SQLite would take the backup for a journal, nor through a link.
TEST(EmbeddedBackup, NeverWritesOverTheInstanceNorTheRegistryNorThroughALink)
{
    const auto admin = sqltest::sqlInstance().admin();
    const fs::path root = sqltest::sqlInstance().root();
    const fs::path instance = winplat::embeddedInstanceFolder("(local)");
    const fs::path scratch = sqltest::sqlInstance().scratch();
    const fs::path catalog = instance / "master.db";
    {
        winplat::RegKey key;  // so that the machine hive is there to be kept
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\BackupGuard", KEY_ALL_ACCESS, key), 0);
    }
    fs::create_symlink(catalog, scratch / "catalog-link.bak");
    fs::create_hard_link(catalog, scratch / "catalog-hardlink.bak");
    fs::create_symlink(scratch / "elsewhere.bak", scratch / "elsewhere-link.bak");
    fs::create_symlink(instance, scratch / "instance-link");
    const std::vector<fs::path> own{catalog, instance / "service.state", instance / "Data" / "cvd.mdf",
                                    root / "machine.hive"};
    std::vector<std::string> before;
    for (const fs::path& file : own)
        before.push_back(testsupport::readFile(file));
    // Each a file of the instance or the registry, or one of the names that
    // SQLite gives the files beside them, there or not yet.
    const std::vector<std::string> targets{
        "../master.db",
        "../service.state",
        "../Data/cvd.mdf",
        (instance / "Backup/../Data/./cvd.mdf").string(),
        (scratch / "catalog-link.bak").string(),
        (scratch / "catalog-hardlink.bak").string(),
        (scratch / "elsewhere-link.bak").string(),
        "../Data/cvd.mdf-journal",
        "../master.db-journal",
        "../master.db-wal",
        (instance / "Data" / ".." / "master.db-shm").string(),
        (root / "machine.hive").string(),
        (root / "machine.hive-journal").string(),
        (root / "user.hive").string(),
        (root / "user.hive-wal").string(),
        (root / "." / "sqlserver" / "MSSQLSERVER" / "Data" / "cvd.mdf-wal").string(),
        (scratch / "instance-link" / "master.db-wal").string(),
        "../backup-snapshot.Mine1234",  // a name of the engine's own copies, which it removes
    };
    for (const std::string& target : targets) {
        const fs::path path = fs::path(target).is_absolute() ? fs::path(target) : instance / "Backup" / target;
        const bool existed = fs::exists(fs::symlink_status(path));
        const SqlError error =
            errorOf([&] { admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '" + target + "' WITH INIT"); });
        EXPECT_EQ(error.message().number, 3201) << target << ": " << error.what();
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed) << target;
    }
    for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(testsupport::readFile(own[i]), before[i]) << own[i];
    EXPECT_FALSE(fs::exists(scratch / "elsewhere.bak"));
    EXPECT_NO_THROW(sqltest::sqlInstance().admin("cvd"));
    winplat::RegKey key;
    EXPECT_EQ(winplat::RegKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\BackupGuard", KEY_READ, key), 0);
    // A new file, also beside the databases, is no file of the instance.
    EXPECT_NO_THROW(admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '../Data/cvd-copy.bak' WITH INIT"));
    fs::remove(instance / "Data" / "cvd-copy.bak");
}

// A backup holds the database's data, so it gives nobody else more than the
// instance's folders do: no rights for others, the group's read only where
// the group may reach the databases, whatever the umask, also for a file
// that stood there with wider rights. RESTORE reads it as before.
struct BackupRightsCase {
    const char* name;
    mode_t umask;
    bool groupInstance;    // the instance's folders open to the group
    mode_t existingMode;   // a backup file there already with these rights (0: none)
    const char* with;      // the BACKUP's WITH clause
    mode_t expectedMode;
};

void PrintTo(const BackupRightsCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedBackupRights : public testing::TestWithParam<BackupRightsCase> {};

// The process's umask for as long as the object lives.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

TEST_P(EmbeddedBackupRights, ABackupFileGivesOthersNoRights)
{
    const auto& c = GetParam();
    const auto admin = sqltest::sqlInstance().admin();
    const fs::path instance = winplat::embeddedInstanceFolder("(local)");
    const fs::path file = fs::path(sqltest::sqlInstance().scratch()) / (std::string("rights-") + c.name + ".bak");
    fs::remove(file);
    if (c.existingMode != 0) {
        admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '" + file.string() + "'");
        fs::permissions(file, fs::perms(c.existingMode));
    }
    const fs::perms folderRights = c.groupInstance ? fs::perms(0750) : fs::perms(0700);
    for (const fs::path& folder : {instance, instance / "Data"})
        fs::permissions(folder, folderRights);
    {
        const UmaskScope mask(c.umask);
        admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '" + file.string() + "'" + c.with);
    }
    for (const fs::path& folder : {instance, instance / "Data"})
        fs::permissions(folder, fs::perms(0700));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expectedMode) << std::oct << (info.st_mode & 07777);
    const winplat::SqlResultSet header = admin->readBackupHeader(file.string());
    admin->restoreDatabase({"rights", file.string(), header.rowCount(), {{"cvd", "rights.mdf"}, {"cvd_log", "rights.ldf"}},
                            true, 0},
                           {});
    EXPECT_EQ(sqltest::sqlInstance().admin("rights")->executeWithResults("select count(*) from checkpoints").columnString(1, 1),
              "1");
    admin->executeImmediate("DROP DATABASE rights");
    fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedBackupRights,
    testing::Values(BackupRightsCase{"NewUnderUmask0", 0, false, 0, "", 0600},
                    BackupRightsCase{"NewUnderUmask022", 022, false, 0, " WITH INIT", 0600},
                    BackupRightsCase{"AppendedToOneAllMayRead", 022, false, 0644, "", 0600},
                    BackupRightsCase{"WrittenAnewOverOneAllMayWrite", 0, false, 0666, " WITH INIT", 0600},
                    BackupRightsCase{"NewInAGroupsInstance", 0, true, 0, "", 0640},
                    BackupRightsCase{"AppendedInAGroupsInstance", 0, true, 0666, "", 0640},
                    BackupRightsCase{"NewInAGroupsInstanceUnderUmask077", 077, true, 0, "", 0600}),
    [](const testing::TestParamInfo<BackupRightsCase>& info) { return std::string(info.param.name); });

// Nor over the files of another instance beside this one.
TEST(EmbeddedBackup, NeverWritesOverAnotherInstance)
{
    const auto admin = sqltest::sqlInstance().admin();
    winplat::createEmbeddedInstance(".\\NEIGHBOUR");
    const fs::path neighbour = winplat::embeddedInstanceFolder(".\\NEIGHBOUR");
    const fs::path database = neighbour / "Data" / "theirs.mdf";
    testsupport::writeFile(database.string(), "their database");
    const std::string catalog = testsupport::readFile((neighbour / "master.db").string());
    for (const std::string target : {"../../NEIGHBOUR/master.db", "../../NEIGHBOUR/master.db-journal",
                                     "../../NEIGHBOUR/service.state", "../../NEIGHBOUR/Data/theirs.mdf",
                                     "../../NEIGHBOUR/Data/theirs.mdf-wal"}) {
        const SqlError error =
            errorOf([&] { admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '" + target + "' WITH INIT"); });
        EXPECT_EQ(error.message().number, 3201) << target << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find("instance NEIGHBOUR"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(testsupport::readFile((neighbour / "master.db").string()) == catalog);
    EXPECT_EQ(testsupport::readFile(database.string()), "their database");
    EXPECT_FALSE(fs::exists(neighbour / "master.db-journal"));
    EXPECT_FALSE(fs::exists(neighbour / "Data" / "theirs.mdf-wal"));
    EXPECT_EQ(winplat::embeddedInstanceAdministrators(".\\NEIGHBOUR").size(), 1U);
    fs::remove_all(neighbour);
}

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// BACKUP copies the database into a scratch file of the instance first, one
// it makes new: whatever stands beside the backup at a name like
// "<backup>.snapshot" (a file of someone's, a link) is neither used nor removed.
TEST(EmbeddedBackup, LeavesWhateverStandsBesideTheBackupAlone)
{
    struct Planted {
        const char* backup;   // the backup's file name
        const char* name;     // what stands beside it
        bool link;            // a link to a file outside, else a file of its own
        const char* content;  // the file's (or the outside file's) content
    };
    const Planted planted[] = {
        {"report", "report.snapshot", false, "not a database at all"},
        {"other.db", "other.db.snapshot", false, "SQLite format 3"},
        {"linked.bak", "linked.bak.snapshot", true, "outside, not to be touched"},
    };
    const fs::path folder = fs::path(sqltest::sqlInstance().scratch()) / "beside";
    const fs::path outside = fs::path(sqltest::sqlInstance().scratch()) / "beside-outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    for (const Planted& p : planted) {
        if (p.link) {
            testsupport::writeFile(outside / p.name, p.content);
            fs::create_symlink(outside / p.name, folder / p.name);
        } else {
            testsupport::writeFile(folder / p.name, p.content);
        }
    }
    const std::vector<std::string> plantedNames = entriesOf(folder);
    const auto admin = sqltest::sqlInstance().admin();
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        EXPECT_NO_THROW(
            admin->executeImmediate("BACKUP DATABASE cvd TO DISK = '" + (folder / p.backup).string() + "' WITH INIT"));
        EXPECT_EQ(admin->readBackupHeader((folder / p.backup).string()).rowCount(), 1);
        EXPECT_EQ(fs::is_symlink(folder / p.name), p.link);
        EXPECT_EQ(testsupport::readFile(folder / p.name), p.content);
    }
    // The backups and what stood there before, nothing left over.
    std::vector<std::string> expected = plantedNames;
    for (const Planted& p : planted)
        expected.push_back(p.backup);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(folder), expected);
}

TEST(EmbeddedDrop, DropsTheDatabaseAndItsFile)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE dropme");
    const fs::path file = winplat::embeddedInstanceFolder("(local)") / "Data" / "dropme.mdf";
    ASSERT_TRUE(fs::exists(file));
    const auto inUse = sqltest::sqlInstance().admin("dropme");
    EXPECT_EQ(errorOf([&] { inUse->executeImmediate("DROP DATABASE dropme"); }).message().number, 3702);
    admin->executeImmediate("DROP DATABASE [DropMe]");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NO_THROW(admin->executeImmediate("DROP DATABASE IF EXISTS dropme"));
    EXPECT_EQ(errorOf([&] { admin->executeImmediate("DROP DATABASE dropme"); }).message().number, 3701);
}

TEST(EmbeddedFiles, ADamagedDatabaseFileGivesAClearError)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE damaged");
    testsupport::writeFile(winplat::embeddedInstanceFolder("(local)") / "Data" / "damaged.mdf",
                           std::string(4096, '\x5A') + "not a database");
    const SqlError error = errorOf([&] { sqltest::sqlInstance().admin("damaged"); });
    EXPECT_EQ(error.kind(), SqlErrorKind::unknownDatabase);
    EXPECT_NE(std::string(error.what()).find("damaged"), std::string::npos) << error.what();
    admin->executeImmediate("DROP DATABASE damaged");
}

// A connection of its own that takes a lock on a database file and holds it
// until released.
class LockHolder {
public:
    LockHolder(const fs::path& file, const char* begin)
    {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~LockHolder() { sqlite3_close_v2(db_); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    void release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    sqlite3* db_ = nullptr;
};

// How long a call took, and the error it threw.
template <class Call>
std::pair<SqlError, std::chrono::milliseconds> timedErrorOf(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    SqlError error = errorOf(call);
    return {error, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(EmbeddedLocks, ALockedDatabaseIsWaitedForThenReportedAsALockTimeOut)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE lockwait\nUSE lockwait\ncreate table t(x);");
    const fs::path file = winplat::embeddedInstanceFolder("(local)") / "Data" / "lockwait.mdf";
    const sqltest::QueryTimeoutSetting timeout("1");
    {
        LockHolder holder(file, "BEGIN EXCLUSIVE");
        const auto [error, waited] = timedErrorOf([] { sqltest::sqlInstance().admin("lockwait"); });
        EXPECT_EQ(error.message().number, 1222);
        EXPECT_STREQ(error.what(), "Lock request time out period exceeded.");
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        // Another process waits as well, and says the same.
        const auto osql = testsupport::runProgram(
            {testsupport::toolPath("osql"), "-E", "-d", "lockwait", "-Q", "select count(*) from t"});
        EXPECT_NE(osql.out.find("Msg 1222, Level 16"), std::string::npos) << osql.out;
        EXPECT_EQ(osql.out.find("damaged"), std::string::npos) << osql.out;
    }
    {
        const auto writer = sqltest::sqlInstance().admin("lockwait");
        LockHolder holder(file, "BEGIN IMMEDIATE");
        const auto [error, waited] = timedErrorOf([&] { writer->executeImmediate("insert into t values (1)"); });
        EXPECT_EQ(error.message().number, 1222);
        EXPECT_EQ(error.kind(), SqlErrorKind::statement);
        EXPECT_GE(waited, std::chrono::milliseconds(900));
    }
    {
        LockHolder holder(file, "BEGIN EXCLUSIVE");
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder.release();
        });
        EXPECT_NO_THROW(sqltest::sqlInstance().admin("lockwait")->executeImmediate("insert into t values (2)"));
        release.join();
    }
    {
        const sqltest::QueryTimeoutSetting bad("soon");
        EXPECT_EQ(errorOf([] { sqltest::sqlInstance().admin("lockwait"); }).kind(), SqlErrorKind::configuration);
    }
    {
        // A number where text is expected: refused too, not passed over.
        const sqltest::QueryTimeoutSetting bad("");
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::open(HKEY_LOCAL_MACHINE, winplat::kSqlQueryTimeoutsKey, KEY_ALL_ACCESS, key), 0);
        ASSERT_EQ(key.setDword(sqltest::SqlInstanceFixture::dataSource, 1), 0);
        EXPECT_EQ(errorOf([] { sqltest::sqlInstance().admin("lockwait"); }).kind(), SqlErrorKind::configuration);
    }
    admin->executeImmediate("USE master\nDROP DATABASE lockwait");
}

// Sessions whose transactions read and then write, as a patch block does,
// take turns on the database's write lock: each waits for the one before it
// to end, and every one commits. Each transaction reads the highest number
// and writes the next, in batches of their own (as osql's "go" and SQL-DMO
// send them), so that a transaction that read a stale value, or wrote
// beside another, would show as a missing or a refused number.
TEST(EmbeddedLocks, ReadThenWriteTransactionsOfSeveralSessionsTakeTurnsAndAllCommit)
{
    constexpr int kSessions = 6;
    constexpr int kTransactions = 8;
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE turns\nUSE turns\ncreate table t(n integer primary key, session);");
    std::atomic<int> connected{0};
    std::vector<std::string> failures(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.emplace_back([&, s] {
            try {
                const auto session = sqltest::sqlInstance().admin("turns");
                ++connected;
                while (connected < kSessions)
                    std::this_thread::yield();
                for (int i = 0; i < kTransactions; ++i) {
                    const std::string next =
                        session->executeWithResults("BEGIN TRANSACTION;\nselect coalesce(max(n), 0) + 1 from t;")
                            .columnString(1, 1);
                    session->executeImmediate("insert into t values (" + next + ", " + std::to_string(s) + ");");
                    session->executeImmediate("COMMIT;");
                }
            } catch (const SqlError& error) {
                failures[s] = error.what();
            }
        });
    for (std::thread& session : sessions)
        session.join();
    for (int s = 0; s < kSessions; ++s)
        EXPECT_EQ(failures[s], "") << "session " << s;
    const auto rows = sqltest::sqlInstance().admin("turns")->executeWithResults(
        "select count(*), max(n), count(distinct session) from t");
    EXPECT_EQ(rows.columnString(1, 1), std::to_string(kSessions * kTransactions));
    EXPECT_EQ(rows.columnString(1, 2), std::to_string(kSessions * kTransactions));
    EXPECT_EQ(rows.columnString(1, 3), std::to_string(kSessions));
    admin->executeImmediate("USE master\nDROP DATABASE turns");
}

// A transaction that cannot get the write lock within the query time-out
// fails with the lock time-out, having waited that long; it leaves nothing
// open, so the session's next transaction runs as any other.
TEST(EmbeddedLocks, ATransactionThatWaitsInVainFailsAndTheSessionGoesOn)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE turnfail\nUSE turnfail\ncreate table t(x);");
    const sqltest::QueryTimeoutSetting timeout("1");
    const auto holder = sqltest::sqlInstance().admin("turnfail");
    const auto waiter = sqltest::sqlInstance().admin("turnfail");
    const std::string readThenWrite = "BEGIN TRANSACTION;\nselect count(*) from t;\ninsert into t values ('waiter');\nCOMMIT;";
    holder->executeImmediate("BEGIN TRANSACTION;\ninsert into t values ('holder');");
    const auto [error, waited] = timedErrorOf([&] { waiter->executeImmediate(readThenWrite); });
    EXPECT_EQ(error.message().number, 1222) << error.what();
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_FALSE(waiter->rollBackOpenTransaction());
    holder->executeImmediate("COMMIT;");
    EXPECT_NO_THROW(waiter->executeImmediate(readThenWrite));
    EXPECT_EQ(waiter->executeWithResults("select group_concat(x, ',') from t").columnString(1, 1), "holder,waiter");
    // A transaction that failed on a statement of its own stays open (as on
    // SQL Server) until the session rolls it back.
    EXPECT_THROW(waiter->executeImmediate("BEGIN TRANSACTION;\ninsert into t values ('lost');\ninsert into nosuch values (1);"),
                 SqlError);
    EXPECT_NO_THROW(waiter->executeImmediate("ROLLBACK;"));
    EXPECT_NO_THROW(waiter->executeImmediate(readThenWrite));
    EXPECT_EQ(waiter->executeWithResults("select count(*) from t").columnString(1, 1), "3");
    admin->executeImmediate("USE master\nDROP DATABASE turnfail");
}

// BACKUP waits for a database that another connection holds locked as long
// as the query time-out allows, as every statement does, not longer.
TEST(EmbeddedLocks, BackupWaitsForALockedDatabaseAsLongAsTheQueryTimeOut)
{
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE backupwait\nUSE backupwait\ncreate table t(x);");
    const fs::path file = winplat::embeddedInstanceFolder("(local)") / "Data" / "backupwait.mdf";
    const std::string backup = sqltest::sqlInstance().scratch() + "/backupwait.bak";
    const sqltest::QueryTimeoutSetting timeout("1");
    const auto session = sqltest::sqlInstance().admin();
    {
        LockHolder holder(file, "BEGIN EXCLUSIVE");
        const auto [error, waited] = timedErrorOf(
            [&] { session->executeImmediate("BACKUP DATABASE backupwait TO DISK = '" + backup + "' WITH INIT"); });
        EXPECT_EQ(error.message().number, 1222) << error.what();
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(10));
        EXPECT_FALSE(fs::exists(backup));
    }
    EXPECT_NO_THROW(session->executeImmediate("BACKUP DATABASE backupwait TO DISK = '" + backup + "' WITH INIT"));
    fs::remove(backup);
    admin->executeImmediate("USE master\nDROP DATABASE backupwait");
}

// The service of a second instance, so that stopping it leaves the shared one alone.
class EmbeddedService : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sqltest::sqlInstance();
        winplat::createEmbeddedInstance("(local)\\SVC", 1000);
    }
    std::unique_ptr<winplat::SqlEngine> engine(const char* dataSource = "PC1\\svc")
    {
        return winplat::openSqlEngine(dataSource, winplat::SqlEngineKind::embedded);
    }
};

TEST_F(EmbeddedService, StateChangesAndSurvivesTheEngineObject)
{
    ASSERT_EQ(engine()->status(), winplat::ServiceStatus::running);
    EXPECT_EQ(errorOf([&] { engine()->start(); }).dmoNumber(), winplat::SQLDMO_E_ALREADYRUNNING);
    EXPECT_NO_THROW(engine()->connect({"", "", true}));

    engine()->pause();
    EXPECT_EQ(engine()->status(), winplat::ServiceStatus::paused);
    EXPECT_EQ(errorOf([&] { engine()->connect({"", "", true}); }).message().number, 17142);
    engine()->resume();

    engine()->stop();
    EXPECT_EQ(engine("(local)\\SVC")->status(), winplat::ServiceStatus::stopped);
    const SqlError stopped = errorOf([&] { engine()->connect({"", "", true}); });
    EXPECT_EQ(stopped.kind(), SqlErrorKind::serverUnavailable);
    EXPECT_EQ(stopped.adoNumber(), winplat::ADO_E_FAIL);
    EXPECT_EQ(errorOf([&] { engine()->stop(); }).kind(), SqlErrorKind::notRunning);

    engine()->start();
    EXPECT_EQ(engine()->status(), winplat::ServiceStatus::running);
}

// A new catalog is made aside and renamed into place; the file aside is
// made new, so a link planted at the name it once had is neither followed
// nor removed.
TEST_F(EmbeddedService, MakesItsCatalogAsideUnderANewName)
{
    const fs::path folder = winplat::embeddedInstanceFolder("(local)\\ASIDE");
    const fs::path outside = fs::path(sqltest::sqlInstance().scratch()) / "aside-outside";
    fs::create_directories(folder);
    testsupport::writeFile(outside, "outside, not to be touched");
    fs::create_symlink(outside, folder / "master.db.new");
    winplat::createEmbeddedInstance("(local)\\ASIDE", 1000);
    EXPECT_NO_THROW(engine("(local)\\ASIDE")->connect({"", "", true}));
    EXPECT_EQ(testsupport::readFile(outside), "outside, not to be touched");
    EXPECT_TRUE(fs::is_symlink(folder / "master.db.new"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "master.db")));
}

TEST_F(EmbeddedService, AServiceWithoutASoundCatalogCannotStart)
{
    winplat::createEmbeddedInstance("(local)\\BROKEN", 1000);
    const fs::path catalog = winplat::embeddedInstanceFolder("(local)\\BROKEN") / "master.db";
    engine("(local)\\BROKEN")->stop();
    testsupport::writeFile(catalog, std::string(8192, '\x01'));
    EXPECT_EQ(errorOf([&] { engine("(local)\\BROKEN")->start(); }).dmoNumber(), winplat::SQLDMO_E_SERVICESTART);
    fs::remove(catalog);
    EXPECT_EQ(errorOf([&] { engine("(local)\\BROKEN")->start(); }).dmoNumber(), winplat::SQLDMO_E_SERVICESTART);
    EXPECT_EQ(engine("(local)\\BROKEN")->status(), winplat::ServiceStatus::stopped);

    EXPECT_EQ(errorOf([&] { engine("(local)\\NOSUCH")->start(); }).dmoNumber(), winplat::SQLDMO_E_SERVICESTART);
    EXPECT_EQ(errorOf([&] { engine("(local)\\NOSUCH")->connect({"", "", true}); }).kind(),
              SqlErrorKind::serverUnavailable);
    EXPECT_EQ(errorOf([&] { engine("(local)\\..\\x"); }).kind(), SqlErrorKind::invalidArgument);
}

TEST_F(EmbeddedService, AMissingCatalogRefusesConnectionsClearly)
{
    winplat::createEmbeddedInstance("(local)\\NOCAT", 1000);
    fs::remove(winplat::embeddedInstanceFolder("(local)\\NOCAT") / "master.db");
    const SqlError error = errorOf([&] { engine("(local)\\NOCAT")->connect({"", "", true}); });
    EXPECT_EQ(error.kind(), SqlErrorKind::serverUnavailable);
    EXPECT_NE(std::string(error.what()).find("master catalog"), std::string::npos) << error.what();
}

TEST(EmbeddedFiles, ARelativeWinplatRootIsRefused)
{
    sqltest::sqlInstance();
    testsupport::ScopedEnv root("WINPLAT_ROOT", std::string("relative/root"));
    const SqlError error = errorOf([] { winplat::createEmbeddedInstance("(local)\\REL", 1000); });
    EXPECT_EQ(error.kind(), SqlErrorKind::configuration);
    EXPECT_FALSE(fs::exists("relative/root"));
}

TEST(EngineChoice, TheRegistryChoosesTheEngineOfADataSource)
{
    sqltest::sqlInstance();
    using winplat::SqlEngineKind;
    EXPECT_EQ(winplat::configuredSqlEngineKind("PC1\\INST1"), SqlEngineKind::embedded);
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey, KEY_ALL_ACCESS, key), 0);
    key.setString("PC1\\INST1", "SqlServer");
    EXPECT_EQ(winplat::configuredSqlEngineKind("pc1\\inst1"), SqlEngineKind::sqlServer);
    EXPECT_EQ(winplat::configuredSqlEngineKind("(local)"), SqlEngineKind::embedded);
    key.setString("", "sqlserver");
    key.setString("(local)", "embedded");
    EXPECT_EQ(winplat::configuredSqlEngineKind("OTHER"), SqlEngineKind::sqlServer);
    EXPECT_EQ(winplat::configuredSqlEngineKind("(local)"), SqlEngineKind::embedded);
    key.setString("(local)", "oracle");
    EXPECT_EQ(errorOf([] { winplat::configuredSqlEngineKind("(local)"); }).kind(), SqlErrorKind::configuration);
    // Not text: refused, not passed over for the default value.
    key.setDword("(local)", 1);
    EXPECT_EQ(errorOf([] { winplat::configuredSqlEngineKind("(local)"); }).kind(), SqlErrorKind::configuration);
    key.close();
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey), 0);
    RegDeleteKey(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey);
}

#ifdef WINPLAT_SQLSERVER_MODULE
// This program links no part of the SQL Server engine: asking for it loads
// its module from beside libwinplat_sqlserver.so.
TEST(EngineChoice, TheSqlServerEngineIsLoadedWhenADataSourceAsksForIt)
{
    sqltest::sqlInstance();
    const auto engine = winplat::openSqlEngine("dbhost", winplat::SqlEngineKind::sqlServer);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->dataSource(), "dbhost");
    EXPECT_EQ(engine->dialect().databaseVersionQuery(),
              "select chk_value from CVD..checkpoints where chk_id = 'ts_pat' ");
}
#endif

}  // namespace
