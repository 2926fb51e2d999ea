/*
 * Builds the client installation for the runner benchmarks: the shared embedded instance, SQL-DMO
 * registered, SQLPath written to the registry, a client folder with its log folder, and the
 * runner's globals set to the instance's admin login.
 */
#include "runner_client.h"

#include <filesystem>

#include "program_values.h"
#include "registry_access.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/sql_embedded.h"

namespace bench {

namespace fs = std::filesystem;

RunnerClient prepareRunnerClient(const std::string& sqlPath)
{
    RunnerClient client;
    // Static, so every call in one program shares one instance; the default password iterations
    // make its logins hash as an installation does.
    static const sqltest::SqlInstanceFixture sql(winplat::kDefaultPasswordIterations);
    client.sql = &sql;
    sql.engine();  // makes the instance's registry the current one
    client.error = testsupport::registerServerInProcess(testsupport::libraryPath("libsqldmo.so"));
    const std::string tools = sqlPath.empty() ? (fs::path(testsupport::buildDir()) / "sqltools").string() : sqlPath;
    // An earlier registration error takes precedence: the SQLPath failure is recorded only when no
    // error exists yet, and the rest of the setup still runs either way.
    if (!dbmender::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Tools\\ClientSetup",
                               "SQLPath", tools) &&
        client.error.empty())
        client.error = "SQLPath cannot be written";
    client.folder = sql.scratch() + "/client";
    fs::create_directories(client.folder + "/log");
    dbmender::gstrAppPath = client.folder;
    dbmender::gstrDataSource = sqltest::SqlInstanceFixture::dataSource;
    dbmender::gstrUID = sqltest::SqlInstanceFixture::adminLogin;
    dbmender::gstrPWD = sqltest::SqlInstanceFixture::adminPassword;
    return client;
}

}  // namespace bench
