// Against a real SQL Server, when the environment names one:
//   WINPLAT_TEST_MSSQL_SERVER    data source ("localhost,1433", "dbhost\INST")
//   WINPLAT_TEST_MSSQL_LOGIN     a SQL login allowed to create, back up,
//   WINPLAT_TEST_MSSQL_PASSWORD  restore and drop databases (sysadmin)
// Without them every test here is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server_address.h"
#include "sql_error_of.h"
#include "winplat/mssql/sqlserver_engine.h"

namespace {

using winplat::SqlError;
using winplat::SqlErrorKind;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

class SqlServerIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        dataSource_ = environment("WINPLAT_TEST_MSSQL_SERVER");
        login_ = environment("WINPLAT_TEST_MSSQL_LOGIN");
        password_ = environment("WINPLAT_TEST_MSSQL_PASSWORD");
        if (dataSource_.empty() || login_.empty()) {
            GTEST_SKIP() << "No SQL Server configured: set WINPLAT_TEST_MSSQL_SERVER, WINPLAT_TEST_MSSQL_LOGIN and "
                            "WINPLAT_TEST_MSSQL_PASSWORD to run the SQL Server engine against one.";
        }
        winplat::mssql::SqlServerEngineSettings settings;
        settings.server = winplat::mssql::freetdsServerName(dataSource_);
        engine_ = std::make_unique<winplat::mssql::SqlServerEngine>(dataSource_, settings);
    }

    std::unique_ptr<winplat::SqlConnection> connect(std::string_view database = {})
    {
        return engine_->connect({login_, password_, false}, database, 15);
    }

    std::string dataSource_;
    std::string login_;
    std::string password_;
    std::unique_ptr<winplat::mssql::SqlServerEngine> engine_;
};

TEST_F(SqlServerIntegration, QueryGivesCellsAsText)
{
    const auto connection = connect();
    EXPECT_EQ(connection->loginName(), login_);
    const winplat::SqlResultSet rows =
        connection->executeWithResults("SELECT 1 AS one, N'Žluťoučký kůň' AS word, NULL AS nothing");
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.columnString(1, 1), "1");
    EXPECT_EQ(rows.columnString(1, 2), "Žluťoučký kůň");
    EXPECT_FALSE(rows.cell(1, 3).has_value());
    EXPECT_EQ(rows.columns()[1], "word");
}

TEST_F(SqlServerIntegration, BatchesGiveMessagesCountsAndErrors)
{
    const auto connection = connect();
    const winplat::SqlBatchOutput output =
        connection->executeBatch("PRINT 'hello'\r\nDECLARE @t TABLE (a int)\r\nINSERT @t VALUES (1), (2)");
    EXPECT_FALSE(output.failed());
    bool sawHello = false;
    bool sawCount = false;
    for (const auto& item : output.items) {
        if (item.message && item.message->text == "hello") sawHello = true;
        if (item.rowsAffected && *item.rowsAffected == 2) sawCount = true;
    }
    EXPECT_TRUE(sawHello);
    EXPECT_TRUE(sawCount);

    const SqlError error = tdstest::sqlErrorOf(
        [&] { connection->executeImmediate("select 1\r\nGO\r\n\r\nselect * from no_such_table_at_all"); });
    EXPECT_EQ(error.kind(), SqlErrorKind::statement);
    EXPECT_EQ(error.message().number, 208);
    EXPECT_EQ(error.message().severity, 16);
    EXPECT_EQ(error.message().line, 2);

    const winplat::SqlBatchOutput failed = connection->executeBatch("select * from no_such_table_at_all");
    ASSERT_TRUE(failed.failed());
    ASSERT_FALSE(failed.items.empty());
    ASSERT_TRUE(failed.items.back().message.has_value());
    EXPECT_EQ(failed.items.back().message->number, 208);
}

TEST_F(SqlServerIntegration, RefusedLoginAndUnknownDatabase)
{
    const SqlError refused = tdstest::sqlErrorOf([&] {
        engine_->connect({login_, "wrong-" + password_, false}, {}, 15);
    });
    EXPECT_EQ(refused.kind(), SqlErrorKind::loginFailed);
    EXPECT_EQ(refused.message().number, 18456);
    EXPECT_EQ(refused.adoNumber(), static_cast<HRESULT>(0x80040E4Du));
    EXPECT_EQ(std::string(refused.what()).find("wrong-" + password_), std::string::npos);

    const SqlError database = tdstest::sqlErrorOf([&] { connect("no_such_database_at_all"); });
    EXPECT_EQ(database.kind(), SqlErrorKind::unknownDatabase);

    const auto connection = connect();
    const SqlError use = tdstest::sqlErrorOf([&] {
        connection->executeImmediate(engine_->dialect().useDatabaseBatch("no_such_database_at_all", "select 1"));
    });
    EXPECT_EQ(use.kind(), SqlErrorKind::unknownDatabase);
}

