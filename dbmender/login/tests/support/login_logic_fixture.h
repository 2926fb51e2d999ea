// What the tests of the login logic share: a clock that moves only when the
// login waits, the client's older hash through the real hash component, and
// the LoginLogic fixture (the embedded SQL instance with logins made at test
// time and dropped afterwards, the login servers registered, a clsLogin on
// the driven clock with a registry path of its own per test, and the log).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cls_login.h"
#include "log_capture.h"
#include "testsupport/temp_folder.h"

namespace dbmender_test {

// Time moves only when the login waits, and then by the time it waits.
class DrivenClock final : public dbmender::LoginClock {
public:
    time_point now() override { return now_; }
    void sleep(std::chrono::milliseconds duration) override
    {
        now_ += duration;
        ++sleeps;
    }
    int sleeps = 0;

private:
    time_point now_{};
};

// The client's older password hash, from the hash component.
std::string olderHash(const std::string& userId, const std::string& password);

// The private steps of clsLogin that have no path of their own through Login.
struct ClsLoginTestAccess {
    static bool ChangeSQLServerState(dbmender::clsLogin& login, std::string_view server, std::int32_t newStatus,
                                     std::int32_t seconds)
    {
        return login.ChangeSQLServerState(server, newStatus, seconds);
    }
};

class LoginLogic : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static void admin(const std::string& statement);
    void makeLogin(const std::string& name, const std::string& password);
    // The login type the client database recorded for `loginName`, -1 for none.
    static int savedLoginType(const std::string& loginName);
    // Login with language 1033 and automatic replication on.
    std::int32_t login(std::int32_t type, const std::string& name, const std::string& password);
    // A fresh registry path for the last-login values.
    void useNewRegistryPath();

    testsupport::TempFolder folder_;
    LogCapture log_;
    DrivenClock clock_;
    dbmender::clsLogin login_{clock_};
    std::shared_ptr<dbmender::clsUser> user_;
    dbmender::LoginErrorMessage message_;
    std::vector<std::string> made_;
};

}  // namespace dbmender_test
