// clsLogin against the embedded SQL instance with logins made at test time,
// the real crypto devices and hash component, and a clock the test drives.
#include "cls_login.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "log_capture.h"
#include "password_hash.h"
#include "program_values.h"
#include "registry_access.h"
#include "sqltest/sql_instance.h"
#include "support/login_logic_fixture.h"
#include "support/login_pki.h"
#include "support/login_servers.h"
#include "testsupport/files.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_embedded.h"
#include "winplat/text.h"

namespace {

using dbmender::clsLogin;
using dbmender::clsUser;
using dbmender::LoginErrorMessage;
using dbmender_test::loginPki;
using namespace std::chrono_literals;

using dbmender_test::LoginLogic;
using dbmender_test::olderHash;

// A local login made with GetHashPassword's hash succeeds on the first try. The checks cover what
// Login records: the user fields, the last-login values under the path SetUp chose, and type 2 in
// the client database. They also check that neither the typed password nor the stored hash reaches
// the captured log.
TEST_F(LoginLogic, LocalUserWithTheNewHashLogsInAndIsRemembered)
{
    makeLogin("novak", dbmender::GetHashPassword("novak", "Tajne-Heslo1"));
    ASSERT_EQ(login(dbmender::kLoginLocal, "novak", "Tajne-Heslo1"), 0) << log_.all();
    EXPECT_EQ(user_->DBUserID, "novak");
    EXPECT_TRUE(user_->IsNewHash);
    EXPECT_FALSE(user_->IsGlobal);
    EXPECT_EQ(user_->languageID, 1033);
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLastType, ""), "2");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLocalName, ""), "novak");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLocalLanguage, ""), "1033");
    EXPECT_EQ(savedLoginType("novak"), 2);
    EXPECT_EQ(log_.all().find("Tajne-Heslo1"), std::string::npos) << "the password reached the log";
    EXPECT_EQ(log_.all().find(user_->DBPassword), std::string::npos) << "the hash reached the log";
}

TEST_F(LoginLogic, LocalUserWithOnlyTheOlderHashLogsInWithIt)
{
    // Only the older hash exists for this login, so Login succeeds only through that form, and
    // IsNewHash reports false.
    makeLogin("svoboda", olderHash("svoboda", "Stare-Heslo2"));
    ASSERT_EQ(login(dbmender::kLoginLocal, "svoboda", "Stare-Heslo2"), 0) << log_.all();
    EXPECT_FALSE(user_->IsNewHash);
}

TEST_F(LoginLogic, LocalUserWithAWrongPasswordIsRefused)
{
    makeLogin("dvorak", dbmender::GetHashPassword("dvorak", "Spravne"));
    // Only the new hash of "Spravne" exists, so every attempt with "Spatne" is refused: Login
    // returns 6101, the message has the same id and no reason, and user_ stays empty.
    EXPECT_EQ(login(dbmender::kLoginLocal, "dvorak", "Spatne"), 6101);
    EXPECT_EQ(message_.id, 6101);
    EXPECT_FALSE(message_.reason);
    EXPECT_FALSE(user_);
    EXPECT_EQ(clock_.sleeps, 0) << "a refused login is not retried";
    // The reason: ADO's number for a refused login and the server's own.
    EXPECT_NE(log_.all().find("Databaze nepripojena, duvod:ErrNumber=80040E4D, SQL Err:18456"), std::string::npos)
        << log_.all();
}

// The login makes sure the service runs before it connects: a stopped
// service is started, a paused one continued.
TEST_F(LoginLogic, StoppedOrPausedServiceRunsAgainBeforeTheConnection)
{
    // One login serves both cases; each case leaves the service stopped or paused through a handle
    // of its own, then logs in.
    makeLogin("marek", dbmender::GetHashPassword("marek", "Heslo-6"));
    struct Case {
        const char* name;
        void (*leave)(winplat::SqlEngine&);
        const char* state;
    } cases[] = {
        {"stopped", [](winplat::SqlEngine& engine) { engine.stop(); }, "Current server state is 3"},
        {"paused", [](winplat::SqlEngine& engine) { engine.pause(); }, "Current server state is 2"},
    };
    const std::unique_ptr<winplat::SqlEngine> engine = winplat::openSqlEngine("(local)");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.leave(*engine);
        EXPECT_EQ(login(dbmender::kLoginLocal, "marek", "Heslo-6"), 0) << log_.all();
        // The login logs the state it found; the expected text is state 3 after stop and state 2
        // after pause.
        EXPECT_NE(log_.all().find(test.state), std::string::npos) << log_.all();
        // Whatever happened, the other tests find the service running.
        if (engine->status() != winplat::ServiceStatus::running) {
            ADD_FAILURE() << "the service does not run";
            // The status is read again before each step, so a service still stopped after the
            // resume is also started.
            if (engine->status() == winplat::ServiceStatus::paused) engine->resume();
            if (engine->status() == winplat::ServiceStatus::stopped) engine->start();
        }
    }
}

