// CkrToStatus: the status and the two error lines for each PKCS#11 return
// value, and the caller's default for every value it does not know.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "clsPKCS11.h"
#include "common/log_module.h"
#include "common/status_codes.h"
#include "support/log_capture.h"

// The test program uses the plain classes, so it is the module.
COMMON_LOG_MODULE("Tokenfell");

namespace {

using ::testing::ElementsAre;

struct CkrCase {
    CK_RV value;
    HRESULT defaultStatus;
    HRESULT status;
    const char* errorLine;
    const char* meaningLine;
};

const CkrCase kCases[] = {
    {CKR_ARGUMENTS_BAD, ECer_TOKEN, ECer_ARGUMENTSBAD, "CKR error:7 (0x7)",
     "nepodarilo se dokoncit akci - spatne argumenty"},
    {CKR_DEVICE_ERROR, ECer_TOKEN, ECer_DEVICEERROR, "CKR error:48 (0x30)",
     "nepodarilo se provest LOGIN - device error"},
    {CKR_FUNCTION_CANCELED, ECer_LOGIN, ECer_CANCELLED, "CKR error:80 (0x50)",
     "nepodarilo se dokoncit akci - uzivatel akci stornoval"},
    {CKR_MECHANISM_INVALID, ECer_TOKEN, ECer_MECHANISM, "CKR error:112 (0x70)",
     "nepodporovaný mechanismus čipovou kartou"},
    {CKR_PIN_INCORRECT, ECer_LOGIN, ECer_PININCORRECT, "CKR error:160 (0xa0)",
     "nepodarilo se provest LOGIN - spatny PIN"},
    {CKR_PIN_LOCKED, ECer_LOGIN, ECer_PINLOCKED, "CKR error:164 (0xa4)",
     "nepodarilo se provest LOGIN - PIN uzamcen"},
    {CKR_USER_ALREADY_LOGGED_IN, ECer_LOGIN, ECer_ALREADYLOGGEDIN, "CKR error:256 (0x100)",
     "nepodarilo se provest LOGIN - uzivatel je jiz prihlasen"},
    // Unknown values give the caller's default.
    {CKR_TOKEN_NOT_PRESENT, ECer_TOKEN, ECer_TOKEN, "CKR error:224 (0xe0)", "DefaultError"},
    {CKR_GENERAL_ERROR, ECer_NOLIBRARY, ECer_NOLIBRARY, "CKR error:5 (0x5)", "DefaultError"},
    {CKR_SESSION_EXISTS, ECer_VENDORSETTING, ECer_VENDORSETTING, "CKR error:182 (0xb6)", "DefaultError"},
    // %#x writes no prefix for 0.
    {CKR_OK, ECer_TOKEN, ECer_TOKEN, "CKR error:0 (0)", "DefaultError"},
    // Vendor values print as the 32-bit library printed them.
    {CKR_VENDOR_DEFINED | 1, ECer_TOKEN, ECer_TOKEN, "CKR error:-2147483647 (0x80000001)", "DefaultError"},
};

TEST(CkrToStatus, MapsEachValueAndWritesItsLines)
{
    for (const CkrCase& test : kCases) {
        SCOPED_TRACE(test.errorLine);
        tftest::LogCapture capture;
        EXPECT_EQ(CkrToStatus(test.value, test.defaultStatus), test.status);
        EXPECT_THAT(capture.messages(), ElementsAre(test.errorLine, test.meaningLine));
        for (const auto& line : capture.log().lines)
            EXPECT_EQ(line.level, 3);
    }
}

}  // namespace
