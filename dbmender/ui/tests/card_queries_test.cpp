// The login logic's card queries the program itself does not call: whether
// the card's last PIN try is left, and whether the card holds a certificate
// that the signing filter leaves out. They live in this program because the
// card device finds the vendor stand-in here under its default library name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cls_login.h"
#include "log_capture.h"
#include "support/login_card.h"
#include "support/login_pki.h"
#include "support/login_servers.h"
#include "support/vendor_module.h"
#include "testsupport/environment.h"
#include "testsupport/process.h"

namespace {

using dbmender::clsLogin;
using dbmender_test::loginPki;

constexpr char kPin[] = "1234";

class CardQueries : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dbmender_test::registerLoginServers();
        caFolder_ = std::make_unique<testsupport::TempFolder>();
        testsupport::runChecked({"openssl", "x509", "-in", (loginPki().folder / "ca.pem").string(), "-outform", "DER",
                                 "-out", caFolder_->file("ca.der")});
    }
    static void TearDownTestSuite() { caFolder_.reset(); }

    // The identifier user's card; `lastTry`: the card has one PIN try left.
    static tftest::VendorConfig card(bool present, bool lastTry)
    {
        tftest::VendorConfig config =
            dbmender_test::cardWith(loginPki().withIdentifier, {.present = present, .pin = kPin});
        if (lastTry) config.slots.front().flags.push_back("USER_PIN_FINAL_TRY");
        return config;
    }

    static std::string caCertificate() { return caFolder_->file("ca.der"); }

    testsupport::TempFolder folder_;
    dbmender_test::LogCapture log_;
    static std::unique_ptr<testsupport::TempFolder> caFolder_;
};

std::unique_ptr<testsupport::TempFolder> CardQueries::caFolder_;

struct LastTryCase {
    const char* name;
    bool present;
    bool lastTry;
    bool expected;
};

TEST_F(CardQueries, LastTryIsReportedOnlyForAReadyCard)
{
    const LastTryCase cases[] = {
        {"ready card, last try left", true, true, true},
        {"ready card", true, false, false},
        {"no card in the reader", false, true, false},
    };
    tftest::VendorModule vendor(folder_, card(true, false));
    for (const LastTryCase& test : cases) {
        SCOPED_TRACE(test.name);
        vendor.update(card(test.present, test.lastTry));
        clsLogin login;
        EXPECT_EQ(login.GetIsLastTry(), test.expected);
    }
}

TEST_F(CardQueries, NoCardSoftwareIsNoLastTry)
{
    testsupport::ScopedEnv noConfig("VENDORPKCS11_CONFIG", folder_.file("missing.conf"));
    clsLogin login;
    EXPECT_FALSE(login.GetIsLastTry());
}

TEST_F(CardQueries, SelfSignedCertificateIsFoundByTheSigningFilter)
{
    struct Case {
        const char* name;
        bool withSelfSigned;
    } cases[] = {{"signing certificate only", false}, {"and a self-signed one", true}};
    tftest::VendorModule vendor(folder_, card(true, false));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        tftest::VendorConfig config = card(true, false);
        if (test.withSelfSigned)
            config.slots.front().objects.push_back(tftest::VendorObject::certificate("02", caCertificate(), "CA"));
        vendor.update(config);
        clsLogin login;
        EXPECT_EQ(login.IsSelfSignCert(kPin), test.withSelfSigned) << log_.all();
    }
}

}  // namespace
