// The card device over SoftHSM2, a PKCS#11 library nobody here wrote: the
// state and flags it reports, the certificate and login slots, and the plain
// RSA signature over SHA-1 (mechanism 1), checked by the library itself and
// by `openssl`. Objects are written with pkcs11-tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/session_fixtures.h"
#include "support/softhsm.h"

namespace {

using tftest::CardDevice;
using tftest::DeviceLog;
using ::testing::Contains;

// The token label and PIN given to initToken and to every writeObject call below; the tests that
// verify or sign with tftest::kPin expect the login to succeed, so that PIN has to be the one set
// here.
constexpr char kTokenLabel[] = "tokenfell";
constexpr char kPinText[] = "1234";
// The SoftHSM2 module path as UTF-16 text; it is passed to the CardDevice constructor and, in the
// last test, through ECdp_PKCS11DLL.
constexpr const char16_t* kSoftHsm = tftest::SoftHsm::kModulePath16;

// Each test gets its own initialised token holding the user's certificate, private key and public
// key, all written under the same id "01".
class DeviceSoftHsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP only returns from SetUp, so the fixture members stay unconstructed; derived
        // fixtures must check IsSkipped themselves.
        if (!tftest::SoftHsm::available())
            GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        // SoftHSM is built on this test's temp folder, so no token state carries over from one
        // test to the next.
        softHsm.emplace(temp);
        ASSERT_TRUE(softHsm->initToken(kTokenLabel, kPinText));
        const tftest::CertificateFiles& user = tftest::devicePki().user;
        // The public key object is written from DER that openssl derives from the user's private
        // key with "pkey -pubout".
        const std::string publicKey = temp.file("user-public.der");
        ASSERT_EQ(
            tftest::runOpenssl({"pkey", "-in", user.key.string(), "-pubout", "-outform", "DER", "-out", publicKey})
                .exitCode,
            0);
        // An ASSERT failing here returns from SetUp before the next write, so later objects are
        // only written when the earlier ones succeeded.
        ASSERT_TRUE(softHsm->writeObject(kTokenLabel, kPinText, user.der, "cert", "01"));
        ASSERT_TRUE(softHsm->writeObject(kTokenLabel, kPinText, user.key, "privkey", "01"));
        ASSERT_TRUE(softHsm->writeObject(kTokenLabel, kPinText, publicKey, "pubkey", "01"));
        // Constructed last, only after every object is on the token; a failed ASSERT above leaves
        // it empty.
        oneToken.emplace();
    }

    tftest::TempFolder temp;
    // Held in optionals so a skipped test constructs none of them; members are destroyed in
    // reverse order, so oneToken goes before softHsm and both go before temp.
    std::optional<tftest::SoftHsm> softHsm;
    std::optional<tftest::SoftHsmWithoutFreeSlot> oneToken;
};

// With objects but no vendor settings the device is already ECds_READY; both flags read "0", and
// the library version is only checked for the "digits.digits" shape, not for a given value.
TEST_F(DeviceSoftHsm, ReportsTheTokensStateAndFlags)
{
    const CardDevice device(kSoftHsm);
    EXPECT_EQ(device.state(), ECds_READY);
    EXPECT_EQ(device.get(ECdp_PKCS11NOLOGIN).value, "0");
    EXPECT_EQ(device.get(ECdp_PKCS11PINPAD).value, "0");
    const tftest::ParamResult version = device.get(ECdp_PKCS11LIBVERSION);
    EXPECT_EQ(version.hr, S_OK);
    EXPECT_TRUE(std::regex_match(version.value, std::regex("[0-9]+\\.[0-9]+"))) << version.value;
}

// Without SoftHsmWithVendorSettings the certificate count fails: it returns -1, reports
// ECer_VENDORSETTING through hr, and the reason is logged under the get_CertificateCount tag.
TEST_F(DeviceSoftHsm, AStandardLibraryRefusesTheVendorSettings)
{
    const CardDevice device(kSoftHsm);
    DeviceLog log(device);
    HRESULT hr = S_OK;
    EXPECT_EQ(device.certificateCount(&hr), -1);
    EXPECT_EQ(hr, ECer_VENDORSETTING);
    EXPECT_THAT(log.messagesIn("](get_CertificateCount)"), Contains("nepodarila se inicializace parametru CR+"));
}

