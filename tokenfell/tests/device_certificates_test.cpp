// The card device's certificate slots: the count and the certificate
// objects under the certificate filter, the login check (VerifyCertificate),
// Open and Close, GetCert and GetCertChain, and DigestData.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "common/status_codes.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/servers.h"

namespace {

using tftest::Bytes;
using tftest::CardDevice;
using tftest::DeviceLog;
using tftest::VendorModule;
using tftest::VendorObject;
using tftest::VendorSlot;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using tftest::kPin;

const tftest::DevicePki& pki() { return tftest::devicePki(); }

// The DER a certificate object holds.
Bytes derOf(const winplat::ComPtr<_ICCertificate>& certificate)
{
    BSTR der = nullptr;
    EXPECT_EQ(certificate->get_Certificate(ECdf_BINARY, &der), S_OK);
    // owned frees the BSTR when derOf returns, which is after bstrBytesOf has copied its bytes
    // into the returned Bytes value.
    const winplat::BStr owned = winplat::BStr::adopt(der);
    return tftest::bstrBytesOf(der);
}

// The serial number as `openssl x509 -serial` prints it (upper-case hex).
std::string serialOf(const tftest::CertificateFiles& certificate)
{
    // Asks openssl for the serial of the certificate's PEM file; stdout is a single "serial=<hex>"
    // line and a non-zero exit code fails the test with openssl's stderr.
    const tftest::ProcessResult result =
        tftest::runOpenssl({"x509", "-in", certificate.pem.string(), "-noout", "-serial"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Example: an output of "serial=0A1B\r\n" keeps "0A1B\r\n" after the '=', and the erase below
    // trims the trailing CR/LF to "0A1B". Without any '=', find gives npos, and npos + 1 wraps to
    // 0, so the whole output is kept.
    std::string serial = result.out.substr(result.out.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    return serial;
}

// Each test calls useCard before touching vendor or device. Both are optionals, so a test can swap
// in another card midway. Members are destroyed in reverse order, so the device goes first, then
// the vendor module, then temp.
class DeviceCertificates : public ::testing::Test {
protected:
    void useCard(VendorSlot slot)
    {
        // emplace destroys any earlier module before building a new one in temp from a single-slot
        // configuration.
        vendor.emplace(temp, tftest::configWith({std::move(slot)}));
        // Clearing the trace here means call counts in the tests, such as C_OpenSession, cover
        // only what the device does afterwards.
        vendor->clearTrace();
        // The device is rebuilt after the module, so every card a test sets up is met by a fresh
        // device.
        device.emplace();
    }
    // Default card: one slot holding the valid user certificate.
    void useCard() { useCard(tftest::cardWith(pki().user)); }

    // Whether the card saw a user login (PIN or PIN pad).
    bool loggedIn() const
    {
        // Scans every C_Login trace line. The spaces around " user=0x1 " keep the vendor-setting
        // logins (user=0x8000000…) and any longer number from matching.
        for (const std::string& call : vendor->calls("C_Login")) {
            if (call.find(" user=0x1 ") != std::string::npos)
                return true;
        }
        return false;
    }

    tftest::TempFolder temp;
    std::optional<VendorModule> vendor;
    std::optional<CardDevice> device;
};

// A card holding, in this order, the CA (self-signed), an expired
// certificate and the valid user certificate.
VendorSlot cardWithThreeCertificates()
{
    // Inserting at begin puts the CA and expired certificates ahead of whatever cardWith placed,
    // so the user certificate is the third certificate on the card.
    VendorSlot slot = tftest::cardWith(pki().user, 1, "03");
    slot.objects.insert(slot.objects.begin(), {VendorObject::certificate("01", pki().ca.der),
                                               VendorObject::certificate("02", pki().expired.der)});
    return slot;
}

// ---------------------------------------------------------------- count and objects

TEST_F(DeviceCertificates, CountAndObjectsFollowTheFilter)
{
    useCard(cardWithThreeCertificates());
    // Under the default filter only the valid user certificate counts, so it is index 0. With the
    // filter set to "0" all three count in card order: the CA at 0 and the user certificate at 2.
    EXPECT_EQ(device->certificateCount(), 1);
    EXPECT_EQ(derOf(device->certificate(0)), tftest::readBytes(pki().user.der));

    // The new filter applies to the next count without rebuilding the device.
    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string("0")), S_OK);
    EXPECT_EQ(device->certificateCount(), 3);
    EXPECT_EQ(derOf(device->certificate(0)), tftest::readBytes(pki().ca.der));
    EXPECT_EQ(derOf(device->certificate(2)), tftest::readBytes(pki().user.der));
}

TEST_F(DeviceCertificates, NegativeIndexMeansTheFirstAndAnIndexBeyondIsNoCertificate)
{
    useCard();
    DeviceLog log(*device);
    // Any negative index is treated as index 0, so -5 gives the one user certificate.
    EXPECT_EQ(derOf(device->certificate(-5)), tftest::readBytes(pki().user.der));
    HRESULT hr = S_OK;
    // With one certificate the only valid index is 0. Index 1 yields a null object, and
    // ECer_NOCERTIFICATE comes back through hr.
    EXPECT_FALSE(device->certificate(1, &hr));
    EXPECT_EQ(hr, ECer_NOCERTIFICATE);
    EXPECT_THAT(log.messagesIn("](get_Certificate)"), Contains("nepodarilo se nacist certifikat"));
}

TEST_F(DeviceCertificates, CountingNeverLogsIn)
{
    useCard();
    LONG count = -1;
    // A password is passed, but counting does not use it: no user login appears in the trace.
    const winplat::BStr password(kPin);
    ASSERT_EQ(device->device()->get_CertificateCount(password.get(), &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(loggedIn());
    // Counting opened exactly one session. The second count below reuses it, so the total stays 1.
    EXPECT_EQ(vendor->callCount("C_OpenSession"), 1u);
    // The session stays open for the next call.
    EXPECT_EQ(device->certificateCount(), 1);
    EXPECT_EQ(vendor->callCount("C_OpenSession"), 1u);
}

TEST_F(DeviceCertificates, CountWithoutACardIsTheHresult)
{
    VendorSlot slot = tftest::cardWith(pki().user);
    // token=false models a reader with no card in it.
    slot.token = false;
    useCard(slot);
    DeviceLog log(*device);
    HRESULT hr = S_OK;
    // Without a card the count is -1 and the error comes back as the HRESULT, not as a status.
    EXPECT_EQ(device->certificateCount(&hr), -1);
    EXPECT_EQ(hr, ECer_NOTOKEN);
    EXPECT_THAT(log.messagesIn("](get_CertificateCount)"), Contains("nepodarilo se vytvorit session"));
}

TEST_F(DeviceCertificates, CertificateObjectsHoldTheModulesLogger)
{
    useCard();
    DeviceLog log(*device);
    ASSERT_TRUE(device->certificate(0));
    // The Cryptalon object made for the certificate wrote to this logger.
    EXPECT_THAT(log.linesOf("Cryptalon"), Contains(HasSubstr("](put_Certificate)\tbegin")));
    // The device's own get_Certificate log is exactly these four messages, in this order.
    EXPECT_THAT(log.messagesIn("](get_Certificate)"),
                ElementsAre("begin", "pokus o ziskani instance clsCertificateX509", "get_Certificate OK", "end"));
}

// ---------------------------------------------------------------- VerifyCertificate

TEST_F(DeviceCertificates, VerifyWithThePinHandsOutTheCertificateAndItsSerial)
{
    useCard();
    // Verifying with the PIN gives hr and status 0, hands out the user certificate's DER, and
    // gives a serial text equal to what openssl prints.
    const CardDevice::Verification verified = device->verify(kPin);
    EXPECT_EQ(verified.hr, S_OK);
    EXPECT_EQ(verified.status, 0);
    ASSERT_TRUE(verified.certificate);
    EXPECT_EQ(derOf(verified.certificate), tftest::readBytes(pki().user.der));
    EXPECT_EQ(verified.serial, serialOf(pki().user));
    // 0x1 is the PKCS#11 user type CKU_USER, and the login result 0x0 is success.
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x1 value=31323334 -> 0x0")));
}

TEST_F(DeviceCertificates, VerifyWithoutSerialLeavesItOut)
{
    useCard();
    // With the second argument false, the certificate is still handed out but the serial comes
    // back as empty text.
    const CardDevice::Verification verified = device->verify(kPin, false);
    EXPECT_EQ(verified.status, 0);
    EXPECT_TRUE(verified.certificate);
    EXPECT_EQ(verified.serial, "");
}

TEST_F(DeviceCertificates, VerifyReplacesWhatTheCallerPassedIn)
{
    useCard();
    // A certificate object and a serial text from an earlier login.
    winplat::ComPtr<_ICCertificate> previous = device->certificate(0);
    ASSERT_TRUE(previous);
    // certificate carries a reference of its own, added on the next line, as VerifyCertificate's
    // in/out argument. The call has to drop that reference and write a new object.
    _ICCertificate* certificate = previous.get();
    certificate->AddRef();
    // A stale serial text goes in; after the call, serial holds the user certificate's serial.
    BSTR serial = SysAllocString(u"OLD");
    LONG status = -1;
    const winplat::BStr password(kPin);
    ASSERT_EQ(device->device()->VerifyCertificate(password.get(), 0, &certificate, &serial, &status), S_OK);
    EXPECT_EQ(status, 0);
    // A fresh object replaces the one passed in.
    EXPECT_NE(certificate, previous.get());
    // The ComPtr keeps its own reference, so the reference handed out through certificate is
    // released on the next line.
    const winplat::ComPtr<_ICCertificate> handedOut(certificate);
    certificate->Release();
    const winplat::BStr ownedSerial = winplat::BStr::adopt(serial);
    EXPECT_EQ(tftest::utf8Of(serial), serialOf(pki().user));
    // The reference passed in was given back: ours is the last one.
    EXPECT_EQ(previous->AddRef(), 2u);
    previous->Release();
}

TEST_F(DeviceCertificates, VerifyWithThePinPad)
{
    useCard();
    // A single "*" selects the PIN pad: the login carries no value ("value=-") and still succeeds.
    EXPECT_EQ(device->verify(u"*").status, 0);
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x1 value=- -> 0x0")));
}

TEST_F(DeviceCertificates, VerifyWithoutAPinFindsNoPrivateKeyOnACardThatNeedsALogin)
{
    useCard();
    DeviceLog log(*device);
    // An empty PIN skips the login. This card needs one, so the private key is not found and the
    // status is ECer_NOPRIVATEKEY.
    const CardDevice::Verification verified = device->verify(u"");
    EXPECT_EQ(verified.status, ECer_NOPRIVATEKEY);
    EXPECT_FALSE(loggedIn());
    // The certificate object is handed out all the same.
    EXPECT_TRUE(verified.certificate);
    EXPECT_THAT(log.messagesIn("](VerifyCertificate)"), Contains("nepodarilo se najit privatekey"));
}

TEST_F(DeviceCertificates, VerifyOnACardWithoutLoginDoesNotLogIn)
{
    VendorSlot slot = tftest::cardWith(pki().user);
    // The card has TOKEN_INITIALIZED but no LOGIN_REQUIRED, so it needs no login. Verify then
    // succeeds with an empty PIN or with the PIN, and never logs in.
    slot.flags = {"TOKEN_INITIALIZED"};
    useCard(slot);
    EXPECT_EQ(device->verify(u"").status, 0);
    EXPECT_EQ(device->verify(kPin).status, 0);
    EXPECT_FALSE(loggedIn());
}

// One failing VerifyCertificate case: the card to build, the PIN, the expected status, a message
// the VerifyCertificate log must contain, and whether a certificate object is still handed out.
struct VerifyFailure {
    const char* name;
    // A plain function pointer; the captureless lambdas in the table below convert to it.
    VendorSlot (*card)();
    const char16_t* pin;
    LONG status;
    const char* errorLine;
    bool certificateHandedOut;
};

// Gives each parameterised case its name in gtest's output instead of a byte dump.
void PrintTo(const VerifyFailure& c, std::ostream* out) { *out << c.name; }

class DeviceVerifyFailure : public DeviceCertificates, public ::testing::WithParamInterface<VerifyFailure> {};

TEST_P(DeviceVerifyFailure, ReportsTheStatus)
{
    const VerifyFailure& c = GetParam();
    useCard(c.card());
    DeviceLog log(*device);
    const CardDevice::Verification verified = device->verify(c.pin);
    EXPECT_EQ(verified.hr, S_OK);
    EXPECT_EQ(verified.status, c.status);
    // Even on failure the call's hr is S_OK; the failure shows only in status.
    EXPECT_EQ(static_cast<bool>(verified.certificate), c.certificateHandedOut);
    EXPECT_THAT(log.messagesIn("](VerifyCertificate)"), Contains(c.errorLine));
}

VendorSlot userCard() { return tftest::cardWith(pki().user); }

VendorSlot userCardWithPinPad(std::string answer)
{
    VendorSlot slot = userCard();
    slot.pinpad = std::move(answer);
    return slot;
}

// Only a single "*" means the PIN pad, so "**" is sent as a PIN and fails like a wrong one. In
// SelfSigned the default filter drops the CA, so no certificate is found. The public-key cases
// fail after the certificate is found, so it is still handed out.
const VerifyFailure kVerifyFailures[] = {
    {"WrongPin", userCard, u"4321", ECer_PININCORRECT, "nepodarilo se vytvorit session", false},
    {"PinPadCancelled", [] { return userCardWithPinPad("FUNCTION_CANCELED"); }, u"*", ECer_CANCELLED,
     "nepodarilo se vytvorit session", false},
    {"TwoAsterisksAreAPin", userCard, u"**", ECer_PININCORRECT, "nepodarilo se vytvorit session", false},
    {"NoCard",
     [] {
         VendorSlot slot = userCard();
         slot.token = false;
         return slot;
     },
     kPin, ECer_NOTOKEN, "nepodarilo se vytvorit session", false},
    {"SelfSigned", [] { return tftest::cardWith(pki().ca); }, kPin, ECer_NOCERTIFICATE,
     "nepodarilo se ziskat certifikat", false},
    {"TwoPublicKeys",
     [] {
         VendorSlot slot = userCard();
         // A second public-key object makes the public-key lookup ambiguous, which gives
         // ECer_MOREPUBLICKEYS.
         slot.objects.push_back(VendorObject::publicKey("01", pki().user.der));
         return slot;
     },
     kPin, ECer_MOREPUBLICKEYS, "nepodarilo se najit publickey", true},
    {"NoPublicKey",
     [] {
         VendorSlot slot = userCard();
         // Removes the last object cardWith placed; this case expects the public-key lookup to
         // fail with ECer_TOKEN.
         slot.objects.pop_back();
         return slot;
     },
     kPin, ECer_TOKEN, "nepodarilo se najit publickey", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceVerifyFailure, ::testing::ValuesIn(kVerifyFailures));

TEST_F(DeviceCertificates, VerifyWithTheFilterOffChecksTheCertificateItself)
{
    // With the filter off, the CA certificate reaches verification, which refuses it as
    // self-signed and hands out no object. With the filter on, the same card gives
    // ECer_NOCERTIFICATE instead (the SelfSigned case above).
    useCard(tftest::cardWith(pki().ca));
    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string("0")), S_OK);
    DeviceLog log(*device);
    const CardDevice::Verification verified = device->verify(kPin);
    EXPECT_EQ(verified.status, ECer_SELFSIGNED);
    EXPECT_FALSE(verified.certificate);
    EXPECT_THAT(log.messagesIn("](VerifyCertificate)"), Contains("chyba pri overovani certifikatu"));
}

// ---------------------------------------------------------------- Open and Close

TEST_F(DeviceCertificates, OpenAlwaysStartsAFreshLoggedInSessionAndCloseEndsIt)
{
    useCard();
    EXPECT_EQ(device->open(kPin).status, 0);
    // Each open opens its own session: two opens make two C_OpenSession calls.
    EXPECT_EQ(device->open(kPin).status, 0);
    EXPECT_EQ(vendor->callCount("C_OpenSession"), 2u);
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x1 value=31323334 -> 0x0")));
    // 0x100 is PKCS#11's CKR_USER_ALREADY_LOGGED_IN. No login may answer it, so the second open
    // never logged in on top of a live login.
    for (const std::string& login : vendor->calls("C_Login"))
        EXPECT_EQ(login.find("-> 0x100"), std::string::npos) << login;

    // After clearing, the counts below cover only what close does.
    vendor->clearTrace();
    const tftest::StResult closed = device->close();
    EXPECT_EQ(closed.hr, S_OK);
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(vendor->callCount("C_Logout"), 1u);
    EXPECT_EQ(vendor->callCount("C_CloseSession"), 1u);
    EXPECT_EQ(vendor->callCount("C_Finalize"), 0u);  // the library stays
    EXPECT_EQ(device->close().status, 0);             // nothing left to close
}

TEST_F(DeviceCertificates, OpenReportsTheLoginAndTheCertificate)
{
    useCard();
    // A wrong PIN shows up as open's status.
    EXPECT_EQ(device->open(u"0000").status, ECer_PININCORRECT);
    // useCard replaces both module and device with a card holding the short-key certificate. The
    // filter is turned off before opening, and open then reports ECer_SHORTKEY.
    useCard(tftest::cardWith(pki().shortKey));
    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string("0")), S_OK);
    EXPECT_EQ(device->open(kPin).status, ECer_SHORTKEY);
}

// ---------------------------------------------------------------- GetCert and GetCertChain

TEST_F(DeviceCertificates, GetCertAndGetCertChainGiveTheSameDer)
{
    useCard();
    DeviceLog log(*device);
    // getCert gets an empty PIN and getCertChain gets the PIN. Neither logs in, and the chain is
    // the same DER as the single certificate.
    const tftest::BytesResult certificate = device->getCert(u"");
    const tftest::BytesResult chain = device->getCertChain(kPin);
    EXPECT_EQ(certificate.hr, S_OK);
    EXPECT_EQ(certificate.status, 0);
    EXPECT_EQ(chain.hr, S_OK);
    EXPECT_EQ(chain.status, 0);
    EXPECT_EQ(certificate.bytes, tftest::readBytes(pki().user.der));
    EXPECT_EQ(chain.bytes, certificate.bytes);
    EXPECT_FALSE(loggedIn());
    EXPECT_THAT(log.messagesIn("](GetCertChain)"), ElementsAre("begin", "GetCert OK", "end"));
}

TEST_F(DeviceCertificates, GetCertWithoutACertificateIsTheHresultAndLeavesTheStatus)
{
    VendorSlot slot = userCard();
    // No objects at all, so there is no certificate to read.
    slot.objects.clear();
    useCard(slot);
    DeviceLog log(*device);
    const tftest::BytesResult certificate = device->getCert(kPin);
    // A missing certificate is reported as the HRESULT. status keeps the value a fresh StResult
    // has, and no byte array is handed out.
    EXPECT_EQ(certificate.hr, ECer_NOCERTIFICATE);
    EXPECT_EQ(certificate.status, tftest::StResult{}.status);
    EXPECT_FALSE(certificate.arrayHandedOut);

    const tftest::BytesResult chain = device->getCertChain(kPin);
    EXPECT_EQ(chain.hr, ECer_NOCERTIFICATE);
    EXPECT_EQ(chain.status, ECer_UNEXPECTED);  // set before GetCert, which left it
    EXPECT_THAT(log.messagesIn("](GetCertChain)"), Contains("Nepodarilo se ziskat certifikat"));
}

TEST_F(DeviceCertificates, GetCertWithoutACardIsAStatus)
{
    VendorSlot slot = userCard();
    slot.token = false;
    useCard(slot);
    // Unlike a missing certificate, a missing card is reported in status with hr S_OK, for both
    // calls.
    for (const tftest::BytesResult& result : {device->getCert(kPin), device->getCertChain(kPin)}) {
        EXPECT_EQ(result.hr, S_OK);
        EXPECT_EQ(result.status, ECer_NOTOKEN);
        EXPECT_FALSE(result.arrayHandedOut);
    }
}

TEST_F(DeviceCertificates, GetCertUsesTheCurrentFilter)
{
    useCard(cardWithThreeCertificates());
    // The default filter yields the user certificate; with filter "0" getCert takes the first of
    // the three, the CA.
    EXPECT_EQ(device->getCert(kPin).bytes, tftest::readBytes(pki().user.der));
    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string("0")), S_OK);
    EXPECT_EQ(device->getCert(kPin).bytes, tftest::readBytes(pki().ca.der));
}

