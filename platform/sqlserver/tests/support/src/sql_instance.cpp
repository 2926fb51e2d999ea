/*
 * Builds this test program's single embedded SQL instance and hands out engines and admin sessions
 * for it. The constructor makes the instance under a fresh root, adds both logins and the "cvd"
 * database with its tag parameters, then writes three backup sets before setting the live
 * checkpoint. engine() and admin() make that root active again before opening. QueryTimeoutSetting
 * writes one registry value when built and deletes it when destroyed.
 */
#include "sqltest/sql_instance.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "winplat/regkey.h"
#include "winplat/sql_embedded.h"

namespace sqltest {

namespace {

constexpr const char* kClientSchema = R"sql(
CREATE TABLE parameters(param_id INTEGER PRIMARY KEY, par_value TEXT);
CREATE TABLE checkpoints(chk_id TEXT PRIMARY KEY, chk_value TEXT);
CREATE TABLE appversion(version TEXT, type INTEGER);
)sql";

}  // namespace

SqlInstanceFixture::SqlInstanceFixture(int passwordIterations)
    : root_(std::make_unique<testsupport::WinplatRootScope>())
{
    winplat::createEmbeddedInstance(dataSource, passwordIterations);
    // The backup file lives in this folder, so it must exist before the first BACKUP.
    std::filesystem::create_directories(scratch());
    auto engine = winplat::openSqlEngine(dataSource, winplat::SqlEngineKind::embedded);
    auto setUp = engine->connect({"", "", true});
    setUp->executeImmediate(std::string("CREATE LOGIN ") + adminLogin + " WITH PASSWORD = '" + adminPassword + "'\n" +
                            "sp_addsrvrolemember '" + adminLogin + "', 'sysadmin'\n" + "CREATE LOGIN " + plainLogin +
                            " WITH PASSWORD = '" + plainPassword + "'\n" + "CREATE DATABASE cvd\n" + "USE cvd\n" +
                            kClientSchema +
                            "INSERT INTO parameters VALUES (63, '" + goTag + "'), (64, '" + goIgnoreTag +
                            "'), (65, 'BEGIN TRANSACTION;'), (66, 'COMMIT;');\n");
    // Each pass overwrites 'ts_pat' and then backs up. WITH INIT on pass 1 alone empties any
    // earlier file, so the file ends with sets 1, 2 and 3 in that order.
    for (int set = 1; set <= 3; ++set)
        setUp->executeImmediate("INSERT OR REPLACE INTO checkpoints VALUES ('ts_pat', 'set " + std::to_string(set) +
                                "');\nBACKUP DATABASE cvd TO DISK = '" + backupFile() + "'" +
                                (set == 1 ? " WITH INIT" : ""));
    // This runs after every backup, so the live value "7" differs from each set.
    setUp->executeImmediate("INSERT OR REPLACE INTO checkpoints VALUES ('ts_pat', '7');");
}

std::string SqlInstanceFixture::scratch() const { return (root_->path() / "scratch").string(); }

std::string SqlInstanceFixture::backupFile() const { return (root_->path() / "scratch" / "backup.bak").string(); }

std::unique_ptr<winplat::SqlEngine> SqlInstanceFixture::engine() const
{
    // The instance is reached through the active root, so this fixture's root is activated before
    // opening.
    root_->activate();
    return winplat::openSqlEngine(dataSource, winplat::SqlEngineKind::embedded);
}

std::unique_ptr<winplat::SqlConnection> SqlInstanceFixture::admin(const std::string& database) const
{
    return engine()->connect({adminLogin, adminPassword}, database);
}

const SqlInstanceFixture& sqlInstance()
{
    // This is a function-local static: it is built on the first call and lives until the program
    // exits.
    static const SqlInstanceFixture fixture;
    return fixture;
}

QueryTimeoutSetting::QueryTimeoutSetting(const std::string& seconds, std::string dataSource)
    : dataSource_(std::move(dataSource))
{
    winplat::RegKey key;
    // Failing to create the key or to write the value throws. The data source names the value, and
    // the text is stored as given.
    if (winplat::RegKey::create(HKEY_LOCAL_MACHINE, winplat::kSqlQueryTimeoutsKey, KEY_ALL_ACCESS, key) != 0 ||
        key.setString(dataSource_, seconds) != 0)
        throw std::runtime_error("the query time-out of " + dataSource_ + " cannot be set");
}

QueryTimeoutSetting::~QueryTimeoutSetting()
{
    winplat::RegKey key;
    // Errors are ignored here, so the destructor never throws. A key that cannot be opened leaves
    // nothing to delete.
    if (winplat::RegKey::open(HKEY_LOCAL_MACHINE, winplat::kSqlQueryTimeoutsKey, KEY_ALL_ACCESS, key) == 0)
        key.deleteValue(dataSource_);
}

}  // namespace sqltest
