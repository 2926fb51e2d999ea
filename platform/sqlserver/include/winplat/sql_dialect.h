// The texts of the patch program's own statements, in the language of one
// engine. The program never writes SQL of its own: it asks the dialect of the
// engine that serves its data source, so the same flow runs on SQL Server
// (T-SQL) and on the embedded engine (SQLite plus the engine's own
// administrative statements).
//
// Every argument is quoted by the dialect itself: a name inside a bracketed
// identifier has its closing brackets doubled, a value inside a quoted literal
// its apostrophes doubled. Callers pass the plain names and values.
#pragma once

#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat {

class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // The client database's version (checkpoint 'ts_pat'): one row, one column.
    virtual std::string databaseVersionQuery() const = 0;
    // par_value of the client database's parameters row `paramId` (a number,
    // passed as the text the program holds: "63").
    virtual std::string parameterQuery(std::string_view paramId) const = 0;
    // A plain command that runs `script` with `catalog` as the current
    // database ("USE catalog", a batch separator, then the script).
    virtual std::string useDatabaseBatch(std::string_view catalog, std::string_view script) const = 0;
    // A plain command that leaves every user database ("use master").
    virtual std::string useMasterStatement() const = 0;
    // Before a restore: ends the other connections to `catalog`. May be empty
    // when the engine has nothing to end; an empty text is not run.
    virtual std::string restoreKillConnectionsBatch(std::string_view catalog) const = 0;
    // Before a drop: ends the other connections to `catalog` and, when it
    // exists, sets its "dbo use only" option.
    virtual std::string dropKillConnectionsBatch(std::string_view catalog) const = 0;
    // Drops `catalog` when it exists (no error when it does not).
    virtual std::string dropDatabaseIfExists(std::string_view catalog) const = 0;
    // Error path of a restore: "dbo use only" off when `catalog` exists (one line).
    virtual std::string restoreCleanupStatement(std::string_view catalog) const = 0;
    // Error path of a drop: "dbo use only" off when `catalog` exists.
    virtual std::string dropCleanupStatement(std::string_view catalog) const = 0;
    // Service-pack path: grant a login to the Windows account `account`
    // ("COMPUTER\user", "NT AUTHORITY\SYSTEM").
    virtual std::string grantLogin(std::string_view account) const = 0;
    // Service-pack path: put `account` into sysadmin.
    virtual std::string addSysadmin(std::string_view account) const = 0;
    // Service-pack path: revoke the Windows login of `account`.
    virtual std::string revokeLogin(std::string_view account) const = 0;
    // Service-pack path: take `account` (a quoted literal) out of sysadmin
    // again, its login staying.
    virtual std::string dropSysadmin(std::string_view account) const = 0;
    // Service-pack path: a query of one cell that tells the server rights
    // `account` has: 0 no login, 1 a login outside sysadmin, 2 sysadmin.
    virtual std::string serverRightsQuery(std::string_view account) const = 0;
    // Records the login type of the current login ("exec sp_login_save_type N").
    virtual std::string saveLoginType(int loginType) const = 0;
    // The statement appended to a patch script that records the patch in the
    // appversion table (type 3), `version` as a literal. It names no
    // database: the row goes to the database the script runs in, the client
    // database on a normal run, the scratch copy on a trial run.
    virtual std::string appVersionInsert(std::string_view version) const = 0;
};

// Quoting helpers shared by the dialects.
// `name` as a bracketed identifier: "[" + name with "]" doubled + "]".
WINPLAT_API std::string bracketIdentifier(std::string_view name);
// `value` with its apostrophes doubled (no surrounding apostrophes).
WINPLAT_API std::string escapeLiteral(std::string_view value);
// `value` as a quoted literal: "'" + escapeLiteral(value) + "'".
WINPLAT_API std::string quoteLiteral(std::string_view value);
// The server-rights query of both dialects (SqlDialect::serverRightsQuery):
// IS_SRVROLEMEMBER and SUSER_ID, which both engines know.
WINPLAT_API std::string serverRightsQueryText(std::string_view account);

}  // namespace winplat
