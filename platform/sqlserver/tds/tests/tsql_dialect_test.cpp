// The T-SQL the patch program sends, text for text, with its quoting.
#include "winplat/mssql/tsql_dialect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using winplat::mssql::TsqlDialect;

struct TextCase {
    const char* name;
    std::function<std::string(const TsqlDialect&)> make;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TsqlTexts : public testing::TestWithParam<TextCase> {};

TEST_P(TsqlTexts, AreExact)
{
    const TsqlDialect dialect;
    EXPECT_EQ(GetParam().make(dialect), GetParam().expected);
}

// Both batches end the other connections to the scratch database: the
// ordinary ones by RESTRICTED_USER ("dbo use only") with their work rolled
// back, the remaining ones by KILL, where a session that ended on its own
// in the meantime (6106) is no failure.
const std::string kEndConnections =
    "IF EXISTS (SELECT * FROM sys.databases WHERE name = N'_tmp' AND state = 0)\r\n"
    " ALTER DATABASE [_tmp] SET RESTRICTED_USER WITH ROLLBACK IMMEDIATE\r\n"
    "DECLARE @SPID3 int\r\n"
    "DECLARE @strExec nvarchar(40)\r\n"
    "DECLARE DBCOnn_cursor CURSOR LOCAL FAST_FORWARD FOR SELECT session_id FROM sys.dm_exec_sessions WHERE "
    "database_id = DB_ID(N'_tmp') AND session_id <> @@SPID AND is_user_process = 1 ORDER BY session_id\r\n"
    "OPEN DBCOnn_cursor\r\n"
    "FETCH NEXT FROM DBCOnn_cursor INTO @SPID3\r\n"
    "WHILE @@FETCH_STATUS = 0\r\n"
    "BEGIN\r\n"
    " SET @strExec = N'KILL ' + CONVERT(nvarchar(11), @SPID3)\r\n"
    " BEGIN TRY\r\n"
    "  EXEC (@strExec)\r\n"
    " END TRY\r\n"
    " BEGIN CATCH\r\n"
    "  IF ERROR_NUMBER() <> 6106 THROW;\r\n"
    " END CATCH\r\n"
    " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3\r\n"
    "END\r\n"
    "CLOSE DBCOnn_cursor\r\n"
    "DEALLOCATE DBCOnn_cursor";

INSTANTIATE_TEST_SUITE_P(
    Program, TsqlTexts,
    testing::Values(
        TextCase{"VersionQuery", [](const TsqlDialect& d) { return d.databaseVersionQuery(); },
                 "select chk_value from CVD..checkpoints where chk_id = 'ts_pat' "},
        TextCase{"ParameterQuery", [](const TsqlDialect& d) { return d.parameterQuery("63"); },
                 "SELECT par_value FROM CVD..parameters WHERE param_id = 63"},
        TextCase{"UseBatch", [](const TsqlDialect& d) { return d.useDatabaseBatch("CVD", "select 1\r\n"); },
                 "USE [CVD]\r\nGO\r\nselect 1\r\n"},
        TextCase{"UseBatchScratchDatabase", [](const TsqlDialect& d) { return d.useDatabaseBatch("_tmp", "x"); },
                 "USE [_tmp]\r\nGO\r\nx"},
        TextCase{"UseMaster", [](const TsqlDialect& d) { return d.useMasterStatement(); }, "use master"},
        TextCase{"RestoreKillBatch", [](const TsqlDialect& d) { return d.restoreKillConnectionsBatch("_tmp"); },
                 kEndConnections},
        TextCase{"DropKillBatch", [](const TsqlDialect& d) { return d.dropKillConnectionsBatch("_tmp"); },
                 kEndConnections},
        TextCase{"DropIfExists", [](const TsqlDialect& d) { return d.dropDatabaseIfExists("_tmp"); },
                 "DROP DATABASE IF EXISTS [_tmp]"},
        TextCase{"RestoreCleanup", [](const TsqlDialect& d) { return d.restoreCleanupStatement("_tmp"); },
                 "IF EXISTS (SELECT * FROM sys.databases WHERE name = N'_tmp' AND state = 0) "
                 "ALTER DATABASE [_tmp] SET MULTI_USER"},
        TextCase{"DropCleanup", [](const TsqlDialect& d) { return d.dropCleanupStatement("_tmp"); },
                 "IF EXISTS (SELECT * FROM sys.databases WHERE name = N'_tmp' AND state = 0)\r\n"
                 " ALTER DATABASE [_tmp] SET MULTI_USER"},
        TextCase{"GrantAccount", [](const TsqlDialect& d) { return d.grantLogin("PC1\\admin"); },
                 "IF NOT EXISTS (SELECT * FROM sys.server_principals WHERE name = N'PC1\\admin') "
                 "CREATE LOGIN [PC1\\admin] FROM WINDOWS"},
        TextCase{"GrantSystem", [](const TsqlDialect& d) { return d.grantLogin("NT AUTHORITY\\SYSTEM"); },
                 "IF NOT EXISTS (SELECT * FROM sys.server_principals WHERE name = N'NT AUTHORITY\\SYSTEM') "
                 "CREATE LOGIN [NT AUTHORITY\\SYSTEM] FROM WINDOWS"},
        TextCase{"SysadminAccount", [](const TsqlDialect& d) { return d.addSysadmin("PC1\\admin"); },
                 "ALTER SERVER ROLE [sysadmin] ADD MEMBER [PC1\\admin]"},
        TextCase{"SysadminSystem", [](const TsqlDialect& d) { return d.addSysadmin("NT AUTHORITY\\SYSTEM"); },
                 "ALTER SERVER ROLE [sysadmin] ADD MEMBER [NT AUTHORITY\\SYSTEM]"},
        TextCase{"RevokeAccount", [](const TsqlDialect& d) { return d.revokeLogin("PC1\\admin"); },
                 "DROP LOGIN [PC1\\admin]"},
        TextCase{"RevokeSystem", [](const TsqlDialect& d) { return d.revokeLogin("NT AUTHORITY\\SYSTEM"); },
                 "DROP LOGIN [NT AUTHORITY\\SYSTEM]"},
        TextCase{"DropSysadminAccount", [](const TsqlDialect& d) { return d.dropSysadmin("PC1\\admin"); },
                 "ALTER SERVER ROLE [sysadmin] DROP MEMBER [PC1\\admin]"},
        TextCase{"ServerRightsAccount", [](const TsqlDialect& d) { return d.serverRightsQuery("PC1\\admin"); },
                 "SELECT CASE WHEN IS_SRVROLEMEMBER('sysadmin', N'PC1\\admin') = 1 THEN 2 WHEN "
                 "SUSER_ID(N'PC1\\admin') IS NOT NULL THEN 1 ELSE 0 END"},
        TextCase{"SaveLoginType", [](const TsqlDialect& d) { return d.saveLoginType(2); }, "exec sp_login_save_type 2"},
        TextCase{"AppVersion", [](const TsqlDialect& d) { return d.appVersionInsert("2024.1 build"); },
                 "insert into appversion(version,type) values(N'2024.1 build',3)"},
        TextCase{"AppVersionCzech", [](const TsqlDialect& d) { return d.appVersionInsert("oprava účtů"); },
                 "insert into appversion(version,type) values(N'oprava účtů',3)"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Names and values from outside stay one name or one value.
INSTANTIATE_TEST_SUITE_P(
    Quoting, TsqlTexts,
    testing::Values(
        TextCase{"BracketAndApostropheInGrant", [](const TsqlDialect& d) { return d.grantLogin("PC1\\o'a]b"); },
                 "IF NOT EXISTS (SELECT * FROM sys.server_principals WHERE name = N'PC1\\o''a]b') "
                 "CREATE LOGIN [PC1\\o'a]]b] FROM WINDOWS"},
        TextCase{"BracketDoubledInRole", [](const TsqlDialect& d) { return d.addSysadmin("PC1\\x] DROP LOGIN [sa"); },
                 "ALTER SERVER ROLE [sysadmin] ADD MEMBER [PC1\\x]] DROP LOGIN [sa]"},
        TextCase{"BracketDoubledInRevoke", [](const TsqlDialect& d) { return d.revokeLogin("PC1\\a]b"); },
                 "DROP LOGIN [PC1\\a]]b]"},
        TextCase{"BracketDoubledInDropRole", [](const TsqlDialect& d) { return d.dropSysadmin("PC1\\a]b"); },
                 "ALTER SERVER ROLE [sysadmin] DROP MEMBER [PC1\\a]]b]"},
        TextCase{"ApostropheDoubledInRightsQuery",
                 [](const TsqlDialect& d) { return d.serverRightsQuery("PC1\\o'neil"); },
                 "SELECT CASE WHEN IS_SRVROLEMEMBER('sysadmin', N'PC1\\o''neil') = 1 THEN 2 WHEN "
                 "SUSER_ID(N'PC1\\o''neil') IS NOT NULL THEN 1 ELSE 0 END"},
        TextCase{"VersionApostrophesDoubled",
                 [](const TsqlDialect& d) { return d.appVersionInsert("x'),('y',3);drop table t--"); },
                 "insert into appversion(version,type) values(N'x''),(''y'',3);drop table t--',3)"},
        TextCase{"CatalogInDropIfExists", [](const TsqlDialect& d) { return d.dropDatabaseIfExists("a'b]c"); },
                 "DROP DATABASE IF EXISTS [a'b]]c]"},
        TextCase{"CatalogInRestoreCleanup", [](const TsqlDialect& d) { return d.restoreCleanupStatement("o'k]"); },
                 "IF EXISTS (SELECT * FROM sys.databases WHERE name = N'o''k]' AND state = 0) "
                 "ALTER DATABASE [o'k]]] SET MULTI_USER"},
        TextCase{"UseBracketsNameThatIsNotPlain",
                 [](const TsqlDialect& d) { return d.useDatabaseBatch("cvd; drop database cvd", ""); },
                 "USE [cvd; drop database cvd]\r\nGO\r\n"},
        TextCase{"UseBracketsDigitFirst", [](const TsqlDialect& d) { return d.useDatabaseBatch("1db", ""); },
                 "USE [1db]\r\nGO\r\n"},
        TextCase{"UseBracketsReservedWord", [](const TsqlDialect& d) { return d.useDatabaseBatch("select", ""); },
                 "USE [select]\r\nGO\r\n"},
        TextCase{"UseDoublesClosingBracket", [](const TsqlDialect& d) { return d.useDatabaseBatch("a]b", ""); },
                 "USE [a]]b]\r\nGO\r\n"},
        TextCase{"ParameterIdThatIsNoNumber", [](const TsqlDialect& d) { return d.parameterQuery("63 or 1=1"); },
                 "SELECT par_value FROM CVD..parameters WHERE param_id = N'63 or 1=1'"},
        TextCase{"NegativeLoginType", [](const TsqlDialect& d) { return d.saveLoginType(-1); },
                 "exec sp_login_save_type -1"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TsqlDialect, KillBatchCatalogIsQuoted)
{
    const TsqlDialect dialect;
    for (const std::string& batch :
         {dialect.restoreKillConnectionsBatch("o'k]"), dialect.dropKillConnectionsBatch("o'k]")}) {
        EXPECT_NE(batch.find("WHERE name = N'o''k]' AND state = 0)\r\n"), std::string::npos) << batch;
        EXPECT_NE(batch.find(" ALTER DATABASE [o'k]]] SET RESTRICTED_USER WITH ROLLBACK IMMEDIATE\r\n"),
                  std::string::npos)
            << batch;
        EXPECT_NE(batch.find("database_id = DB_ID(N'o''k]') AND"), std::string::npos) << batch;
    }
}

}  // namespace
