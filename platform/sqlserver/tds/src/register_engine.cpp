// Makes the SQL Server engine known to the SQL layer when the library loads.
#include "winplat/mssql/sqlserver_engine.h"

namespace {

const bool registered = [] {
    winplat::registerSqlEngineFactory(winplat::SqlEngineKind::sqlServer, &winplat::mssql::openSqlServerEngine);
    return true;
}();

}  // namespace
