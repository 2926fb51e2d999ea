// A SignData on a token that is still logged in (a PKCS#11 login belongs to
// the whole process: an earlier SignData, Open, a signature that failed after
// its login, or another device made it): the device logs in again for every
// signature, the library refuses the second login, and nothing is signed,
// whatever PIN the call brings; an empty password, which logs nobody in,
// signs nothing either. Only Close ends the login; Open leaves the new
// session logged in. On the vendor stand-in and on SoftHSM2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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

const tftest::Bytes& signedData()
{
    static const tftest::Bytes data = tftest::bytesOf("signed twice");
    return data;
}

// What the first device does before the second SignData; each leaves the
// token logged in, but Close.
void signWithPin(const CardDevice& device) { ASSERT_EQ(device.sign(kPin, signedData()).status, 0); }
void openWithPin(const CardDevice& device) { ASSERT_EQ(device.open(kPin).status, 0); }
void signThenOpen(const CardDevice& device)
{
    signWithPin(device);
    openWithPin(device);
}
void signThenClose(const CardDevice& device)
{
    signWithPin(device);
    ASSERT_EQ(device.close().status, 0);
}
// A SignData whose login passes and whose signature the card refuses.
void failToSignAfterTheLogin(const CardDevice& device)
{
    const tftest::ParamResult mechanism = device.get(ECdp_PKCS11HASHMECHANISM);
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string("305419896")), S_OK);  // no card knows 0x12345678
    EXPECT_EQ(device.sign(kPin, signedData()).status, ECer_MECHANISM);
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, mechanism.value), S_OK);
}

struct ReloginCase {
    const char* name;
    void (*before)(const CardDevice&);
    bool secondDevice;  // the second SignData goes through another device of the process
    const char16_t* pin;
    LONG status;
};

void PrintTo(const ReloginCase& c, std::ostream* out) { *out << c.name; }

const ReloginCase kReloginCases[] = {
    {"SamePin", signWithPin, false, kPin, ECer_ALREADYLOGGEDIN},
    {"WrongPin", signWithPin, false, kWrongPin, ECer_ALREADYLOGGEDIN},
    {"DifferentPin", signWithPin, false, kOtherPin, ECer_ALREADYLOGGEDIN},
    {"EmptyPin", signWithPin, false, u"", ECer_LOGIN},
    {"WrongPinAfterOpen", signThenOpen, false, kWrongPin, ECer_ALREADYLOGGEDIN},
    {"SamePinAfterOpen", signThenOpen, false, kPin, ECer_ALREADYLOGGEDIN},
    {"EmptyPinAfterOpen", openWithPin, false, u"", ECer_LOGIN},
    {"WrongPinAfterAFailedSignature", failToSignAfterTheLogin, false, kWrongPin, ECer_ALREADYLOGGEDIN},
    {"EmptyPinAfterAFailedSignature", failToSignAfterTheLogin, false, u"", ECer_LOGIN},
    {"WrongPinAfterClose", signThenClose, false, kWrongPin, ECer_PININCORRECT},
    {"SamePinAfterClose", signThenClose, false, kPin, 0},
    {"EmptyPinAfterClose", signThenClose, false, u"", ECer_LOGIN},
    {"SamePinOnASecondDevice", signWithPin, true, kPin, ECer_ALREADYLOGGEDIN},
    {"EmptyPinOnASecondDevice", signWithPin, true, u"", ECer_LOGIN},
    {"EmptyPinOnASecondDeviceAfterOpen", openWithPin, true, u"", ECer_LOGIN},
};

// Runs the case's first step on `first`, then signs with the case's PIN on
// `first` or `second`: only a signature after a fresh login with the right
// PIN is made. `beforeSecondCall` runs just before that signature.
void expectRelogin(const CardDevice& first, const CardDevice& second, const ReloginCase& c,
                   const std::function<void()>& beforeSecondCall = [] {})
{
    c.before(first);
    beforeSecondCall();
    const tftest::BytesResult again = (c.secondDevice ? second : first).sign(c.pin, signedData());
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
    const CardDevice first;
    const CardDevice second;
    expectRelogin(first, second, GetParam(), [&] { vendor.clearTrace(); });
    // The second call asked the card for a signature only after its login.
    EXPECT_EQ(vendor.callCount("C_SignInit"), GetParam().status == 0 ? 1u : 0u);
}

std::string caseName(const ::testing::TestParamInfo<ReloginCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(StandIn, DeviceRelogin, ::testing::ValuesIn(kReloginCases), caseName);

// ---------------------------------------------------------------- SoftHSM2

// One SoftHSM2 token with the user's certificate and keys for the suite; the
// devices sign with mechanism 1 (SHA-1 on the card, then CKM_RSA_PKCS), the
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
    const CardDevice first(tftest::SoftHsm::kModulePath16);
    const CardDevice second(tftest::SoftHsm::kModulePath16);
    for (const CardDevice* device : {&first, &second})
        ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    expectRelogin(first, second, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SoftHsm, DeviceReloginSoftHsm, ::testing::ValuesIn(kReloginCases), caseName);

}  // namespace
