// A device that answers a single signing with status 0 and no signature:
// SignMessages has the SignedData generator ask the device to sign the
// content again and wraps that signature; GetSignedMessage gives up with
// ECer_SIGNFAILED.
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

class EmptySignature : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
        // The first answer is empty, every later one a signature.
        device.signAnswer = [this](const Bytes&) { return answers++ == 0 ? Bytes{} : kSignature; };
    }

    const Bytes kSignature = Bytes(256, 0x3C);
    const Bytes kMessage = bytesOf("signed on the second request");
    int answers = 0;
    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    SigningDevice device{testPki().user.derBytes()};
};

TEST_F(EmptySignature, SignMessagesAsksTheDeviceAgain)
{
    LONG status = -1;
    ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr(kMessage).get(), &status), S_OK);
    LONG count = -1;
    ASSERT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr("").get(), &count, &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, 1);
    // Both requests signed the message itself.
    EXPECT_EQ(device.signedInputs(), (std::vector<Bytes>{kMessage, kMessage}));

    BSTR out = nullptr;
    ASSERT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &out), S_OK);
    const winplat::BStr signedData = winplat::BStr::adopt(out);
    const Bytes der = bstrBytesOf(signedData.get());
    EXPECT_NE(std::search(der.begin(), der.end(), kSignature.begin(), kSignature.end()), der.end());
}

TEST_F(EmptySignature, GetSignedMessageGivesUp)
{
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr(kMessage).get()), S_OK);
    BSTR message = nullptr;
    LONG status = -1;
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    EXPECT_EQ(status, ECer_SIGNFAILED);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(device.signedInputs().size(), 1u);
}

}  // namespace
}  // namespace sxtest
