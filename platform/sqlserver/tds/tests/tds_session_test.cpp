// The engine's connections through the real FreeTDS library against a
// stand-in server: login outcomes, what a batch gives back in order, the
// errors it reports, and a restore's progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "fake_tds_server.h"
#include "sql_error_of.h"
#include "winplat/mssql/sqlserver_engine.h"

namespace {

using tdsfake::Bytes;
using winplat::SqlError;
using winplat::SqlErrorKind;

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// What the stand-in's @@TRANCOUNT says next.
std::atomic<int> gOpenTransactions{0};

Bytes answer(const std::string& batch)
{
    if (batch.find("@@TRANCOUNT") != std::string::npos) {
        const std::string open = std::to_string(gOpenTransactions.exchange(0));
        return join({tdsfake::resultSet({{"open", true}}, {{open.c_str()}}), tdsfake::done(false, 1)});
    }
    if (batch == "select cells") {
        return join({tdsfake::info(0, 0, 1, 1, "hello"),
                     tdsfake::resultSet({{"one", true}, {"word", false}}, {{"1", "Žluťoučký kůň"}, {nullptr, nullptr}}),
                     tdsfake::done(true, 2), tdsfake::error(208, 16, 1, 3, "Invalid object name 'x'."),
                     tdsfake::done(false, -1, true)});
    }
    if (batch.find("InstanceDefaultDataPath") != std::string::npos) {
        return join({tdsfake::resultSet({{"path", false}}, {{"/var/opt/mssql/data/"}}), tdsfake::done(false, 1)});
    }
    if (batch.starts_with("RESTORE DATABASE")) {
        return join({tdsfake::info(3211, 10, 1, 0, "6 percent processed."),
                     tdsfake::info(3211, 10, 1, 0, "12 percent processed."),
                     tdsfake::info(3211, 10, 1, 0, "13 percent processed."),
                     tdsfake::info(3211, 10, 1, 0, "98 percent processed."),
                     tdsfake::info(3014, 10, 1, 0, "RESTORE DATABASE successfully processed 300 pages."),
                     tdsfake::done(false)});
    }
    if (batch.starts_with("RESTORE HEADERONLY")) {
        return join({tdsfake::error(3201, 16, 2, 1, "Cannot open backup device '/x.bak'."),
                     tdsfake::error(3013, 16, 1, 1, "RESTORE HEADERONLY is terminating abnormally."),
                     tdsfake::done(false, -1, true)});
    }
    if (batch == "select two sets") {
        return join({tdsfake::resultSet({{"first", false}}, {{"one"}}), tdsfake::done(true, 1),
                     tdsfake::resultSet({{"second", false}}, {{"two"}, {"three"}}), tdsfake::done(false, 2)});
    }
    if (batch.find("sp_dboption") != std::string::npos) {
        // Gone since SQL Server 2012, as on every release that runs on Linux.
        return join({tdsfake::error(2812, 16, 62, 1, "Could not find stored procedure 'sp_dboption'."),
                     tdsfake::done(false, -1, true)});
    }
    if (batch == "garbage") {
        // A result set header that promises more than follows, then noise.
        Bytes noise{0x81, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0xE7, 0xFF, 0xFF};
        for (int i = 0; i < 300; ++i) noise.push_back(static_cast<std::uint8_t>((i * 151 + 7) & 0xFF));
        return noise;
    }
    return tdsfake::done(false);
}

class TdsSessionTest : public testing::Test {
protected:
    TdsSessionTest() : server_(answer), engine_("(local)", settings()) {}

    winplat::mssql::SqlServerEngineSettings settings() const
    {
        winplat::mssql::SqlServerEngineSettings result;
        result.server = server_.server();
        result.queryTimeoutSeconds = 1;
        return result;
    }

    std::unique_ptr<winplat::SqlConnection> connect(const std::string& login = "tester", std::string_view db = "CVD")
    {
        return engine_.connect({login, "Secret-Pass-42", false}, db, 5);
    }

    tdsfake::FakeTdsServer server_;
    winplat::mssql::SqlServerEngine engine_;
};

TEST_F(TdsSessionTest, BatchGivesItsItemsInOrderAndItsFirstError)
{
    const auto connection = connect();
    EXPECT_EQ(connection->loginName(), "tester");
    EXPECT_EQ(connection->currentDatabase(), "CVD");

    const winplat::SqlBatchOutput output = connection->executeBatch("select cells");
    ASSERT_EQ(output.items.size(), 4u);
    ASSERT_TRUE(output.items[0].message.has_value());
    EXPECT_EQ(output.items[0].message->text, "hello");
    EXPECT_EQ(output.items[0].message->severity, 0);
    ASSERT_TRUE(output.items[1].rows.has_value());
    const winplat::SqlResultSet& rows = *output.items[1].rows;
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.columns(), (std::vector<std::string>{"one", "word"}));
    EXPECT_EQ(rows.columnString(1, 1), "1");
    EXPECT_EQ(rows.columnString(1, 2), "Žluťoučký kůň");
    EXPECT_FALSE(rows.cell(2, 1).has_value());
    EXPECT_FALSE(rows.cell(2, 2).has_value());
    ASSERT_TRUE(output.items[2].rowsAffected.has_value());
    EXPECT_EQ(*output.items[2].rowsAffected, 2);
    ASSERT_TRUE(output.items[3].message.has_value());
    EXPECT_EQ(output.items[3].message->number, 208);

