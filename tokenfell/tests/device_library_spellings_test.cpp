// Two devices whose parameter 2 spells the same library file differently
// share its one initialised library, as two devices with the same name do:
// the second device works at its first call, and its calls leave the first
// device's session open.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"

namespace {

TEST(DeviceLibrarySpellings, SecondSpellingSharesTheLibraryAndLeavesTheFirstSessionOpen)
{
    tftest::TempFolder temp;
    tftest::VendorModule vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}));
    const std::filesystem::path file(tftest::VendorModule::libraryPath());
    const tftest::CardDevice first;
    const tftest::CardDevice second((file.parent_path() / "." / file.filename()).u16string());

    ASSERT_EQ(first.certificateCount(), 1);  // opens the first device's session
    for (int call = 0; call < 2; ++call) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(second.state(&hr), ECds_READY);
        EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(first.certificateCount(), 1);

    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
    EXPECT_EQ(vendor.callCount("C_Finalize"), 0u);
    EXPECT_EQ(vendor.callCount("C_OpenSession"), 1u);
    EXPECT_EQ(vendor.callCount("C_CloseSession"), 0u);
}

}  // namespace
