// get_SignedMessage when handing out a signed message fails inside (the
// copy of the SignedData cannot be allocated): the error line
// "catch - UnknowError", no message, and ECer_UNEXPECTED as the HRESULT, not
// a success with an empty message. The entry stays and is handed out by the
// next call.
//
// The failure is made by this program's SysAllocStringByteLen, which fails
// one allocation of an armed byte length and passes every other one on to
// the COM runtime's.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"
#include "winplat/oleauto.h"

namespace {

// The byte length of the next BSTR allocation to fail; 0: none.
std::atomic<UINT> failingBstrLength{0};

}  // namespace

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    UINT armed = len;
    if (len != 0 && failingBstrLength.compare_exchange_strong(armed, 0))
        return nullptr;
    using Allocate = BSTR (*)(const char*, UINT);
    static const auto next = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "_Z21SysAllocStringByteLenPKcj"));
    return next(psz, len);
}

namespace sxtest {
namespace {

TEST(SignedMessageFailure, IsAnUnexpectedErrorWithoutAMessage)
{
    const auto pkcs7 = makePkcs7();
    SigningDevice device(testPki().user.derBytes());
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
    LONG status = -1;
    ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr({1, 2, 3}).get(), &status), S_OK);
    LONG count = -1;
    ASSERT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr("").get(), &count, &status), S_OK);
    ASSERT_EQ(count, 1);
    BSTR out = nullptr;
    ASSERT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &out), S_OK);
    const winplat::BStr signedData = winplat::BStr::adopt(out);
    const UINT length = SysStringByteLen(signedData.get());

    Pkcs7Log log(pkcs7);
    BSTR failed = signedData.get();  // whatever the caller had there is not freed
    failingBstrLength = length;
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &failed), ECer_UNEXPECTED);
    EXPECT_EQ(failingBstrLength.load(), 0u) << "no copy of the signed message was made";
    failingBstrLength = 0;
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(log.contains("](get_SignedMessage)\tcatch - UnknowError"));

    ASSERT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &out), S_OK);
    const winplat::BStr again = winplat::BStr::adopt(out);
    EXPECT_EQ(bstrBytesOf(again.get()), bstrBytesOf(signedData.get()));
}

}  // namespace
}  // namespace sxtest
