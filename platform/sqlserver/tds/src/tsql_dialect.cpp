#include "winplat/mssql/tsql_dialect.h"

#include <algorithm>
#include <initializer_list>

namespace winplat::mssql {

namespace {

constexpr std::string_view kCrlf = "\r\n";

std::string joinLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += kCrlf;
        text += line;
    }
    return text;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The cursor loop both connection-killing batches share: every session
// found by DBCOnn_cursor is ended with "kill".
std::string killCursorLoop()
{
    return joinLines({
        "OPEN DBCOnn_cursor ",
        "IF @@FETCH_STATUS = 0",
        " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3",
        "WHILE @@FETCH_STATUS = 0",
        "BEGIN  ",
        " SET @strExec='kill ' + CONVERT(varchar,@SPID3)",
        " exec (@strExec)",
        " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3",
        "END",
        "CLOSE DBCOnn_cursor",
        "DEALLOCATE DBCOnn_cursor",
    });
}

std::string ifDatabaseExists(std::string_view catalog)
{
    return "if exists(select * from master..sysdatabases where lower(name) = lower(" + quoteLiteral(catalog) + ")) ";
}

std::string dboUseOnly(std::string_view catalog, std::string_view onOff)
{
    return " exec sp_dboption " + quoteLiteral(catalog) + ",'dbo use only','" + std::string(onOff) + "' ";
}

}  // namespace

std::string databaseNameForUse(std::string_view name)
{
    const bool plain = !name.empty() && name.size() <= 128 && (isAsciiLetter(name.front()) || name.front() == '_') &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '@' || c == '#' || c == '$';
                       });
    return plain ? std::string(name) : bracketIdentifier(name);
}

std::string TsqlDialect::databaseVersionQuery() const
{
    return "select chk_value from cvd..checkpoints where chk_id = 'ts_pat' ";
}

std::string TsqlDialect::parameterQuery(std::string_view paramId) const
{
    // The id is a number; anything else goes in as a literal, never as SQL.
    const std::string_view digits = paramId.starts_with('-') ? paramId.substr(1) : paramId;
    const bool number = !digits.empty() && digits.size() <= 10 && std::all_of(digits.begin(), digits.end(), isDigit);
    return "SELECT par_value FROM cvd..parameters WHERE param_id = " +
           (number ? std::string(paramId) : quoteLiteral(paramId));
}

std::string TsqlDialect::useDatabaseBatch(std::string_view catalog, std::string_view script) const
{
    std::string batch = "USE " + databaseNameForUse(catalog);
    batch += kCrlf;
    batch += "GO";
    batch += kCrlf;
    batch += script;
    return batch;
}

std::string TsqlDialect::useMasterStatement() const { return "use master"; }

std::string TsqlDialect::restoreKillConnectionsBatch(std::string_view catalog) const
{
    return joinLines({
        "      DECLARE @Err int",
        "DECLARE @SPID3 smallint",
        " DECLARE @dbid int",
        " SET @dbid  = db_id(" + quoteLiteral(catalog) + ")",
        "DECLARE @strExec varchar(20)",
        "DECLARE DBCOnn_cursor cursor for select spid from master..sysprocesses as t2 where @dbid = dbid order by "
        "spid --for read",
        killCursorLoop(),
    });
}

std::string TsqlDialect::dropKillConnectionsBatch(std::string_view catalog) const
{
    return joinLines({
        "      DECLARE @Err int",
        "DECLARE @SPID3 smallint",
        "DECLARE @strExec varchar(20)",
        "DECLARE DBCOnn_cursor cursor for select spid from master..sysprocesses as t2 where lower(db_name(dbid)) = "
        "lower(" +
            quoteLiteral(catalog) + ") order by spid --for read",
        killCursorLoop(),
        ifDatabaseExists(catalog),
        dboUseOnly(catalog, "ON"),
    });
}

std::string TsqlDialect::dropDatabaseIfExists(std::string_view catalog) const
{
    return joinLines({ifDatabaseExists(catalog), " DROP database " + bracketIdentifier(catalog)});
}

std::string TsqlDialect::restoreCleanupStatement(std::string_view catalog) const
{
    return ifDatabaseExists(catalog) + dboUseOnly(catalog, "OFF");
}

std::string TsqlDialect::dropCleanupStatement(std::string_view catalog) const
{
    return joinLines({ifDatabaseExists(catalog), dboUseOnly(catalog, "OFF")});
}

std::string TsqlDialect::grantLogin(std::string_view account) const
{
    return "sp_grantlogin " + bracketIdentifier(account);
}

std::string TsqlDialect::addSysadmin(std::string_view account) const
{
    return "sp_addsrvrolemember " + quoteLiteral(account) + ", sysadmin";
}

std::string TsqlDialect::revokeLogin(std::string_view account) const
{
    return "sp_revokelogin " + quoteLiteral(account);
}

std::string TsqlDialect::saveLoginType(int loginType) const
{
    return "exec sp_login_save_type " + std::to_string(loginType);
}

std::string TsqlDialect::appVersionInsert(std::string_view version) const
{
    // No database named: the row goes to the one the script runs in (-d), so
    // that a trial run of an extended script changes its scratch copy only.
    return "insert into appversion(version,type) values(" + quoteLiteral(version) + ",3)";
}

}  // namespace winplat::mssql