    ASSERT_TRUE(output.failed());
    const winplat::SqlMessage& failure = output.error->message();
    EXPECT_EQ(output.error->kind(), SqlErrorKind::statement);
    EXPECT_EQ(failure.number, 208);
    EXPECT_EQ(failure.severity, 16);
    EXPECT_EQ(failure.state, 1);
    EXPECT_EQ(failure.line, 3);
    EXPECT_EQ(failure.text, "Invalid object name 'x'.");

    EXPECT_EQ(tdstest::sqlErrorOf([&] { connection->executeImmediate("select cells"); }).message().number, 208);
    EXPECT_FALSE(connection->executeBatch("anything else").failed());
}

TEST_F(TdsSessionTest, QueryGivesItsFirstResultSetAndKeepsTheOthers)
{
    const auto connection = connect();
    EXPECT_EQ(connection->executeWithResults("select two sets").columnString(1, 1), "one");
    const std::vector<winplat::SqlResultSet> sets = connection->executeWithResultSets("select two sets");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].columns(), std::vector<std::string>{"second"});
    EXPECT_EQ(sets[1].rowCount(), 2);
    EXPECT_TRUE(connection->executeWithResultSets("anything else").empty());
}

// The statements of the trial database's restore and drop, and of their
// clean-ups, run on a server that has no sp_dboption; the server gets them
// as the dialect wrote them.
TEST_F(TdsSessionTest, TrialDatabaseStatementsRunOnCurrentServer)
{
    const auto connection = connect();
    const winplat::SqlDialect& dialect = engine_.dialect();
    const std::vector<std::string> statements = {
        dialect.useMasterStatement(),
        dialect.restoreKillConnectionsBatch("_tmp"),
        dialect.dropDatabaseIfExists("_tmp"),
        dialect.restoreCleanupStatement("_tmp"),
        dialect.dropKillConnectionsBatch("_tmp"),
        dialect.dropCleanupStatement("_tmp"),
    };
    for (const std::string& statement : statements) {
        EXPECT_NO_THROW(connection->executeImmediate(statement)) << statement;
    }
    std::vector<std::string> received = server_.batches();
    const auto firstOfOurs = std::find(received.begin(), received.end(), statements.front());
    ASSERT_NE(firstOfOurs, received.end());
    EXPECT_EQ(std::vector<std::string>(firstOfOurs, received.end()), statements);
}

// UTF-8 text goes out character by character (the stand-in keeps the low
// byte of each UTF-16 unit); text that is not UTF-8 never leaves.
TEST_F(TdsSessionTest, SendsUtf8TextAsWrittenAndRefusesTextThatIsNot)
{
    const auto connection = connect();
    EXPECT_FALSE(connection->executeBatch("select N'Žluťoučký kůň'").failed());
    ASSERT_FALSE(server_.batches().empty());
    EXPECT_EQ(server_.batches().back(), "select N'}lueou\rk\xFD koH'");
    const std::size_t sent = server_.batches().size();

    const winplat::SqlBatchOutput refused = connection->executeBatch("select 1\nselect N'\x8Elu\x9Dou\xE8k\xFD'");
    ASSERT_TRUE(refused.failed());
    EXPECT_EQ(refused.error->message().number, 102);
    EXPECT_EQ(refused.error->message().line, 2);
    ASSERT_EQ(refused.items.size(), 1u);
    EXPECT_EQ(server_.batches().size(), sent);
}

// FreeTDS takes a batch as a C string: a NUL would cut the rest of it off
// unseen. osql and ADO (executeBatch, executeWithResultSets) and SQL-DMO
// (executeImmediate) get the refusal before anything is sent, and so do the
// engine's own statements.
TEST_F(TdsSessionTest, ABatchWithANulIsNeverSent)
{
    using namespace std::string_literals;
    const auto connection = connect();
    const std::size_t sent = server_.batches().size();
    const std::string batch = "UPDATE accounts SET balance = 0\r\n\0 WHERE id = 5"s;
    const winplat::SqlBatchOutput refused = connection->executeBatch(batch);
    ASSERT_TRUE(refused.failed());
    EXPECT_EQ(refused.error->kind(), SqlErrorKind::statement);
    EXPECT_EQ(refused.error->message().number, 102);
    EXPECT_EQ(refused.error->message().line, 2);
    EXPECT_NE(refused.error->message().text.find("NUL"), std::string::npos);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { connection->executeImmediate("select 1\ngo\n" + batch); }).message().number,
              102);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { connection->executeWithResultSets(batch); }).message().number, 102);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { connection->setDboUseOnly("cvd\0x"s, true); }).message().number, 102);
    const std::vector<std::string> batches = server_.batches();
    EXPECT_EQ(std::vector<std::string>(batches.begin() + static_cast<std::ptrdiff_t>(sent), batches.end()),
              std::vector<std::string>{"select 1\n"});
}