// One form of the database login name for the certificate user, with the hash form and IDDI flag
// Login should report for it.
struct FallbackCase {
    const char* name;
    std::string loginName;
    bool newHash;
    bool isIddi;
};

TEST_F(LoginLogic, CertificateUserFallsBackThroughTheOlderNameAndHashForms)
{
    const dbmender_test::TestUser& user = loginPki().withIdentifier;
    const std::string id = dbmender_test::kClientIdentifier;
    // Each case makes only its one login, so the same key file and password succeed only if Login
    // reaches that name and hash form.
    const FallbackCase cases[] = {
        {"identifier, new hash", id, true, true},
        {"identifier, older hash", id, false, true},
        {"IDDI: prefix, older hash", "IDDI:" + id, false, true},
        {"decimal serial, older hash", user.serialDecimal, false, false},
    };
    for (const FallbackCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The stored hash is taken over the login name and an empty password, in the form the case
        // names.
        makeLogin(test.loginName, test.newHash ? dbmender::GetHashPassword(test.loginName, "")
                                               : olderHash(test.loginName, ""));
        ASSERT_EQ(login(dbmender::kLoginCertificateFile, user.p12.string(), dbmender_test::kP12Password), 0)
            << log_.all();
        EXPECT_EQ(user_->DBUserID, test.loginName);
        EXPECT_EQ(user_->IsNewHash, test.newHash);
        EXPECT_EQ(user_->IsIDDI, test.isIddi);
        EXPECT_TRUE(user_->IsGlobal);
        EXPECT_TRUE(user_->Certificate);
        // Certificate logins are recorded as type 0, local ones as 2.
        EXPECT_EQ(savedLoginType(test.loginName), 0);
        // Dropping the login and clearing made_ leaves the next case's login as the only one, and
        // keeps TearDown from dropping it a second time.
        admin("DROP LOGIN " + winplat::bracketIdentifier(test.loginName));
        made_.clear();
    }
    // After the loop the last-login values hold the key file's path as the global name and the
    // fixture's automatic replication as "True".
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kGlobalName, ""), user.p12.string());
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kIsAutoRepl, ""), "True");
    EXPECT_EQ(log_.all().find(dbmender_test::kP12Password), std::string::npos) << "the password reached the log";
}

TEST_F(LoginLogic, CertificateWithoutIdentifierLogsInUnderItsDecimalSerial)
{
    const dbmender_test::TestUser& user = loginPki().withoutIdentifier;
    makeLogin(user.serialDecimal, dbmender::GetHashPassword(user.serialDecimal, ""));
    ASSERT_EQ(login(dbmender::kLoginCertificateFile, user.p12.string(), dbmender_test::kP12Password), 0) << log_.all();
    EXPECT_EQ(user_->DBUserID, user.serialDecimal);
    EXPECT_FALSE(user_->IsIDDI);
    EXPECT_TRUE(user_->IsNewHash);
}

TEST_F(LoginLogic, RefusedCertificateReportsTheFirstRefusal)
{
    // No login exists in any form, so every attempt is refused and the login ends with 6101.
    EXPECT_EQ(login(dbmender::kLoginCertificateFile, loginPki().withIdentifier.p12.string(), dbmender_test::kP12Password),
              6101);
    EXPECT_EQ(message_.id, 6101);
}

struct EarlyFailure {
    const char* name;
    std::int32_t type;
    std::string path;
    std::string password;
    std::int32_t result;
    std::int32_t shown;
};

TEST_F(LoginLogic, FailuresBeforeTheDatabaseGiveTheirMessages)
{
    const std::string p12 = loginPki().withIdentifier.p12.string();
    // Each case fails before any connection is made. result is what Login returns and shown is the
    // id the message displays; they differ only for the wrong key-file password, where 25500 is
    // returned but 9007 is shown. A path of two spaces counts as empty, and kind 7 is none of the
    // login kinds.
    const EarlyFailure cases[] = {
        {"card PIN with a letter", dbmender::kLoginCard, "", "12a4", 38824, 38824},
        {"card PIN of five digits", dbmender::kLoginCard, "", "12345", 38824, 38824},
        {"empty path", dbmender::kLoginCertificateFile, "  ", "x", 2612, 2612},
        {"missing file", dbmender::kLoginCertificateFile, folder_.file("none.p12"), "x", 38388, 38388},
        {"wrong password", dbmender::kLoginCertificateFile, p12, "wrong", 25500, 9007},
        {"unknown type", 7, p12, "x", 38827, 38827},
    };
    for (const EarlyFailure& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(login(test.type, test.path, test.password), test.result);
        EXPECT_EQ(message_.id, test.result);
        EXPECT_EQ(message_.shown(), test.shown);
        EXPECT_FALSE(user_);
    }
    // A PIN refused by the format check still must not be written to the log.
    EXPECT_EQ(log_.all().find("12a4"), std::string::npos) << "the PIN reached the log";
}

