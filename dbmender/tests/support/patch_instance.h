// PatchInstance: what the tests of the patch program's database work share,
// made once per test program: the embedded SQL instance with the client
// database (sqltest/sql_instance.h) and its parameter 120, the logger, the
// SQL-DMO server and the archive component registered in its registry, a
// client folder with the backup file of three sets, the run's data source,
// login and password set, and our osql named by the SQLPath registry value.
// Each test calls use() to make that registry the current one again and to
// reset the program-wide values.
#pragma once

#include <string>

#include "sqltest/sql_instance.h"

namespace dbmender_test {

// The registry key whose SQLPath value names the folder of our osql.
inline constexpr const char* kSqlPathKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Tools\\ClientSetup";
// The client database's block tags (parameters 63 and 64).
inline const std::string kGo = sqltest::SqlInstanceFixture::goTag;
inline const std::string kIgnore = sqltest::SqlInstanceFixture::goIgnoreTag;

class PatchInstance {
public:
    // The client folder's name of the backup file ("Backup" switch value).
    static constexpr const char* backupName = "backup3.bak";
    // Parameter 120 of the client database: the recipient of mailed logs.
    static constexpr const char* mailRecipient = "support@corvanta.test";

    // Makes the instance's registry current and sets gstrAppPath,
    // gstrDataSource, gstrUID, gstrPWD, the language (Czech) and an empty
    // command line.
    void use() const;

    const sqltest::SqlInstanceFixture& sql() const;
    // The client folder (made fresh by use()).
    std::string clientFolder() const;
    // The first cell of `query` in the client database, as the admin login.
    std::string queryClient(const std::string& query) const;
    // True when the instance has the database `name`.
    bool hasDatabase(const std::string& name) const;
    // Registers libsqldmo.so again (after a test unregistered it).
    void registerSqlDmo() const;
    std::string sqlDmoLibrary() const;
};

// The instance of this test program, made on first use.
const PatchInstance& patchInstance();

}  // namespace dbmender_test
