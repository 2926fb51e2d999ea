// A ready embedded SQL instance for tests: made once per test program in its
// own WINPLAT_ROOT, with the client database "cvd" (tables parameters,
// checkpoints and appversion), a sysadmin SQL login and a plain one, and a
// backup file of three sets of "cvd" whose marker rows tell them apart.
#pragma once

#include <memory>
#include <string>

#include "testsupport/environment.h"
#include "winplat/sql_engine.h"

namespace sqltest {

struct SqlInstanceFixture {
    static constexpr const char* dataSource = "(local)";
    static constexpr const char* adminLogin = "patcher";
    static constexpr const char* adminPassword = "Pa$$w0rd-for-tests";
    static constexpr const char* plainLogin = "reader";
    static constexpr const char* plainPassword = "reader-secret";
    // The checkpoint 'ts_pat' of the live database and of backup set N is
    // "7" and "set N"; parameters 63 to 66 hold the block tags.
    static constexpr const char* goTag = "--<~###GO###~>--";
    static constexpr const char* goIgnoreTag = "--<~###GO_IGNORE###~>--";

    // PBKDF2 iterations of the test instance's SQL-login hashes: low, so that
    // the many logins of a test run stay quick. Real instances keep
    // winplat::kDefaultPasswordIterations.
    static constexpr int testPasswordIterations = 1000;

    // Makes the instance under a new WINPLAT_ROOT (kept for the program's life).
    explicit SqlInstanceFixture(int passwordIterations = testPasswordIterations);

    std::string root() const { return root_->path().string(); }
    // A folder inside the root for the test's own files.
    std::string scratch() const;
    // The backup file of three sets.
    std::string backupFile() const;

    std::unique_ptr<winplat::SqlEngine> engine() const;
    std::unique_ptr<winplat::SqlConnection> admin(const std::string& database = {}) const;

private:
    std::unique_ptr<testsupport::WinplatRootScope> root_;
};

// The fixture of this test program, made on first use.
const SqlInstanceFixture& sqlInstance();

// The query time-out (decimal seconds, or any text) of one data source, set
// in the registry of the test's root for as long as the object lives.
class QueryTimeoutSetting {
public:
    explicit QueryTimeoutSetting(const std::string& seconds,
                                 std::string dataSource = SqlInstanceFixture::dataSource);
    ~QueryTimeoutSetting();
    QueryTimeoutSetting(const QueryTimeoutSetting&) = delete;
    QueryTimeoutSetting& operator=(const QueryTimeoutSetting&) = delete;

private:
    std::string dataSource_;
};

}  // namespace sqltest