// ---------------------------------------------------------------- without Cryptalon

TEST_F(DeviceCertificates, WithoutCryptalonNoCertificateObjectOrDigestCanBeMade)
{
    const tftest::RegisteredServers servers;
    // Unregisters the libcryptalon server through regsvr -u. What follows checks each call that
    // needs a Cryptalon object.
    const tftest::ProcessResult removed = servers.regsvr(tftest::libraryPath("libcryptalon.so"), {"-u"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    useCard();

    // The filter cannot ask about any certificate: none passes.
    EXPECT_EQ(device->certificateCount(), 0);

    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string("0")), S_OK);
    // With the filter off the one certificate is counted, but no object can be made from it.
    // Certificate, verify and sign give ECer_NOCERTOBJECT, while digest gives ECer_NOHELPER.
    EXPECT_EQ(device->certificateCount(), 1);
    HRESULT hr = S_OK;
    EXPECT_FALSE(device->certificate(0, &hr));
    EXPECT_EQ(hr, ECer_NOCERTOBJECT);
    EXPECT_EQ(device->verify(kPin).status, ECer_NOCERTOBJECT);
    ASSERT_EQ(device->close().status, 0);  // ends the login VerifyCertificate made
    EXPECT_EQ(device->sign(kPin, tftest::bytesOf("data")).status, ECer_NOCERTOBJECT);
    EXPECT_EQ(device->digest(tftest::bytesOf("data")).status, ECer_NOHELPER);
    // The DER itself needs no Cryptalon object.
    EXPECT_EQ(device->getCert(kPin).status, 0);
}