// Adds the vendor settings on top of the prepared token.
class DeviceSoftHsmWithSettings : public DeviceSoftHsm {
protected:
    void SetUp() override
    {
        DeviceSoftHsm::SetUp();
        // A skip or fatal failure in the base SetUp only ends that call, so this check is what
        // keeps the settings from being emplaced on a token that was never prepared.
        if (!IsSkipped() && !HasFatalFailure())
            settings.emplace();
    }

    // Declared after the base members, so it is destroyed before oneToken and softHsm.
    std::optional<tftest::SoftHsmWithVendorSettings> settings;
};

// With the settings the single certificate is found without any login; getCert with an empty text
// returns exactly the DER written in SetUp.
TEST_F(DeviceSoftHsmWithSettings, FindsTheCertificateWithoutALogin)
{
    const CardDevice device(kSoftHsm);
    EXPECT_EQ(device.certificateCount(), 1);
    const tftest::BytesResult certificate = device.getCert(u"");
    EXPECT_EQ(certificate.status, 0);
    EXPECT_EQ(certificate.bytes, tftest::readBytes(tftest::devicePki().user.der));
    EXPECT_TRUE(device.certificate(0));
}

// A wrong PIN is answered with ECer_PININCORRECT; the same device object still accepts the right
// PIN afterwards and returns the certificate and a non-empty serial.
TEST_F(DeviceSoftHsmWithSettings, VerifiesTheLoginWithTheTokensPin)
{
    const CardDevice device(kSoftHsm);
    EXPECT_EQ(device.verify(u"9999").status, ECer_PININCORRECT);
    const CardDevice::Verification verified = device.verify(tftest::kPin);
    EXPECT_EQ(verified.status, 0);
    EXPECT_TRUE(verified.certificate);
    EXPECT_FALSE(verified.serial.empty());
}

TEST_F(DeviceSoftHsmWithSettings, SignsWithRsaOverSha1AndChecksTheSignature)
{
    const CardDevice device(kSoftHsm);
    // Without this setting the default mechanism is one SoftHSM does not know, as
    // VendorMechanismsAreNotKnownToIt shows.
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    const tftest::Bytes data = tftest::bytesOf("signed by SoftHSM");
    const tftest::BytesResult signature = device.sign(tftest::kPin, data);
    ASSERT_EQ(signature.status, 0);
    // openssl checks the signature with the public key taken from the user's certificate and a
    // SHA-1 digest of the same data.
    EXPECT_TRUE(tftest::opensslVerifies(temp, tftest::devicePki().user.der, "sha1", data, signature.bytes));
    // SoftHSM answers the second login of the same user with
    // CKR_USER_ALREADY_LOGGED_IN: nothing is signed until Close ends the
    // login.
    EXPECT_EQ(device.sign(tftest::kPin, data).status, ECer_ALREADYLOGGEDIN);
    // Close ends the login, so the next sign call can log in again.
    ASSERT_EQ(device.close().status, 0);
    const tftest::BytesResult again = device.sign(tftest::kPin, data);
    EXPECT_EQ(again.status, 0);
    // The scheme is deterministic: the same key over the same data gives byte-identical
    // signatures, so the two results must be equal.
    EXPECT_EQ(again.bytes, signature.bytes);
}

// The failure shows only in status: hr stays S_OK while status carries ECer_MECHANISM.
TEST_F(DeviceSoftHsmWithSettings, VendorMechanismsAreNotKnownToIt)
{
    const CardDevice device(kSoftHsm);
    const tftest::BytesResult signature = device.sign(tftest::kPin, tftest::bytesOf("data"));
    EXPECT_EQ(signature.hr, S_OK);
    EXPECT_EQ(signature.status, ECer_MECHANISM);
}

// A device built without a path starts on the vendor module, whose one slot has no token; setting
// ECdp_PKCS11DLL takes effect at the next state query, which loads SoftHSM and finalizes the
// vendor module exactly once.
TEST_F(DeviceSoftHsmWithSettings, AnotherLibraryIsLoadedByTheNextStateQuery)
{
    tftest::VendorSlot empty;
    empty.token = false;
    tftest::VendorModule vendor(temp, tftest::configWith({empty}));
    const CardDevice device;
    EXPECT_EQ(device.state(), ECds_NOCARD);
    ASSERT_EQ(device.put(ECdp_PKCS11DLL, std::u16string(kSoftHsm)), S_OK);
    EXPECT_EQ(device.state(), ECds_READY);
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
}

}  // namespace
