// The program's own statements in T-SQL, in the forms that SQL Server 2017
// and later have: "dbo use only" is the database's RESTRICTED_USER access
// (MULTI_USER when off), other connections are ended WITH ROLLBACK IMMEDIATE
// and by KILL, logins of Windows accounts are made by CREATE LOGIN ... FROM
// WINDOWS and dropped by DROP LOGIN, sysadmin membership by ALTER SERVER
// ROLE. Every name and value it is given is quoted so that it stays one name
// or one value.
#pragma once

#include "winplat/sql_dialect.h"

namespace winplat::mssql {

class TsqlDialect final : public SqlDialect {
public:
    std::string databaseVersionQuery() const override;
    std::string parameterQuery(std::string_view paramId) const override;
    std::string useDatabaseBatch(std::string_view catalog, std::string_view script) const override;
    std::string useMasterStatement() const override;
    std::string restoreKillConnectionsBatch(std::string_view catalog) const override;
    std::string dropKillConnectionsBatch(std::string_view catalog) const override;
    std::string dropDatabaseIfExists(std::string_view catalog) const override;
    std::string restoreCleanupStatement(std::string_view catalog) const override;
    std::string dropCleanupStatement(std::string_view catalog) const override;
    std::string grantLogin(std::string_view account) const override;
    std::string addSysadmin(std::string_view account) const override;
    std::string revokeLogin(std::string_view account) const override;
    std::string dropSysadmin(std::string_view account) const override;
    std::string serverRightsQuery(std::string_view account) const override;
    std::string saveLoginType(int loginType) const override;
    std::string appVersionInsert(std::string_view version) const override;
};

// `text` as a Unicode literal: "N'" + text with "'" doubled + "'".
std::string unicodeLiteral(std::string_view text);

// The client database as the program's queries name it: spelled as the
// program's default catalog (and -d, USE) spell it, since a server with a
// case-sensitive collation tells "cvd" from "CVD".
inline constexpr std::string_view kClientDatabase = "CVD";

}  // namespace winplat::mssql