// A lone CR outside quotes goes to the server as CR LF, so that a "--"
// comment ends with its line; inside quotes it is text and goes as it is.
TEST_F(TdsSessionTest, ALoneCrGoesAsCrLfOutsideQuotes)
{
    const auto connection = connect();
    EXPECT_FALSE(connection->executeBatch("select 1 -- one\rselect 'a\rb', [c\rd] /* e\rf */\r").failed());
    EXPECT_EQ(server_.batches().back(), "select 1 -- one\r\nselect 'a\rb', [c\rd] /* e\r\nf */\r\n");
}

// A transaction left open is rolled back in the same batch that counts it.
TEST_F(TdsSessionTest, AnOpenTransactionIsRolledBack)
{
    const auto connection = connect();
    gOpenTransactions = 2;
    EXPECT_TRUE(connection->rollBackOpenTransaction());
    EXPECT_NE(server_.batches().back().find("IF @open > 0 ROLLBACK TRANSACTION"), std::string::npos);
    EXPECT_FALSE(connection->rollBackOpenTransaction());
}

TEST_F(TdsSessionTest, RefusedLoginAndUnknownDatabase)
{
    const SqlError refused = tdstest::sqlErrorOf([&] { connect("refused"); });
    EXPECT_EQ(refused.kind(), SqlErrorKind::loginFailed);
    EXPECT_EQ(refused.message().number, 18456);
    EXPECT_EQ(refused.dmoNumber(), static_cast<HRESULT>(0x80045510u));
    EXPECT_EQ(refused.adoNumber(), static_cast<HRESULT>(0x80040E4Du));
    EXPECT_EQ(std::string(refused.what()).find("Secret-Pass-42"), std::string::npos);

    const SqlError database = tdstest::sqlErrorOf([&] { connect("tester", "nodb"); });
    EXPECT_EQ(database.kind(), SqlErrorKind::unknownDatabase);
    EXPECT_EQ(database.message().number, 4060);
}

TEST_F(TdsSessionTest, RestoreReportsProgressInStepsEndingWithHundred)
{
    const auto connection = connect();
    winplat::SqlRestoreRequest request;
    request.database = "_tmp";
    request.backupFile = "/srv/client/backup.bak";
    request.fileNumber = 3;
    request.relocateFiles = {{"cvd_Data", "_tmp.mdf"}, {"cvd_Log", "_tmp.ldf"}};
    request.replaceDatabase = true;
    request.percentCompleteNotification = 5;
    std::vector<LONG> progress;
    connection->restoreDatabase(request, [&](LONG percent, const std::string&) { progress.push_back(percent); });
    EXPECT_EQ(progress, (std::vector<LONG>{5, 10, 95, 100}));

    const std::vector<std::string> batches = server_.batches();
    EXPECT_NE(std::find(batches.begin(), batches.end(),
                        "RESTORE DATABASE [_tmp] FROM DISK = N'/srv/client/backup.bak' WITH FILE = 3, MOVE N'cvd_Data' "
                        "TO N'/var/opt/mssql/data/_tmp.mdf', MOVE N'cvd_Log' TO N'/var/opt/mssql/data/_tmp.ldf', "
                        "REPLACE, STATS = 5"),
              batches.end());
}

TEST_F(TdsSessionTest, BackupThatCannotBeReadIsAFailedRestore)
{
    const auto connection = connect();
    const SqlError error = tdstest::sqlErrorOf([&] { connection->readBackupHeader("/x.bak"); });
    EXPECT_EQ(error.kind(), SqlErrorKind::restoreFailed);
    EXPECT_EQ(error.message().number, 3201);
    EXPECT_EQ(error.dmoNumber(), static_cast<HRESULT>(0x800400AAu));
}

TEST_F(TdsSessionTest, GarbageAnswerIsAFailureNotACrash)
{
    const auto connection = connect();
    try {
        const winplat::SqlBatchOutput output = connection->executeBatch("garbage");
        EXPECT_TRUE(output.failed());
    } catch (const SqlError& error) {
        EXPECT_EQ(error.kind(), SqlErrorKind::serverUnavailable);
    }
}

TEST_F(TdsSessionTest, ClosedConnectionThrowsServerUnavailable)
{
    const auto connection = connect();
    connection->close();
    EXPECT_EQ(tdstest::sqlErrorOf([&] { connection->executeBatch("select 1"); }).kind(),
              SqlErrorKind::serverUnavailable);
}

}  // namespace
