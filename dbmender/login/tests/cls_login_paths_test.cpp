// More of the login logic: a login without the hash component, and the
// service-state change that the connection makes first, with its time-out
// and its refusal of a state it does not know.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cls_login.h"
#include "password_hash.h"
#include "support/login_logic_fixture.h"
#include "support/login_pki.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/sql_engine.h"

namespace {

using dbmender_test::LoginLogic;
using dbmender_test::loginPki;

// The hash component unregistered for the life of the object.
class HashComponentGone {
public:
    HashComponentGone() { EXPECT_EQ(testsupport::unregisterServer(library()), ""); }
    ~HashComponentGone() { EXPECT_EQ(testsupport::registerServer(library()), ""); }
    HashComponentGone(const HashComponentGone&) = delete;
    HashComponentGone& operator=(const HashComponentGone&) = delete;

private:
    static std::string library() { return testsupport::libraryPath("libhashwell.so"); }
};

TEST_F(LoginLogic, WithoutTheHashComponentTheLoginIsAnUnexpectedError)
{
    makeLogin("benes", dbmender::GetHashPassword("benes", "Heslo-7"));
    const std::string id = dbmender_test::kClientIdentifier;
    makeLogin(id, dbmender::GetHashPassword(id, ""));
    const struct {
        const char* name;
        std::int32_t type;
        std::string userName;
        std::string password;
    } cases[] = {
        {"local user", dbmender::kLoginLocal, "benes", "Heslo-7"},
        {"verified certificate", dbmender::kLoginCertificateFile, loginPki().withIdentifier.p12.string(),
         dbmender_test::kP12Password},
    };
    const HashComponentGone gone;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        message_ = {};
        EXPECT_EQ(login(test.type, test.userName, test.password), -1);
        EXPECT_EQ(message_.id, 38827);
        EXPECT_FALSE(message_.reason);
        EXPECT_FALSE(user_);
        EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLastType, "none"), "none");
    }
}

// Every reading of this clock is 31 seconds after the one before: any wait
// for the service outlasts its 30 seconds.
class SlowClock final : public dbmender::LoginClock {
public:
    time_point now() override { return now_ += std::chrono::seconds(31); }
    void sleep(std::chrono::milliseconds duration) override { now_ += duration; }

private:
    time_point now_{};
};

TEST_F(LoginLogic, ServiceStateChangeRefusesAnUnknownStateAndTimesOut)
{
    const std::unique_ptr<winplat::SqlEngine> engine = winplat::openSqlEngine("(local)");
    enum class Clock { Driven, Slow };
    const struct {
        const char* name;
        bool stopFirst;
        std::int32_t newStatus;
        std::int32_t seconds;
        Clock clock;
        bool result;
        const char* errorLine;  // nullptr: none
    } cases[] = {
        {"paused is no state to ask for", false, 2, 30, Clock::Driven, false,
         "Dbmender[clsLogin](ChangeSQLServerState)\t\t-2147221504\tDbmender\tUnsupported new status"},
        {"nor is starting", false, 4, 30, Clock::Driven, false, "\tUnsupported new status"},
        {"the service outlasts the wait", true, 1, 30, Clock::Slow, false,
         "Dbmender[clsLogin](ChangeSQLServerState)\t\t-2147221504\tDbmender\tTimeout"},
        {"no wait asked for", true, 1, 0, Clock::Slow, true, nullptr},
        {"already running", false, 1, 30, Clock::Slow, true, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.stopFirst) engine->stop();
        dbmender_test::LogCapture log;
        SlowClock slow;
        dbmender::clsLogin login(test.clock == Clock::Slow ? static_cast<dbmender::LoginClock&>(slow) : clock_);
        EXPECT_EQ(
            dbmender_test::ClsLoginTestAccess::ChangeSQLServerState(login, "(local)", test.newStatus, test.seconds),
            test.result);
        if (test.errorLine) {
            EXPECT_NE(log.all().find(test.errorLine), std::string::npos) << log.all();
        } else {
            EXPECT_EQ(log.all().find("\t-2147221504\t"), std::string::npos) << log.all();
        }
        // The start was asked for whatever the wait made of it, and nothing else was touched.
        EXPECT_EQ(engine->status(), winplat::ServiceStatus::running);
        if (engine->status() != winplat::ServiceStatus::running) engine->start();
    }
}

}  // namespace
