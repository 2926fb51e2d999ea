// The program's own statements in T-SQL, as SQL Server runs them: the texts
// the patch program has always sent (the kill-and-drop batches, sp_dboption,
// the service-pack grants), with every name and value it is given quoted so
// that it stays one name or one value.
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

// `name` as it is written after USE: unchanged when it is a plain identifier
// (an ASCII letter or "_", then letters, digits and "_@#$", at most 128),
// otherwise as a bracketed identifier.
std::string databaseNameForUse(std::string_view name);

}  // namespace winplat::mssql
