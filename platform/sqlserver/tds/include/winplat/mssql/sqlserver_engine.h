// The SQL Server engine: a real SQL Server reached over TDS through FreeTDS.
// The program's T-SQL goes to the server unchanged; restores run as RESTORE
// HEADERONLY / FILELISTONLY / DATABASE; the service is the server's systemd
// unit. The SQL layer picks it for a data source configured as "sqlserver"
// (see winplat/sql_engine.h); where it listens and which unit runs it come
// from the registry:
//   HKLM\SOFTWARE\Winplat\SqlServer\Servers   REG_SZ value named after the
//       data source (the default value for every data source): the address
//       to use instead of the data source itself, in the same form
//       ("localhost,1433", "dbhost\CORVANTA", ...);
//   HKLM\SOFTWARE\Winplat\SqlServer\Services  the same for the systemd unit
//       (default "mssql-server.service");
//   HKLM\SOFTWARE\Winplat\SqlServer\QueryTimeouts  the same for how many
//       seconds the server may stay silent while a batch runs (default
//       1800; "0": no limit). A server that stops answering halfway through
//       would otherwise hold the program forever.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "winplat/mssql/service_control.h"
#include "winplat/mssql/tsql_dialect.h"
#include "winplat/sql_engine.h"

namespace winplat::mssql {

inline constexpr const char* kSqlServerAddressesKey = "SOFTWARE\\Winplat\\SqlServer\\Servers";
inline constexpr const char* kSqlServerServicesKey = "SOFTWARE\\Winplat\\SqlServer\\Services";
inline constexpr const char* kSqlServerQueryTimeoutsKey = kSqlQueryTimeoutsKey;  // shared with the embedded engine

struct SqlServerEngineSettings {
    std::string server;  // the FreeTDS server name
    ServiceSettings service;
    LONG loginTimeoutSeconds = 15;    // used when connect() is given 0
    LONG queryTimeoutSeconds = 1800;  // silence allowed while a batch runs; 0: no limit
};

// The settings of `dataSource` from the registry keys above; throws SqlError
// (invalidArgument) when the address, the unit name or the timeout is not valid.
SqlServerEngineSettings sqlServerSettingsFor(std::string_view dataSource);

class SqlServerEngine final : public SqlEngine {
public:
    SqlServerEngine(std::string dataSource, SqlServerEngineSettings settings);

    std::string dataSource() const override { return dataSource_; }
    const SqlDialect& dialect() const override { return dialect_; }

    ServiceStatus status() override;
    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;

    std::unique_ptr<SqlConnection> connect(const SqlCredentials& credentials, std::string_view database = {},
                                           LONG loginTimeoutSeconds = 0) override;

private:
    std::string dataSource_;
    SqlServerEngineSettings settings_;
    ServiceControl service_;
    TsqlDialect dialect_;
};

// The factory the SQL layer registers for SqlEngineKind::sqlServer.
std::unique_ptr<SqlEngine> openSqlServerEngine(std::string_view dataSource);

// The RESTORE DATABASE statement for `request`. Relocation targets without
// a folder go into `defaultDataFolder` (the server's default data folder;
// empty: left as they are). Throws SqlError (invalidArgument) for a set
// number below 1 or a progress step outside 0..100.
std::string restoreDatabaseStatement(const SqlRestoreRequest& request, std::string_view defaultDataFolder);

}  // namespace winplat::mssql
