// Crypto_ValidateCertPass against the real devices: Cryptalon's PKCS#12
// device over key files made with openssl, and Tokenfell's card device over
// the vendor stand-in module; CryptoErrorToMessageID over its whole table.
#include "crypto_verification.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/status_codes.h"
#include "log_capture.h"
#include "support/login_card.h"
#include "support/login_pki.h"
#include "support/login_servers.h"
#include "support/vendor_module.h"
#include "testsupport/temp_folder.h"
#include "testsupport/test_pki.h"
#include "testsupport/typed_passwords.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

using dbmender::Crypto_ValidateCertPass;
using dbmender::CryptoErrorToMessageID;
using dbmender_test::loginPki;
using winplat::ComPtr;

// The PIN the suite's card is made with; the card tests look for it in the module's trace and make
// sure it is not in the log.
constexpr char kCardPin[] = "4739";

// Returns "<failed>" when the detail cannot be read, so a comparison fails showing that text
// rather than an empty string.
std::string certificateDetail(_ICCertificate& certificate, LONG detail)
{
    winplat::BStr value;
    if (FAILED(certificate.GetCertificateInfo(detail, value.put()))) return "<failed>";
    return winplat::utf16ToUtf8(value.view());
}

struct StatusRow {
    std::uint32_t status;
    std::int32_t messageId;
};

TEST(CryptoErrorToMessageID, MapsEveryStatusOfTheTable)
{
    // Each row pairs a status with the message id CryptoErrorToMessageID must give. Several
    // statuses share 9008 or 9002, and 0 maps to 0.
    const std::vector<StatusRow> rows{
        {0, 0},           {0x80041009, 9017},  {0x8004100A, 9005},  {0x8004100B, 9008},  {0x8004100C, 9008},
        {0x8004100E, 9008}, {0x80041010, 9008}, {0x80041011, 9008},  {0x80041012, 9008},  {0x8004100F, 9009},
        {0x80041013, 9013}, {0x80041014, 9002}, {0x80041015, 9002},  {0x80041022, 9007},  {0x80041024, 38822},
        {0x80041027, 38824}, {0x80041028, 38826}, {0x8004102D, 39750}, {0x8004102E, 39753},
        // Anything else has no message of its own.
        {0x8004100D, 38827}, {0x80041001, 38827}, {0x80041023, 38827}, {0x80004005, 38827}, {1, 38827}};
    // The unsigned table values are cast to the signed type the function takes; the hex output
    // names the row that failed.
    for (const StatusRow& row : rows)
        EXPECT_EQ(CryptoErrorToMessageID(static_cast<std::int32_t>(row.status)), row.messageId)
            << std::hex << row.status;
}

// Each test gets empty device_ and certificate_ pointers and its own log capture, while one card
// serves the whole suite.
class CryptoValidateCertPass : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dbmender_test::registerLoginServers();
        // The card holds the withIdentifier user's key and certificate under kCardPin and is made
        // before any test of the suite.
        card_ = std::make_unique<dbmender_test::CardInReader>(loginPki().withIdentifier, kCardPin);
    }
    static void TearDownTestSuite()
    {
        // Releases the card and its module when the suite ends, not at static destruction.
        card_.reset();
    }


    static std::string vendorLibrary() { return tftest::VendorModule::libraryPath(); }

    dbmender_test::LogCapture log_;
    ComPtr<_ICDevice> device_;
    ComPtr<_ICCertificate> certificate_;
    static std::unique_ptr<dbmender_test::CardInReader> card_;
};

std::unique_ptr<dbmender_test::CardInReader> CryptoValidateCertPass::card_;