TEST_F(LoginLogic, UnreachableServerIsRetriedUntilTheDeadline)
{
    makeLogin("horak", dbmender::GetHashPassword("horak", "Heslo"));
    // An instance that does not exist cannot be reached (0x80004005).
    login_.setADOConnectionString("Provider=SQLOLEDB.1;Data Source=(local)\\MISSING");
    // Every attempt fails to reach the server; unlike a refusal, this failure is retried.
    EXPECT_EQ(login(dbmender::kLoginLocal, "horak", "Heslo"), 6101);
    // 500 ms steps up to 30 s, for the new and the older hash.
    EXPECT_GE(clock_.sleeps, 2 * 60);
    // 30 s in 500 ms steps is 60 sleeps per hash form, 120 for both; the bound of 124 leaves one
    // extra step per form at the deadline.
    EXPECT_LE(clock_.sleeps, 2 * 62);
    EXPECT_NE(log_.all().find("ErrNumber=80004005"), std::string::npos) << log_.all();
}

// The caller's hook on a successful login: it may refuse the login with a
// message of its own or ask for one more connection round (which may fail)
// before the login is remembered.
struct OnLoginCase {
    const char* name;
    std::int32_t firstMessage;   // lErrMsg set by the first OnLogin
    bool firstTryAgain;          // the retry flag set by the first OnLogin
    bool spoilPassword;          // the first OnLogin spoils the user's database password
    std::int32_t secondMessage;  // lErrMsg set by the second OnLogin
    // What Login should return; 0 means the login went through.
    std::int32_t result;
    // How often OnLogin should be called.
    int onLoginCalls;
    int rounds;  // connections that opened (OnCheckDBVer raised)
};

TEST_F(LoginLogic, OnLoginMayRefuseTheLoginOrAskForAnotherConnectionRound)
{
    makeLogin("cerny", dbmender::GetHashPassword("cerny", "Heslo-4"));
    // Tracing the rows: a first message of 4242 ends the login after one call even when the retry
    // flag is set. A retry without a message opens a second round and calls OnLogin again. A
    // spoilt password makes that second round fail at the server with 6101 before OnLogin runs a
    // second time.
    const OnLoginCase cases[] = {
        {"not handled", 0, false, false, 0, 0, 1, 1},
        {"refused", 4242, false, false, 0, 4242, 1, 1},
        {"a refusal wins over the retry", 4242, true, false, 0, 4242, 1, 1},
        {"one more round", 0, true, false, 0, 0, 2, 2},
        {"refused after the round", 0, true, false, 5151, 5151, 2, 2},
        {"the round is refused by the server", 0, true, true, 0, 6101, 1, 1},
    };
    for (const OnLoginCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh registry path per case, so the last-login check at the end sees only this case's
        // login.
        useNewRegistryPath();
        int onLoginCalls = 0;
        int rounds = 0;
        // Only counts opened connections; it leaves the hook's message and retry flag untouched.
        login_.OnCheckDBVer = [&](std::int32_t&, bool&, clsUser&) { ++rounds; };
        login_.OnLogin = [&](std::int32_t& message, bool& tryAgain, std::string_view passPIN, bool autoRepl,
                             clsUser& user) {
            EXPECT_EQ(passPIN, "Heslo-4");
            EXPECT_TRUE(autoRepl);
            EXPECT_EQ(user.DBUserID, "cerny");
            // The first call must find the message and retry flag cleared; later calls set only
            // the message, so no second retry is asked for.
            if (++onLoginCalls == 1) {
                EXPECT_EQ(message, 0);
                EXPECT_FALSE(tryAgain);
                message = test.firstMessage;
                tryAgain = test.firstTryAgain;
                if (test.spoilPassword) user.DBPassword = "spoilt";
            } else {
                message = test.secondMessage;
            }
        };
        EXPECT_EQ(login(dbmender::kLoginLocal, "cerny", "Heslo-4"), test.result) << log_.all();
        // A login that went through leaves message id 38827 in message_; otherwise the id equals
        // the result.
        EXPECT_EQ(message_.id, test.result == 0 ? 38827 : test.result);
        EXPECT_EQ(onLoginCalls, test.onLoginCalls);
        EXPECT_EQ(rounds, test.rounds);
        EXPECT_EQ(static_cast<bool>(user_), test.result == 0);
        // Only a login that went through is remembered.
        EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLastType, "none"), test.result == 0 ? "2" : "none");
    }
}

