// A SignData on a session that is still logged in: the device logs in again
// for every signature, the library refuses the second login, and nothing is
// signed, whatever PIN the call brings. Only Close ends the login; Open
// leaves the new session logged in. On the vendor stand-in and on SoftHSM2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/session_fixtures.h"
#include "support/softhsm.h"

namespace {

using tftest::CardDevice;

using tftest::kPin;
constexpr char16_t kWrongPin[] = u"9999";
constexpr char16_t kOtherPin[] = u"4321";

// What the cases below do to a device whose session is logged in, and what
// a SignData then answers.
struct ReloginCase {
    const char* name;
    void (*between)(const CardDevice&);  // nullptr: nothing
    const char16_t* pin;
    LONG status;
};

void PrintTo(const ReloginCase& c, std::ostream* out) { *out << c.name; }

void openWithPin(const CardDevice& device) { ASSERT_EQ(device.open(kPin).status, 0); }
void closeSession(const CardDevice& device) { ASSERT_EQ(device.close().status, 0); }

const ReloginCase kReloginCases[] = {
    {"SamePin", nullptr, kPin, ECer_ALREADYLOGGEDIN},
    {"WrongPin", nullptr, kWrongPin, ECer_ALREADYLOGGEDIN},
    {"DifferentPin", nullptr, kOtherPin, ECer_ALREADYLOGGEDIN},
    {"WrongPinAfterOpen", openWithPin, kWrongPin, ECer_ALREADYLOGGEDIN},
    {"SamePinAfterOpen", openWithPin, kPin, ECer_ALREADYLOGGEDIN},
    {"WrongPinAfterClose", closeSession, kWrongPin, ECer_PININCORRECT},
    {"SamePinAfterClose", closeSession, kPin, 0},
};

// Signs once with the right PIN, runs the case's step, signs again: only a
// signature after a fresh login with the right PIN is made.
void expectRelogin(const CardDevice& device, const ReloginCase& c)
{
    const tftest::Bytes data = tftest::bytesOf("signed twice");
    ASSERT_EQ(device.sign(kPin, data).status, 0);
    if (c.between)
        c.between(device);
    const tftest::BytesResult again = device.sign(c.pin, data);
    EXPECT_EQ(again.hr, S_OK);
    EXPECT_EQ(again.status, c.status);
    EXPECT_EQ(again.arrayHandedOut, c.status == 0);
}

// ---------------------------------------------------------------- the stand-in

class DeviceRelogin : public ::testing::TestWithParam<ReloginCase> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DeviceRelogin, SignsOnlyAfterAFreshLoginWithTheRightPin)
{
    tftest::VendorModule vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}));
    const CardDevice device;
    expectRelogin(device, GetParam());
    // One signature, or two when the second call logged in afresh.
    EXPECT_EQ(vendor.callCount("C_SignInit"), GetParam().status == 0 ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(StandIn, DeviceRelogin, ::testing::ValuesIn(kReloginCases));

// ---------------------------------------------------------------- SoftHSM2

// One SoftHSM2 token with the user's certificate and keys for the suite; the
// device signs with mechanism 1 (SHA-1 on the card, then CKM_RSA_PKCS), the
// one mechanism of the device that a standard library knows.
class DeviceReloginSoftHsm : public ::testing::TestWithParam<ReloginCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!tftest::SoftHsm::available())
            return;
        suite_ = std::make_unique<Suite>();
        ASSERT_TRUE(suite_->softHsm.initToken("relogin", "1234"));
        ASSERT_TRUE(suite_->softHsm.writeCertificateWithKeys("relogin", "1234", tftest::devicePki().user, "01"));
    }
    static void TearDownTestSuite() { suite_.reset(); }

    void SetUp() override
    {
        if (!suite_)
            GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        oneToken.emplace();
        settings.emplace();
    }

    using Suite = tftest::SoftHsmSuite;
    static inline std::unique_ptr<Suite> suite_;

    std::optional<tftest::SoftHsmWithoutFreeSlot> oneToken;
    std::optional<tftest::SoftHsmWithVendorSettings> settings;
};

TEST_P(DeviceReloginSoftHsm, SignsOnlyAfterAFreshLoginWithTheRightPin)
{
    const CardDevice device(u"/usr/lib/softhsm/libsofthsm2.so");
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    expectRelogin(device, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SoftHsm, DeviceReloginSoftHsm, ::testing::ValuesIn(kReloginCases));

}  // namespace