TEST_F(SqlServerIntegration, RestoresTheLastOfThreeBackupSetsWithProgress)
{
    const std::string suffix = std::to_string(::getpid());
    const std::string source = "winplat_tds_src_" + suffix;
    const std::string target = "winplat_tds_tmp_" + suffix;
    const auto connection = connect();
    const std::string folder =
        connection->executeWithResults("SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultBackupPath'))")
            .columnString(1, 1);
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/") + source + ".bak";
    const auto& dialect = engine_->dialect();

    connection->executeImmediate("CREATE DATABASE [" + source + "]");
    connection->executeImmediate(dialect.useDatabaseBatch(source, "CREATE TABLE t (set_no int)"));
    for (int set = 1; set <= 3; ++set) {
        connection->executeImmediate(dialect.useDatabaseBatch(source, "INSERT t VALUES (" + std::to_string(set) + ")"));
        connection->executeImmediate("BACKUP DATABASE [" + source + "] TO DISK = N'" + file + "'" +
                                     (set == 1 ? " WITH INIT" : ""));
    }

    const winplat::SqlResultSet header = connection->readBackupHeader(file);
    ASSERT_EQ(header.rowCount(), 3);
    const winplat::SqlResultSet files = connection->readFileList(file, 3);
    ASSERT_GE(files.rowCount(), 2);

    winplat::SqlRestoreRequest request;
    request.database = target;
    request.backupFile = file;
    request.fileNumber = header.rowCount();
    request.relocateFiles = {{files.columnString(1, 1), target + ".mdf"}, {files.columnString(2, 1), target + ".ldf"}};
    request.replaceDatabase = true;
    request.percentCompleteNotification = 5;
    std::vector<LONG> progress;
    connection->executeImmediate(dialect.useMasterStatement());
    connection->restoreDatabase(request, [&](LONG percent, const std::string&) { progress.push_back(percent); });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    for (LONG percent : progress) EXPECT_EQ(percent % 5, 0);

    const winplat::SqlResultSet rows = connection->executeWithResults("SELECT COUNT(*) FROM [" + target + "]..t");
    EXPECT_EQ(rows.columnString(1, 1), "3");
    connection->setDboUseOnly(target, true);
    connection->setDboUseOnly(target, false);

    const SqlError notABackup =
        tdstest::sqlErrorOf([&] { connection->readBackupHeader(folder + "/no-such-backup.bak"); });
    EXPECT_EQ(notABackup.kind(), SqlErrorKind::restoreFailed);
    EXPECT_EQ(notABackup.dmoNumber(), static_cast<HRESULT>(0x800400AAu));

    connection->executeImmediate(dialect.dropDatabaseIfExists(target));
    connection->executeImmediate(dialect.dropDatabaseIfExists(source));
    connection->executeImmediate(dialect.dropDatabaseIfExists(source));  // gone already: no error
}

TEST_F(SqlServerIntegration, TrialDatabaseStatementsEndConnectionsAndDrop)
{
    const std::string target = "winplat_tds_drop_" + std::to_string(::getpid());
    const std::string byName = "FROM sys.databases WHERE name = N'" + target + "'";
    const auto& dialect = engine_->dialect();
    const auto connection = connect();
    connection->executeImmediate("CREATE DATABASE " + winplat::bracketIdentifier(target));
    const auto other = connect(target);

    connection->executeImmediate(dialect.dropKillConnectionsBatch(target));
    EXPECT_EQ(connection->executeWithResults("SELECT user_access_desc " + byName).columnString(1, 1), "RESTRICTED_USER");
    bool otherEnded = false;
    try {
        otherEnded = other->executeBatch("SELECT 1").failed();
    } catch (const SqlError&) {
        otherEnded = true;
    }
    EXPECT_TRUE(otherEnded);

    connection->executeImmediate(dialect.dropCleanupStatement(target));
    EXPECT_EQ(connection->executeWithResults("SELECT user_access_desc " + byName).columnString(1, 1), "MULTI_USER");
    connection->executeImmediate(dialect.restoreKillConnectionsBatch(target));
    connection->executeImmediate(dialect.restoreCleanupStatement(target));
    connection->executeImmediate(dialect.dropDatabaseIfExists(target));
    EXPECT_EQ(connection->executeWithResults("SELECT COUNT(*) " + byName).columnString(1, 1), "0");
    // Gone: every statement has nothing to do.
    connection->executeImmediate(dialect.dropKillConnectionsBatch(target));
    connection->executeImmediate(dialect.dropCleanupStatement(target));
    connection->executeImmediate(dialect.dropDatabaseIfExists(target));
}

}  // namespace
