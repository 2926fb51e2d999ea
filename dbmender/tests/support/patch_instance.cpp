#include "patch_instance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "program_values.h"
#include "registry_access.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/sql_engine.h"

namespace dbmender_test {

namespace fs = std::filesystem;

namespace {

struct Made {
    Made()
    {
        const auto& sql = sqltest::sqlInstance();
        sql.engine();  // makes the instance's registry the current one
        EXPECT_EQ(testsupport::registerServerInProcess(testsupport::libraryPath("libqxlog.so")), "");
        EXPECT_EQ(testsupport::registerServer(testsupport::libraryPath("libsqldmo.so")), "");
        EXPECT_EQ(testsupport::registerServerInProcess(testsupport::libraryPath("libclientarchive.so")), "");
        // The blocks run between the instance's begin/end texts (parameters
        // 65 and 66: "BEGIN TRANSACTION;" and "COMMIT;").
        sql.admin("cvd")->executeImmediate(std::string("INSERT OR REPLACE INTO parameters VALUES (120, '") +
                                           PatchInstance::mailRecipient + "');");
        EXPECT_TRUE(dbmender::SetRegValue(HKEY_LOCAL_MACHINE, kSqlPathKey, "SQLPath",
                                          (fs::path(testsupport::buildDir()) / "sqltools").string()));
    }
};

}  // namespace

const sqltest::SqlInstanceFixture& PatchInstance::sql() const { return sqltest::sqlInstance(); }

std::string PatchInstance::clientFolder() const { return sql().scratch() + "/client"; }

std::string PatchInstance::sqlDmoLibrary() const { return testsupport::libraryPath("libsqldmo.so"); }

void PatchInstance::registerSqlDmo() const { EXPECT_EQ(testsupport::registerServer(sqlDmoLibrary()), ""); }

void PatchInstance::use() const
{
    static const Made made;
    sql().engine();
    fs::remove_all(clientFolder());
    fs::create_directories(clientFolder() + "/log");
    fs::copy_file(sql().backupFile(), clientFolder() + "/" + backupName);
    dbmender::gstrAppPath = clientFolder();
    dbmender::gstrInstallDir = clientFolder();
    dbmender::gstrDataSource = sqltest::SqlInstanceFixture::dataSource;
    dbmender::gstrUID = sqltest::SqlInstanceFixture::adminLogin;
    dbmender::gstrPWD = sqltest::SqlInstanceFixture::adminPassword;
    dbmender::gintLanguage = static_cast<std::int16_t>(dbmender::kLanguageCzech);
    dbmender::SetProgramCommandLine("");
}

std::string PatchInstance::queryClient(const std::string& query) const
{
    const auto results = sql().admin("cvd")->executeWithResults(query);
    return results.rowCount() > 0 ? results.columnString(1, 1) : std::string();
}

bool PatchInstance::hasDatabase(const std::string& name) const
{
    try {
        sql().admin(name);
        return true;
    } catch (const winplat::SqlError&) {
        return false;
    }
}

const PatchInstance& patchInstance()
{
    static const PatchInstance instance;
    return instance;
}

}  // namespace dbmender_test
