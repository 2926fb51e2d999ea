// The embedded dialect's texts do their work on the embedded engine, and
// outside values reach them only quoted.
#include <gtest/gtest.h>

#include "sqltest/sql_instance.h"

namespace {

TEST(QuotingHelpers, DoubleTheClosingCharacter)
{
    EXPECT_EQ(winplat::bracketIdentifier("a]b[c"), "[a]]b[c]");
    EXPECT_EQ(winplat::quoteLiteral("o'x''"), "'o''x'''''");
    EXPECT_EQ(winplat::escapeLiteral("plain"), "plain");
}

TEST(EmbeddedDialect, QueriesReadTheClientDatabase)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto& dialect = engine->dialect();
    const auto admin = sqltest::sqlInstance().admin();
    EXPECT_EQ(admin->executeWithResults(dialect.databaseVersionQuery()).columnString(1, 1), "7");
    EXPECT_EQ(sqltest::sqlInstance().admin()->executeWithResults(dialect.parameterQuery("63")).columnString(1, 1),
              sqltest::SqlInstanceFixture::goTag);
    // A parameter id that is no number is compared as a value, never run.
    EXPECT_EQ(sqltest::sqlInstance().admin()->executeWithResults(dialect.parameterQuery("63 or 1=1")).rowCount(), 0);
    EXPECT_EQ(sqltest::sqlInstance().admin()->executeWithResults(dialect.useDatabaseBatch("cvd", "select count(*) from parameters"))
                  .columnString(1, 1),
              "4");
}

TEST(EmbeddedDialect, AppVersionInsertKeepsApostrophesAndStaysOneLine)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto& dialect = engine->dialect();
    const std::string statement = dialect.appVersionInsert("it's 2024.1');drop table parameters;--");
    EXPECT_EQ(statement.find('\n'), std::string::npos);
    sqltest::sqlInstance().admin("cvd")->executeImmediate(statement);
    const auto rows = sqltest::sqlInstance().admin("cvd")->executeWithResults("select version, type from appversion");
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.columnString(1, 1), "it's 2024.1');drop table parameters;--");
    EXPECT_EQ(rows.columnString(1, 2), "3");
    sqltest::sqlInstance().admin("cvd")->executeImmediate("delete from appversion");
}

TEST(EmbeddedDialect, AppVersionInsertRunsInsideATransactionBlock)
{
    const auto engine = sqltest::sqlInstance().engine();
    const std::string statement = engine->dialect().appVersionInsert("in a block");
    const auto cvd = sqltest::sqlInstance().admin("cvd");
    cvd->executeImmediate("BEGIN TRANSACTION;\r\n" + statement + "\r\nCOMMIT;\r\n");
    EXPECT_EQ(cvd->executeWithResults("select count(*) from appversion where version = 'in a block'").columnString(1, 1),
              "1");
    cvd->executeImmediate("delete from appversion");
    // Leaving the database would roll the open transaction back unseen.
    EXPECT_THROW(cvd->executeImmediate("BEGIN TRANSACTION; USE master; COMMIT;"), winplat::SqlError);
}

TEST(EmbeddedDialect, ServicePackStatementsGrantAndRevokeOddAccountNames)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto& dialect = engine->dialect();
    const auto admin = sqltest::sqlInstance().admin();
    const std::string account = "PC1\\o'brien]x";
    admin->executeImmediate(dialect.grantLogin(account));
    admin->executeImmediate(dialect.addSysadmin(account));
    admin->executeImmediate(dialect.grantLogin("NT AUTHORITY\\SYSTEM"));
    admin->executeImmediate(dialect.addSysadmin("NT AUTHORITY\\SYSTEM"));
    admin->executeImmediate(dialect.revokeLogin(account));
    admin->executeImmediate(dialect.revokeLogin("NT AUTHORITY\\SYSTEM"));
    EXPECT_THROW(admin->executeImmediate(dialect.addSysadmin(account)), winplat::SqlError);
    EXPECT_NO_THROW(admin->executeImmediate(dialect.saveLoginType(3)));
}

// The service-pack path reads an account's rights before it grants, so that
// it can take back exactly what it added.
TEST(EmbeddedDialect, ServerRightsFollowGrantsRolesAndRevokes)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto& dialect = engine->dialect();
    const auto admin = sqltest::sqlInstance().admin();
    const std::string account = "PC1\\o'neil]y";
    struct Step {
        std::string statement;
        const char* rights;
    };
    const Step steps[] = {
        {dialect.revokeLogin(account), "0"},  {dialect.grantLogin(account), "1"},
        {dialect.addSysadmin(account), "2"},  {dialect.dropSysadmin(account), "1"},
        {dialect.addSysadmin(account), "2"},  {dialect.revokeLogin(account), "0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.statement);
        admin->executeImmediate(step.statement);
        EXPECT_EQ(admin->executeWithResults(dialect.serverRightsQuery(account)).columnString(1, 1), step.rights);
    }
    EXPECT_THROW(admin->executeImmediate(dialect.dropSysadmin(account)), winplat::SqlError);  // no such login

    // A login outside sysadmin sees its own rights, and nothing of another's.
    const auto plain = engine->connect({sqltest::SqlInstanceFixture::plainLogin,
                                        sqltest::SqlInstanceFixture::plainPassword});
    EXPECT_EQ(plain->executeWithResults(dialect.serverRightsQuery(sqltest::SqlInstanceFixture::plainLogin))
                  .columnString(1, 1),
              "1");
    EXPECT_EQ(plain->executeWithResults(dialect.serverRightsQuery(sqltest::SqlInstanceFixture::adminLogin))
                  .columnString(1, 1),
              "0");
    EXPECT_EQ(plain->executeWithResults("SELECT IS_SRVROLEMEMBER('sysadmin')").columnString(1, 1), "0");
    EXPECT_THROW(plain->executeImmediate(dialect.dropSysadmin(sqltest::SqlInstanceFixture::adminLogin)),
                 winplat::SqlError);
    EXPECT_EQ(admin->executeWithResults(dialect.serverRightsQuery(sqltest::SqlInstanceFixture::adminLogin))
                  .columnString(1, 1),
              "2");
}

TEST(EmbeddedDialect, DropAndCleanupStatementsRunWhetherTheDatabaseExistsOrNot)
{
    const auto engine = sqltest::sqlInstance().engine();
    const auto& dialect = engine->dialect();
    const auto admin = sqltest::sqlInstance().admin();
    admin->executeImmediate("CREATE DATABASE dbopt");
    for (const char* name : {"dbopt", "o'x]missing"}) {
        EXPECT_TRUE(dialect.restoreKillConnectionsBatch(name).empty());
        admin->executeImmediate(dialect.useMasterStatement());
        admin->executeImmediate(dialect.dropKillConnectionsBatch(name));
        admin->executeImmediate(dialect.restoreCleanupStatement(name));
        admin->executeImmediate(dialect.dropCleanupStatement(name));
        admin->executeImmediate(dialect.dropDatabaseIfExists(name));
    }
    EXPECT_THROW(sqltest::sqlInstance().admin("dbopt"), winplat::SqlError);
}

}  // namespace
