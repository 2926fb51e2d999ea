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

// The cursor loop that ends every session found, in both batches.
const std::string kKillLoop =
    "OPEN DBCOnn_cursor \r\n"
    "IF @@FETCH_STATUS = 0\r\n"
    " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3\r\n"
    "WHILE @@FETCH_STATUS = 0\r\n"
    "BEGIN  \r\n"
    " SET @strExec='kill ' + CONVERT(varchar,@SPID3)\r\n"
    " exec (@strExec)\r\n"
    " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3\r\n"
    "END\r\n"
    "CLOSE DBCOnn_cursor\r\n"
    "DEALLOCATE DBCOnn_cursor";

const std::string kRestoreKill =
    "      DECLARE @Err int\r\n"
    "DECLARE @SPID3 smallint\r\n"
    " DECLARE @dbid int\r\n"
    " SET @dbid  = db_id('_tmp')\r\n"
    "DECLARE @strExec varchar(20)\r\n"
    "DECLARE DBCOnn_cursor cursor for select spid from master..sysprocesses as t2 where @dbid = dbid order by spid "
    "--for read\r\n" +
    kKillLoop;

const std::string kDropKill =
    "      DECLARE @Err int\r\n"
    "DECLARE @SPID3 smallint\r\n"
    "DECLARE @strExec varchar(20)\r\n"
    "DECLARE DBCOnn_cursor cursor for select spid from master..sysprocesses as t2 where lower(db_name(dbid)) = "
    "lower('_tmp') order by spid --for read\r\n" +
    kKillLoop +
    "\r\n"
    "if exists(select * from master..sysdatabases where lower(name) = lower('_tmp')) \r\n"
    " exec sp_dboption '_tmp','dbo use only','ON' ";

