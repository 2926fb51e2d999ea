// The last signing status: one value for the whole process, which every
// PKCS#7 object hands its device as the status argument of SignData, and
// which each signing sets to 0 before it asks the device, so that a status
// left by an earlier signing is never reported for a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

constexpr LONG kWrongPassword = static_cast<LONG>(0x80041022u);

struct SigningObject {
    SigningObject() { EXPECT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK); }

    // GetSignedMessage of the object's message (none unless put): its status.
    LONG signMessage()
    {
        BSTR message = nullptr;
        LONG status = -1;
        EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
        SysFreeString(message);
        return status;
    }

    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    SigningDevice device{testPki().user.derBytes()};
};

TEST(LastSignStatus, AnEarlierDeviceStatusIsNotReportedForALaterSigning)
{
    SigningObject refused;
    refused.device.signStatus = kWrongPassword;
    ASSERT_EQ(refused.pkcs7->put_Message(ECdf_BINARY, byteBstr({1, 2, 3}).get()), S_OK);
    ASSERT_EQ(refused.signMessage(), kWrongPassword);

    // No message: the device is not asked, and there is no signature.
    SigningObject empty;
    EXPECT_EQ(empty.signMessage(), ECer_SIGNFAILED);
    EXPECT_TRUE(empty.device.signedInputs().empty());
}

TEST(LastSignStatus, EveryObjectHandsItsDeviceTheSameStatus)
{
    SigningObject first;
    SigningObject second;
    for (SigningObject* object : {&first, &second}) {
        ASSERT_EQ(object->pkcs7->put_Message(ECdf_BINARY, byteBstr({4, 5}).get()), S_OK);
        ASSERT_EQ(object->signMessage(), 0);
    }
    const auto statusOf = [](const SigningObject& object) {
        const std::vector<FakeCryptoDevice::Call>& calls = object.device.fake().calls;
        const auto signing = std::find_if(calls.begin(), calls.end(),
                                          [](const FakeCryptoDevice::Call& call) { return call.method == "SignData"; });
        return signing == calls.end() ? nullptr : signing->status;
    };
    ASSERT_NE(statusOf(first), nullptr);
    EXPECT_EQ(statusOf(first), statusOf(second));
}

}  // namespace
}  // namespace sxtest