TEST_F(CryptoValidateCertPass, KeyFileWithItsPasswordGivesDeviceAndCertificate)
{
    const auto& user = loginPki().withIdentifier;
    // Kind 1 is the key-file device: the password and the p12 path give a device and a certificate
    // with the client identifier as UID and the user's hex serial.
    EXPECT_EQ(Crypto_ValidateCertPass(1, device_, certificate_, dbmender_test::kP12Password, user.p12.string()), 0);
    ASSERT_TRUE(device_);
    ASSERT_TRUE(certificate_);
    EXPECT_EQ(certificateDetail(*certificate_.get(), ECcd_UID), dbmender_test::kClientIdentifier);
    EXPECT_EQ(certificateDetail(*certificate_.get(), ECcd_SERIALNUMBER), user.serialHex);
    EXPECT_NE(log_.all().find("Pokus o vytvoreni instance CryptoDevice: Cryptalon.clsPKCS12Device"), std::string::npos);
    EXPECT_EQ(log_.all().find(dbmender_test::kP12Password), std::string::npos) << "the password reached the log";
}

TEST_F(CryptoValidateCertPass, WrongPasswordEmptiesBothAndMapsToInvalidPassword)
{
    // Whatever the caller held before is dropped on a failed verification.
    ASSERT_EQ(Crypto_ValidateCertPass(1, device_, certificate_, dbmender_test::kP12Password,
                                      loginPki().withIdentifier.p12.string()), 0);
    // The second call fails with 0x80041022, which maps to 9007, and both pointers filled by the
    // first call are emptied.
    const std::int32_t status =
        Crypto_ValidateCertPass(1, device_, certificate_, "wrong", loginPki().withIdentifier.p12.string());
    EXPECT_EQ(static_cast<std::uint32_t>(status), 0x80041022u);
    EXPECT_EQ(CryptoErrorToMessageID(status), 9007);
    EXPECT_FALSE(device_);
    EXPECT_FALSE(certificate_);
}

TEST_F(CryptoValidateCertPass, KeyFilesOpensslMadeWithCzechLettersLogIn)
{
    // The password as a UTF-8 terminal gives it to openssl, and as the login
    // dialog hands it on.
    const testsupport::TempFolder folder;
    const auto& user = loginPki().withIdentifier;
    const std::string password(testsupport::kCzech.utf8);
    const std::string certificatePem = (folder.path() / "user.pem").string();
    // The user's DER certificate is converted to PEM in a temp folder, as pkcs12 -export needs it.
    ASSERT_TRUE(testsupport::openssl({"x509", "-inform", "DER", "-in", user.der.string(), "-out", certificatePem}));
    // Both -legacy and openssl's default PKCS#12 encryption must open; openssl reads the password
    // from stdin, ended by a newline.
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "-legacy" : "openssl's default");
        const std::string file = (folder.path() / (legacy ? "legacy.p12" : "default.p12")).string();
        std::vector<std::string> args{"pkcs12",          "-export",  "-in",   certificatePem, "-inkey",
                                      user.key.string(), "-passout", "stdin", "-out",         file};
        if (legacy) args.push_back("-legacy");
        ASSERT_EQ(testsupport::runOpenssl(args, password + "\n").exitCode, 0);

        EXPECT_EQ(Crypto_ValidateCertPass(1, device_, certificate_, password, file), 0);
        ASSERT_TRUE(certificate_);
        EXPECT_EQ(certificateDetail(*certificate_.get(), ECcd_UID), dbmender_test::kClientIdentifier);
        // A password one letter off must fail with the wrong-password status and clear the
        // certificate.
        EXPECT_EQ(static_cast<std::uint32_t>(Crypto_ValidateCertPass(
                      1, device_, certificate_, std::string(testsupport::kCzechOneLetterOff.utf8), file)),
                  0x80041022u);
        EXPECT_FALSE(certificate_);
    }
}

