// Reading parameter 9 (the PIN change) does not load the vendor library: on
// a device that has not used the card yet it answers ECer_NOLIBRARY and the
// library never sees a call; once a card call has loaded the library, the
// PIN change runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"

namespace {

using ::testing::Contains;

TEST(DevicePinChangeLibrary, AFreshDeviceAnswersNoLibrary)
{
    tftest::TempFolder temp;
    tftest::VendorModule vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}));
    const tftest::CardDevice device;
    tftest::DeviceLog log(device);

    const tftest::ParamResult got = device.get(ECdp_PKCS11PINCHANGE);
    EXPECT_EQ(got.hr, ECer_NOLIBRARY);
    EXPECT_FALSE(got.set);
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarila se inicializace parametru CR+"));
    EXPECT_TRUE(log.messagesIn("](CheckPKCS11Init)").empty());
    EXPECT_TRUE(vendor.trace().empty());

    // After a card call the library is there, and the dialog runs.
    EXPECT_EQ(device.state(), ECds_READY);
    const tftest::ParamResult changed = device.get(ECdp_PKCS11PINCHANGE);
    EXPECT_EQ(changed.hr, S_OK);
    EXPECT_EQ(changed.value, "0");
    EXPECT_EQ(vendor.callCount("C_SetPIN"), 1u);
}

}  // namespace
