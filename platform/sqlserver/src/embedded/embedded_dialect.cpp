#include "embedded/embedded_dialect.h"

#include <string>

namespace winplat::embedded {

namespace {

// The client database's tables are reached with it current; the statement
// stays on one line, so that a script runner that cuts scripts at its own
// tag lines never cuts it apart.
constexpr const char* kUseClientDatabase = "USE cvd; ";

bool isNumber(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string dboUseOnly(std::string_view catalog, const char* value)
{
    return "IF DB_ID(" + quoteLiteral(catalog) + ") IS NOT NULL EXEC sp_dboption " + quoteLiteral(catalog) +
           ", 'dbo use only', '" + value + "'";
}

}  // namespace

std::string EmbeddedDialect::databaseVersionQuery() const
{
    return std::string(kUseClientDatabase) + "select chk_value from checkpoints where chk_id = 'ts_pat'";
}

std::string EmbeddedDialect::parameterQuery(std::string_view paramId) const
{
    // An id that is not a plain number is compared as text, never spliced in.
    return std::string(kUseClientDatabase) + "SELECT par_value FROM parameters WHERE param_id = " +
           (isNumber(paramId) ? std::string(paramId) : quoteLiteral(paramId));
}

std::string EmbeddedDialect::useDatabaseBatch(std::string_view catalog, std::string_view script) const
{
    return "USE " + bracketIdentifier(catalog) + "\r\nGO\r\n" + std::string(script);
}

std::string EmbeddedDialect::useMasterStatement() const { return "USE master"; }

std::string EmbeddedDialect::restoreKillConnectionsBatch(std::string_view /*catalog*/) const
{
    // Every client holds its own file handle; a restore replaces the file
    // under them, so there is nothing to end first.
    return {};
}

std::string EmbeddedDialect::dropKillConnectionsBatch(std::string_view catalog) const
{
    return dboUseOnly(catalog, "ON");
}

std::string EmbeddedDialect::dropDatabaseIfExists(std::string_view catalog) const
{
    return "DROP DATABASE IF EXISTS " + bracketIdentifier(catalog);
}

std::string EmbeddedDialect::restoreCleanupStatement(std::string_view catalog) const
{
    return dboUseOnly(catalog, "OFF");
}

std::string EmbeddedDialect::dropCleanupStatement(std::string_view catalog) const
{
    return dboUseOnly(catalog, "OFF");
}

std::string EmbeddedDialect::grantLogin(std::string_view account) const
{
    return "sp_grantlogin " + bracketIdentifier(account);
}

std::string EmbeddedDialect::addSysadmin(std::string_view account) const
{
    return "sp_addsrvrolemember " + quoteLiteral(account) + ", sysadmin";
}

std::string EmbeddedDialect::revokeLogin(std::string_view account) const
{
    return "sp_revokelogin " + quoteLiteral(account);
}

std::string EmbeddedDialect::dropSysadmin(std::string_view account) const
{
    return "sp_dropsrvrolemember " + quoteLiteral(account) + ", sysadmin";
}

std::string EmbeddedDialect::serverRightsQuery(std::string_view account) const
{
    return serverRightsQueryText(account);
}

std::string EmbeddedDialect::saveLoginType(int loginType) const
{
    return "exec sp_login_save_type " + std::to_string(loginType);
}

std::string EmbeddedDialect::appVersionInsert(std::string_view version) const
{
    // Closed by its own ";": the block file may wrap it in begin/end texts.
    // It names no database: it lands in the one the script runs in, so that a
    // trial run of an extended script changes its scratch copy only.
    return "insert into appversion(version,type) values(" + quoteLiteral(version) + ",3);";
}

}  // namespace winplat::embedded
