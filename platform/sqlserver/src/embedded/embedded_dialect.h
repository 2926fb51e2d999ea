// The program's own statements for the embedded engine: the same work as
// the T-SQL texts, in SQLite and the engine's own statements. The client
// database is reached by name through USE, never through a three-part name.
#pragma once

#include "winplat/sql_dialect.h"

namespace winplat::embedded {

class EmbeddedDialect final : public SqlDialect {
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

}  // namespace winplat::embedded