INSTANTIATE_TEST_SUITE_P(
    Program, TsqlTexts,
    testing::Values(
        TextCase{"VersionQuery", [](const TsqlDialect& d) { return d.databaseVersionQuery(); },
                 "select chk_value from cvd..checkpoints where chk_id = 'ts_pat' "},
        TextCase{"ParameterQuery", [](const TsqlDialect& d) { return d.parameterQuery("63"); },
                 "SELECT par_value FROM cvd..parameters WHERE param_id = 63"},
        TextCase{"UseBatch", [](const TsqlDialect& d) { return d.useDatabaseBatch("CVD", "select 1\r\n"); },
                 "USE CVD\r\nGO\r\nselect 1\r\n"},
        TextCase{"UseBatchScratchDatabase", [](const TsqlDialect& d) { return d.useDatabaseBatch("_tmp", "x"); },
                 "USE _tmp\r\nGO\r\nx"},
        TextCase{"UseMaster", [](const TsqlDialect& d) { return d.useMasterStatement(); }, "use master"},
        TextCase{"RestoreKillBatch", [](const TsqlDialect& d) { return d.restoreKillConnectionsBatch("_tmp"); },
                 kRestoreKill},
        TextCase{"DropKillBatch", [](const TsqlDialect& d) { return d.dropKillConnectionsBatch("_tmp"); }, kDropKill},
        TextCase{"DropIfExists", [](const TsqlDialect& d) { return d.dropDatabaseIfExists("_tmp"); },
                 "if exists(select * from master..sysdatabases where lower(name) = lower('_tmp')) \r\n"
                 " DROP database [_tmp]"},
        TextCase{"RestoreCleanup", [](const TsqlDialect& d) { return d.restoreCleanupStatement("_tmp"); },
                 "if exists(select * from master..sysdatabases where lower(name) = lower('_tmp'))  "
                 "exec sp_dboption '_tmp','dbo use only','OFF' "},
        TextCase{"DropCleanup", [](const TsqlDialect& d) { return d.dropCleanupStatement("_tmp"); },
                 "if exists(select * from master..sysdatabases where lower(name) = lower('_tmp')) \r\n"
                 " exec sp_dboption '_tmp','dbo use only','OFF' "},
        TextCase{"GrantAccount", [](const TsqlDialect& d) { return d.grantLogin("PC1\\admin"); },
                 "sp_grantlogin [PC1\\admin]"},
        TextCase{"GrantSystem", [](const TsqlDialect& d) { return d.grantLogin("NT AUTHORITY\\SYSTEM"); },
                 "sp_grantlogin [NT AUTHORITY\\SYSTEM]"},
        TextCase{"SysadminAccount", [](const TsqlDialect& d) { return d.addSysadmin("PC1\\admin"); },
                 "sp_addsrvrolemember 'PC1\\admin', sysadmin"},
        TextCase{"SysadminSystem", [](const TsqlDialect& d) { return d.addSysadmin("NT AUTHORITY\\SYSTEM"); },
                 "sp_addsrvrolemember 'NT AUTHORITY\\SYSTEM', sysadmin"},
        TextCase{"RevokeAccount", [](const TsqlDialect& d) { return d.revokeLogin("PC1\\admin"); },
                 "sp_revokelogin 'PC1\\admin'"},
        TextCase{"RevokeSystem", [](const TsqlDialect& d) { return d.revokeLogin("NT AUTHORITY\\SYSTEM"); },
                 "sp_revokelogin 'NT AUTHORITY\\SYSTEM'"},
        TextCase{"SaveLoginType", [](const TsqlDialect& d) { return d.saveLoginType(2); }, "exec sp_login_save_type 2"},
        TextCase{"AppVersion", [](const TsqlDialect& d) { return d.appVersionInsert("2024.1 build"); },
                 "insert into appversion(version,type) values('2024.1 build',3)"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Names and values from outside stay one name or one value.
INSTANTIATE_TEST_SUITE_P(
    Quoting, TsqlTexts,
    testing::Values(
        TextCase{"BracketDoubledInGrant", [](const TsqlDialect& d) { return d.grantLogin("PC1\\a]b"); },
                 "sp_grantlogin [PC1\\a]]b]"},
        TextCase{"ApostropheDoubledInRole", [](const TsqlDialect& d) { return d.addSysadmin("PC1\\o'neil"); },
                 "sp_addsrvrolemember 'PC1\\o''neil', sysadmin"},
        TextCase{"ApostropheDoubledInRevoke", [](const TsqlDialect& d) { return d.revokeLogin("PC1\\o'neil"); },
                 "sp_revokelogin 'PC1\\o''neil'"},
        TextCase{"VersionApostrophesDoubled",
                 [](const TsqlDialect& d) { return d.appVersionInsert("x'),('y',3);drop table t--"); },
                 "insert into appversion(version,type) values('x''),(''y'',3);drop table t--',3)"},
        TextCase{"CatalogInDropIfExists", [](const TsqlDialect& d) { return d.dropDatabaseIfExists("a'b]c"); },
                 "if exists(select * from master..sysdatabases where lower(name) = lower('a''b]c')) \r\n"
                 " DROP database [a'b]]c]"},
        TextCase{"CatalogInRestoreCleanup", [](const TsqlDialect& d) { return d.restoreCleanupStatement("o'k"); },
                 "if exists(select * from master..sysdatabases where lower(name) = lower('o''k'))  "
                 "exec sp_dboption 'o''k','dbo use only','OFF' "},
        TextCase{"UseBracketsNameThatIsNotPlain",
                 [](const TsqlDialect& d) { return d.useDatabaseBatch("cvd; drop database cvd", ""); },
                 "USE [cvd; drop database cvd]\r\nGO\r\n"},
        TextCase{"UseBracketsDigitFirst", [](const TsqlDialect& d) { return d.useDatabaseBatch("1db", ""); },
                 "USE [1db]\r\nGO\r\n"},
        TextCase{"ParameterIdThatIsNoNumber", [](const TsqlDialect& d) { return d.parameterQuery("63 or 1=1"); },
                 "SELECT par_value FROM cvd..parameters WHERE param_id = '63 or 1=1'"},
        TextCase{"NegativeLoginType", [](const TsqlDialect& d) { return d.saveLoginType(-1); },
                 "exec sp_login_save_type -1"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TsqlDialect, KillBatchCatalogIsQuoted)
{
    const TsqlDialect dialect;
    EXPECT_NE(dialect.restoreKillConnectionsBatch("o'k").find(" SET @dbid  = db_id('o''k')\r\n"), std::string::npos);
    EXPECT_NE(dialect.dropKillConnectionsBatch("o'k").find("lower('o''k') order by spid"), std::string::npos);
}

}  // namespace
