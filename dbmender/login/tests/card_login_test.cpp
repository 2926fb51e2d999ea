// A chip-card login through clsLogin::Login, on the vendor stand-in module
// found under the card device's default library name: the PIN as typed
// (blanks around it dropped), a PIN-pad reader that takes the PIN itself,
// and the last-login values a card login leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cls_login.h"
#include "password_hash.h"
#include "support/default_card.h"
#include "support/login_card.h"
#include "support/login_logic_fixture.h"
#include "support/login_pki.h"
#include "support/vendor_module.h"
#include "testsupport/temp_folder.h"

namespace {

constexpr char kCardPin[] = "4739";  // 34373339 in the module's trace

class CardLogin : public dbmender_test::LoginLogic {
protected:
    static void SetUpTestSuite()
    {
        LoginLogic::SetUpTestSuite();
        card_ = std::make_unique<dbmender_test::CardInReader>(dbmender_test::loginPki().withIdentifier, kCardPin);
    }
    static void TearDownTestSuite()
    {
        card_.reset();
    }

    static std::unique_ptr<dbmender_test::CardInReader> card_;
};

std::unique_ptr<dbmender_test::CardInReader> CardLogin::card_;

TEST_F(CardLogin, LogsInWithThePinAsTypedOrOnThePinPad)
{
    const std::string id = dbmender_test::kClientIdentifier;
    makeLogin(id, dbmender::GetHashPassword(id, ""));
    const struct {
        const char* name;
        bool pinPad;
        const char* typed;
        bool autoRepl;
        const char* pinInTrace;  // the C_Login the module saw
    } cases[] = {
        {"blanks around the PIN are dropped", false, "  4739 ", true, "user=0x1 value=34373339"},
        {"a PIN-pad reader takes the PIN itself, unchecked", true, "not a PIN", false, "user=0x1 value=-"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        useNewRegistryPath();
        card_->useReader(test.pinPad);
        user_.reset();
        ASSERT_EQ(login_.Login(dbmender::kLoginCard, "", test.typed, 1033, test.autoRepl, user_, message_), 0)
            << log_.all();
        EXPECT_EQ(user_->DBUserID, id);
        EXPECT_TRUE(user_->IsGlobal);
        EXPECT_TRUE(user_->IsIDDI);
        EXPECT_EQ(user_->IsReaderPINPad, test.pinPad);
        EXPECT_TRUE(user_->Certificate);
        bool sawLogin = false;
        for (const std::string& call : card_->module().calls("C_Login"))
            sawLogin = sawLogin || call.find(test.pinInTrace) != std::string::npos;
        EXPECT_TRUE(sawLogin) << "no such login in the module's trace";
        // What a card login remembers, and what it leaves alone.
        EXPECT_EQ(login_.GetLastLoginValue(dbmender::kLastType, ""), "1");
        EXPECT_EQ(login_.GetLastLoginValue(dbmender::kCardLanguage, ""), "1033");
        EXPECT_EQ(login_.GetLastLoginValue(dbmender::kIsCardAutoRepl, ""), test.autoRepl ? "True" : "False");
        for (const auto kind : {dbmender::kGlobalName, dbmender::kLanguage, dbmender::kIsAutoRepl, dbmender::kLocalName,
                                dbmender::kLocalLanguage})
            EXPECT_EQ(login_.GetLastLoginValue(kind, "none"), "none") << dbmender::clsLogin::LastLoginValueName(kind);
        EXPECT_EQ(savedLoginType(id), 1);
    }
    EXPECT_EQ(log_.all().find(kCardPin), std::string::npos) << "the PIN reached the log";
}

}  // namespace

int main(int argc, char* argv[])
{
    dbmender_test::useDefaultCardLibrary(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