// The hook on every connection that opened: it may ask for another round,
// nine rounds at most; its message does not end the login.
struct RoundsCase {
    const char* name;
    int moreRounds;  // how often the hook asks for another round
    std::int32_t message;
    // Connections expected to open, the first one included.
    int rounds;
};

TEST_F(LoginLogic, OnCheckDBVerAsksForAtMostNineConnectionRounds)
{
    makeLogin("kucera", dbmender::GetHashPassword("kucera", "Heslo-5"));
    // For "two more", rounds++ < 2 is true at 0 and 1 and false at 2, giving 3 rounds; asking 1000
    // times stops at 9. A message of the hook's own still ends in a successful login.
    const RoundsCase cases[] = {
        {"not asked", 0, 0, 1},
        {"two more", 2, 0, 3},
        {"always asked", 1000, 0, 9},
        {"a message of its own", 0, 4242, 1},
    };
    for (const RoundsCase& test : cases) {
        SCOPED_TRACE(test.name);
        int rounds = 0;
        login_.OnCheckDBVer = [&](std::int32_t& message, bool& tryAgain, clsUser& user) {
            // Each call must find the retry flag cleared, whatever the previous round set.
            EXPECT_FALSE(tryAgain);
            EXPECT_EQ(user.DBUserID, "kucera");
            message = test.message;
            tryAgain = rounds++ < test.moreRounds;
        };
        EXPECT_EQ(login(dbmender::kLoginLocal, "kucera", "Heslo-5"), 0) << log_.all();
        EXPECT_EQ(rounds, test.rounds);
        EXPECT_TRUE(user_);
    }
    const std::string log = log_.all();
    // The log numbers each connection attempt; the capped case reaches attempt 9 and never 10.
    EXPECT_NE(log.find("Pokus o pripojení databáze cislo:9"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pokus o pripojení databáze cislo:10"), std::string::npos) << log;
    // Extra rounds asked for by the hook do not wait on the clock.
    EXPECT_EQ(clock_.sleeps, 0);
}

TEST_F(LoginLogic, LastLoginValuesComeFromTheOlderFileWhenTheRegistryHasNone)
{
    // SetUp made folder_ the program folder, so the older file is looked for under it.
    std::filesystem::create_directories(folder_.path() / "html/Forms/Login");
    // The first line holds the global key path and a flag, the second the local name and language;
    // the registry path is fresh, so every value below comes from the file.
    testsupport::writeFile(folder_ / "html/Forms/Login/LastLogin.txt",
                           "\"/home/u/key.p12\",#FALSE#\r\n\"kral\",1033\r\n");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLocalName, ""), "kral");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kGlobalName, ""), "/home/u/key.p12");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLastType, ""), "2");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLanguage, ""), "1033");
    // A default wins over the file; kinds past the language never read it.
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kGlobalName, "0"), "0");
    EXPECT_EQ(login_.GetLastLoginValue(dbmender::kCardLanguage, ""), "");
    EXPECT_EQ(login_.GetLastLoginValue(99, "d"), "d");
}

TEST(LoginHelpers, PinFormatAndDataSource)
{
    // A PIN must be exactly four digits: empty, three, five, a letter, a leading space and four
    // non-ASCII digits are each refused with 38824.
    EXPECT_EQ(clsLogin::CheckPINFormat("0123"), 0);
    for (const char* bad : {"", "123", "12345", "12a4", " 123", "١٢٣٤"}) EXPECT_EQ(clsLogin::CheckPINFormat(bad), 38824) << bad;
    // Data Source is found in any letter case and "" is returned when it is missing. A quoted
    // value keeps its semicolon without the quotes, and a leading space is kept.
    EXPECT_EQ(clsLogin::GetSQLServer("Provider=X;Data Source=PC1\\INST;Initial Catalog=m"), "PC1\\INST");
    EXPECT_EQ(clsLogin::GetSQLServer("data source=(local)"), "(local)");
    EXPECT_EQ(clsLogin::GetSQLServer("Provider=X;Initial Catalog=m"), "");
    EXPECT_EQ(clsLogin::GetSQLServer("Provider=X;Data Source=\"PC1\\A;B\";Initial Catalog=m"), "PC1\\A;B");
    // A string built by SqlConnectionString, with quotes and semicolons in its parts, gives its
    // server back unchanged.
    EXPECT_EQ(clsLogin::GetSQLServer(dbmender::SqlConnectionString("id;1", "p'w\"", "m", " PC1\\I;2")), " PC1\\I;2");
    // Kind 7 still has a value name; kind 8 gives an empty one.
    EXPECT_EQ(clsLogin::LastLoginValueName(7), "IsCardAutoRepl");
    EXPECT_EQ(clsLogin::LastLoginValueName(8), "");
}

}  // namespace
