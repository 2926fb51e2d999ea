// Signatures the device does not take: with mechanism 1 on a 2048-bit key
// the signature does not fit the mechanism's buffer, and a card may answer
// the length query with a length beyond reason. The status is ECer_TOKEN,
// but the device is not left with an unfinished signing operation: the next
// SignData of the same device (another mechanism, as Signatrix sets it)
// signs. The card needs no login.
#include <gtest/gtest.h>

#include <string>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/session_fixtures.h"

namespace {

TEST(DeviceSignatureTooLarge, TheSessionSignsAgainAfterwards)
{
    tftest::TempFolder temp;
    tftest::VendorSlot card = tftest::cardWith(tftest::devicePki().user2048);
    card.flags = {"TOKEN_INITIALIZED"};
    tftest::VendorModule vendor(temp, tftest::configWith({card}));
    const tftest::CardDevice device;
    const tftest::Bytes data = tftest::bytesOf("after a failure");

    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    const tftest::BytesResult tooLarge = device.sign(u"", data);
    EXPECT_EQ(tooLarge.status, ECer_TOKEN);
    EXPECT_FALSE(tooLarge.arrayHandedOut);

    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::to_string(0xD7530040u)), S_OK);
    const tftest::BytesResult signature = device.sign(u"", data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(tftest::opensslVerifies(temp, tftest::devicePki().user2048.der, "sha256", data, signature.bytes));
    EXPECT_EQ(vendor.callCount("C_OpenSession"), 1u);
}

// A length query answered with 2^41 bytes: nothing is allocated for it, and
// the operation that the query left active is ended.
TEST(DeviceSignatureTooLarge, ALengthBeyondReasonIsRefusedAndTheDeviceSignsAgain)
{
    tftest::TempFolder temp;
    tftest::VendorSlot card = tftest::cardWith(tftest::devicePki().user);
    card.flags = {"TOKEN_INITIALIZED"};
    card.signLength = "2199023255552";
    tftest::VendorConfig config = tftest::configWith({card});
    tftest::VendorModule vendor(temp, config);
    const tftest::CardDevice device;
    const tftest::Bytes data = tftest::bytesOf("after a careless answer");

    const tftest::BytesResult refused = device.sign(u"", data);
    EXPECT_EQ(refused.status, ECer_TOKEN);
    EXPECT_FALSE(refused.arrayHandedOut);

    config.slots[0].signLength.clear();
    vendor.update(config);
    const tftest::BytesResult signature = device.sign(u"", data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(tftest::opensslVerifies(temp, tftest::devicePki().user.der, "sha256", data, signature.bytes));
}

}  // namespace