// ---------------------------------------------------------------- DigestData

TEST_F(DeviceCertificates, DigestIsComputedInSoftwareWithoutTheCard)
{
    // The library path does not exist, so the digest is computed without loading any card library.
    const CardDevice device(u"/nonexistent/libcard.so");
    DeviceLog log(device);
    // 1.3.14.3.2.26 is the SHA-1 object identifier and 2.16.840.1.101.3.4.2.1 the SHA-256 one. The
    // expected hex are the standard SHA-1 and SHA-256 digests of "abc", and an empty algorithm
    // gives the SHA-1 digest.
    const struct {
        const char16_t* algorithm;
        const char* hex;
    } cases[] = {
        {u"", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {u"1.3.14.3.2.26", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {u"2.16.840.1.101.3.4.2.1", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    };
    for (const auto& c : cases) {
        const tftest::BytesResult digest = device.digest(tftest::bytesOf("abc"), c.algorithm);
        EXPECT_EQ(digest.hr, S_OK);
        EXPECT_EQ(digest.status, 0);
        std::string hex;
        // Upper-case hex, high nibble first: byte 0xA9 gives "A" then "9".
        for (const BYTE byte : digest.bytes) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        EXPECT_EQ(hex, c.hex);
    }
    // Three digests, and each logs the same four messages in order.
    EXPECT_THAT(log.messagesIn("](DigestData)"),
                ElementsAre("begin", "pokus o vytvoreni instance clsBaltimore pro vypocet DigestData",
                            "pokus o DigestData", "end", "begin",
                            "pokus o vytvoreni instance clsBaltimore pro vypocet DigestData", "pokus o DigestData",
                            "end", "begin", "pokus o vytvoreni instance clsBaltimore pro vypocet DigestData",
                            "pokus o DigestData", "end"));
    // The helper wrote to the device's logger.
    EXPECT_THAT(log.linesOf("Cryptalon"), Contains(HasSubstr("](DigestData)\tbegin")));
}

TEST_F(DeviceCertificates, DigestFailureOfTheHelperIsTheStatus)
{
    const CardDevice device(u"");
    DeviceLog log(device);
    // For an algorithm identifier the helper refuses, hr stays S_OK and status carries the
    // failure.
    const tftest::BytesResult digest = device.digest(tftest::bytesOf("abc"), u"1.2.3.4");
    EXPECT_EQ(digest.hr, S_OK);
    EXPECT_NE(digest.status, 0);
    EXPECT_THAT(log.messagesIn("](DigestData)"), Contains("Nepodarilo se provest vypocet DigestData"));
}

}  // namespace
