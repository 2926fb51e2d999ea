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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The condition under which the user access of `catalog` can be changed: the
// database exists and is online (one left half restored by an earlier run
// is only dropped).
std::string ifDatabaseOnline(std::string_view catalog)
{
    return "IF EXISTS (SELECT * FROM sys.databases WHERE name = " + unicodeLiteral(catalog) + " AND state = 0)";
}

std::string setUserAccess(std::string_view catalog, std::string_view access)
{
    return "ALTER DATABASE " + bracketIdentifier(catalog) + " SET " + std::string(access);
}

// Ends the other connections to `catalog` and leaves it to "dbo use only"
// (RESTRICTED_USER): ordinary sessions are rolled back and ended by the
// ALTER DATABASE and cannot come back; the sessions it lets stay
// (db_owner, dbcreator, sysadmin) are ended one by one, the own one never.
std::string endOtherConnections(std::string_view catalog)
{
    const std::string database = unicodeLiteral(catalog);
    return joinLines({
        ifDatabaseOnline(catalog),
        " " + setUserAccess(catalog, "RESTRICTED_USER WITH ROLLBACK IMMEDIATE"),
        "DECLARE @SPID3 int",
        "DECLARE @strExec nvarchar(40)",
        "DECLARE DBCOnn_cursor CURSOR LOCAL FAST_FORWARD FOR SELECT session_id FROM sys.dm_exec_sessions WHERE "
        "database_id = DB_ID(" +
            database + ") AND session_id <> @@SPID AND is_user_process = 1 ORDER BY session_id",
        "OPEN DBCOnn_cursor",
        "FETCH NEXT FROM DBCOnn_cursor INTO @SPID3",
        "WHILE @@FETCH_STATUS = 0",
        "BEGIN",
        " SET @strExec = N'KILL ' + CONVERT(nvarchar(11), @SPID3)",
        // A session may end between its fetch and its KILL (6106): that is
        // what the loop wants, not a failure of the batch.
        " BEGIN TRY",
        "  EXEC (@strExec)",
        " END TRY",
        " BEGIN CATCH",
        "  IF ERROR_NUMBER() <> 6106 THROW;",
        " END CATCH",
        " FETCH NEXT FROM DBCOnn_cursor INTO @SPID3",
        "END",
        "CLOSE DBCOnn_cursor",
        "DEALLOCATE DBCOnn_cursor",
    });
}

}  // namespace

std::string unicodeLiteral(std::string_view text) { return "N" + quoteLiteral(text); }

std::string TsqlDialect::databaseVersionQuery() const
{
    return "select chk_value from " + std::string(kClientDatabase) + "..checkpoints where chk_id = 'ts_pat' ";
}

std::string TsqlDialect::parameterQuery(std::string_view paramId) const
{
    // The id is a number; anything else goes in as a literal, never as SQL.
    const std::string_view digits = paramId.starts_with('-') ? paramId.substr(1) : paramId;
    const bool number = !digits.empty() && digits.size() <= 10 && std::all_of(digits.begin(), digits.end(), isDigit);
    return "SELECT par_value FROM " + std::string(kClientDatabase) +
           "..parameters WHERE param_id = " + (number ? std::string(paramId) : unicodeLiteral(paramId));
}

std::string TsqlDialect::useDatabaseBatch(std::string_view catalog, std::string_view script) const
{
    // Always bracketed: a plain name may still be a reserved word.
    std::string batch = "USE " + bracketIdentifier(catalog);
    batch += kCrlf;
    batch += "GO";
    batch += kCrlf;
    batch += script;
    return batch;
}

std::string TsqlDialect::useMasterStatement() const { return "use master"; }

std::string TsqlDialect::restoreKillConnectionsBatch(std::string_view catalog) const
{
    return endOtherConnections(catalog);
}

std::string TsqlDialect::dropKillConnectionsBatch(std::string_view catalog) const
{
    return endOtherConnections(catalog);
}

std::string TsqlDialect::dropDatabaseIfExists(std::string_view catalog) const
{
    return "DROP DATABASE IF EXISTS " + bracketIdentifier(catalog);
}

std::string TsqlDialect::restoreCleanupStatement(std::string_view catalog) const
{
    return ifDatabaseOnline(catalog) + " " + setUserAccess(catalog, "MULTI_USER");
}

std::string TsqlDialect::dropCleanupStatement(std::string_view catalog) const
{
    return joinLines({ifDatabaseOnline(catalog), " " + setUserAccess(catalog, "MULTI_USER")});
}

std::string TsqlDialect::grantLogin(std::string_view account) const
{
    // A login the account has already is kept, not made a second time (an error).
    return "IF NOT EXISTS (SELECT * FROM sys.server_principals WHERE name = " + unicodeLiteral(account) +
           ") CREATE LOGIN " + bracketIdentifier(account) + " FROM WINDOWS";
}

std::string TsqlDialect::addSysadmin(std::string_view account) const
{
    return "ALTER SERVER ROLE [sysadmin] ADD MEMBER " + bracketIdentifier(account);
}

std::string TsqlDialect::revokeLogin(std::string_view account) const
{
    return "DROP LOGIN " + bracketIdentifier(account);
}

std::string TsqlDialect::dropSysadmin(std::string_view account) const
{
    return "ALTER SERVER ROLE [sysadmin] DROP MEMBER " + bracketIdentifier(account);
}

std::string TsqlDialect::serverRightsQuery(std::string_view account) const
{
    const std::string login = unicodeLiteral(account);
    return "SELECT CASE WHEN IS_SRVROLEMEMBER('sysadmin', " + login + ") = 1 THEN 2 WHEN SUSER_ID(" + login +
           ") IS NOT NULL THEN 1 ELSE 0 END";
}

std::string TsqlDialect::saveLoginType(int loginType) const
{
    return "exec sp_login_save_type " + std::to_string(loginType);
}

std::string TsqlDialect::appVersionInsert(std::string_view version) const
{
    // No database named: the row goes to the one the script runs in (-d), so
    // that a trial run of an extended script changes its scratch copy only.
    // The version text is the patch's own name, which may be Czech.
    return "insert into appversion(version,type) values(" + unicodeLiteral(version) + ",3)";
}

}  // namespace winplat::mssql
