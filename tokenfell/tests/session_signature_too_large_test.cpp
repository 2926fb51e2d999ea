// A signature larger than the buffer of mechanism 1 (a 2048-bit key: the
// card asks for 256 bytes, the buffer holds 128): Sign reports ECer_TOKEN,
// and the signing operation the card left open is ended, so that the same
// session signs again. On the vendor stand-in and on SoftHSM2.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/device_fixtures.h"
#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"
#include "support/softhsm.h"

namespace {

using tftest::sessionPki;

const std::vector<BYTE> kTooLargeData{'t', 'o', 'o', ' ', 'l', 'a', 'r', 'g', 'e'};

// Sign with mechanism 1 fails on a 2048-bit key; the session then signs with
// CKM_SHA256_RSA_PKCS, a signature openssl accepts.
void expectSignsAgainAfterTheFailure(const tftest::TempFolder& temp, clsPKCS11Session& session)
{
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    session.Init(nullptr, u"", clsPKCS11Session::kHashMechanismRsaPkcs, 0, {}, u"", u"");
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(kTooLargeData, signature), ECer_TOKEN);
    EXPECT_TRUE(signature.empty());

    session.Init(nullptr, u"", CKM_SHA256_RSA_PKCS, 0, {}, u"", u"");
    ASSERT_EQ(session.Sign(kTooLargeData, signature), 0);
    EXPECT_TRUE(tftest::opensslVerifies(temp, sessionPki().user2048().der, "sha256", kTooLargeData, signature));
}

class SessionTooLargeStandIn : public tftest::VendorSessionTest {};

TEST_F(SessionTooLargeStandIn, SignsAgainAfterASignatureTooLargeForItsBuffer)
{
    startLoggedIn(config({card(sessionPki().user2048())}));
    expectSignsAgainAfterTheFailure(temp, session);
    // The answer that did not fit was fetched whole and thrown away.
    const std::vector<std::string> signs = vendor->calls("C_Sign");
    ASSERT_GE(signs.size(), 2u);
    EXPECT_NE(signs[0].find("buffer=128 -> 0x150"), std::string::npos) << signs[0];
    EXPECT_NE(signs[1].find("buffer=256 -> 0x0"), std::string::npos) << signs[1];
}

class SessionTooLargeSoftHsm : public tftest::SessionTest {
protected:
    static void SetUpTestSuite()
    {
        if (!tftest::SoftHsm::available())
            return;
        suite_ = std::make_unique<Suite>();
        ASSERT_TRUE(suite_->softHsm.initToken("too-large", "1234"));
        ASSERT_TRUE(suite_->softHsm.writeCertificateWithKeys("too-large", "1234", sessionPki().user2048(), "01"));
    }
    static void TearDownTestSuite() { suite_.reset(); }

    void SetUp() override
    {
        if (!suite_)
            GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        oneToken.emplace();
        settings.emplace();
    }
    void TearDown() override
    {
        session.Close();
        library.Close();
    }

    using Suite = tftest::SoftHsmSuite;
    static inline std::unique_ptr<Suite> suite_;

    std::optional<tftest::SoftHsmWithoutFreeSlot> oneToken;
    std::optional<tftest::SoftHsmWithVendorSettings> settings;
};

TEST_F(SessionTooLargeSoftHsm, SignsAgainAfterASignatureTooLargeForItsBuffer)
{
    ASSERT_TRUE(load(tftest::SoftHsm::kModulePath));
    ASSERT_EQ(session.OpenSession(&library, u"1234", true), 0);
    expectSignsAgainAfterTheFailure(temp, session);
}

}  // namespace