TEST_F(CryptoValidateCertPass, UnknownDeviceKindLeavesDeviceAndCertificateAlone)
{
    ASSERT_EQ(Crypto_ValidateCertPass(1, device_, certificate_, dbmender_test::kP12Password,
                                      loginPki().withIdentifier.p12.string()), 0);
    const _ICDevice* device = device_.get();
    const _ICCertificate* certificate = certificate_.get();
    // Kinds 0, 3 and -1 are neither 1 nor 2, so each returns 0x8004101A and leaves both pointers
    // holding the first call's objects.
    for (const std::int16_t kind : {0, 3, -1}) {
        EXPECT_EQ(static_cast<std::uint32_t>(Crypto_ValidateCertPass(kind, device_, certificate_, "x", "y")),
                  0x8004101Au);
        EXPECT_EQ(device_.get(), device);
        EXPECT_EQ(certificate_.get(), certificate);
    }
}

TEST_F(CryptoValidateCertPass, CardLogsInWithThePinTyped)
{
    // A reader without a PIN pad and a cleared trace, so only this test's module calls are
    // searched.
    card_->useReader(false);
    EXPECT_EQ(Crypto_ValidateCertPass(2, device_, certificate_, kCardPin, vendorLibrary()), 0);
    ASSERT_TRUE(certificate_);
    EXPECT_EQ(certificateDetail(*certificate_.get(), ECcd_UID), dbmender_test::kClientIdentifier);
    bool pinLogin = false;
    // Some traced C_Login must be a user login (user=0x1) carrying the PIN's value.
    for (const std::string& call : card_->module().calls("C_Login"))
        pinLogin = pinLogin || call.find("user=0x1 value=34373339") != std::string::npos;
    EXPECT_TRUE(pinLogin) << "no PIN login in the module's trace";
    EXPECT_EQ(log_.all().find(kCardPin), std::string::npos) << "the PIN reached the log";
}

TEST_F(CryptoValidateCertPass, WrongCardPinMapsToInvalidPin)
{
    card_->useReader(false);
    // "0000" is not the card's PIN, so the module refuses it: status 0x80041027, message 38824,
    // and no device is kept.
    const std::int32_t status = Crypto_ValidateCertPass(2, device_, certificate_, "0000", vendorLibrary());
    EXPECT_EQ(static_cast<std::uint32_t>(status), 0x80041027u);
    EXPECT_EQ(CryptoErrorToMessageID(status), 38824);
    EXPECT_FALSE(device_);
}

TEST_F(CryptoValidateCertPass, PinPadReaderTakesThePinOnTheReaderWhateverWasTyped)
{
    card_->useReader(true);
    // With a PIN pad the wrong typed "0000" does not matter and the verification succeeds.
    EXPECT_EQ(Crypto_ValidateCertPass(2, device_, certificate_, "0000", vendorLibrary()), 0);
    bool pinPadLogin = false;
    for (const std::string& call : card_->module().calls("C_Login")) {
        // No C_Login may carry the typed value, and one user login must show "-" as its value.
        EXPECT_EQ(call.find("value=30303030"), std::string::npos) << call;
        pinPadLogin = pinPadLogin || call.find("user=0x1 value=-") != std::string::npos;
    }
    EXPECT_TRUE(pinPadLogin) << "no PIN-pad login in the module's trace";
}

TEST_F(CryptoValidateCertPass, CardWithoutConfigUsesTheDevicesDefaultLibrary)
{
    // No library is named, so the device keeps its own default, which this
    // machine does not have: the verification fails on loading it.
    const std::int32_t status = Crypto_ValidateCertPass(2, device_, certificate_, kCardPin, "");
    // Loading the default library fails here with 0x80041023, which has no message of its own
    // (38827); the log names the library the device tried.
    EXPECT_EQ(static_cast<std::uint32_t>(status), 0x80041023u);
    EXPECT_EQ(CryptoErrorToMessageID(status), 38827);
    EXPECT_NE(log_.all().find("MOPKCS11.DLL"), std::string::npos) << log_.all();
    EXPECT_FALSE(device_);
    EXPECT_FALSE(certificate_);
}

}  // namespace
