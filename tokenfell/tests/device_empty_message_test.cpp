// SignData of an empty DataIn array signs the empty message, as any other
// message: with the vendor mechanism (SHA-256 with RSA over no bytes) and
// with mechanism 1 (SHA-1 of no bytes on the card, checked on the card).
#include <gtest/gtest.h>

#include <string>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/session_fixtures.h"

namespace {

struct EmptyMessageCase {
    const char* name;
    const char* mechanism;  // parameter 11
    const char* digest;     // of the signature openssl checks
};

void PrintTo(const EmptyMessageCase& c, std::ostream* out) { *out << c.name; }

class DeviceEmptyMessage : public ::testing::TestWithParam<EmptyMessageCase> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DeviceEmptyMessage, IsSigned)
{
    tftest::VendorModule vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}));
    const tftest::CardDevice device;
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string(GetParam().mechanism)), S_OK);
    const tftest::BytesResult signature = device.sign(u"1234", tftest::Bytes{});
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(tftest::opensslVerifies(temp, tftest::devicePki().user.der, GetParam().digest, tftest::Bytes{},
                                        signature.bytes));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, DeviceEmptyMessage,
                         ::testing::Values(EmptyMessageCase{"VendorSingle", "3612540992", "sha256"},
                                           EmptyMessageCase{"RsaOverSha1", "1", "sha1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
