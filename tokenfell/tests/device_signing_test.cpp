// SignData of the card device: the mechanisms (the vendor's own, the plain
// RSA signature over SHA-1, sign-policy signing, batches), the login it
// makes, and what stops it, each signature checked with `openssl`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/session_fixtures.h"

namespace {

using tftest::Bytes;
using tftest::CardDevice;
using tftest::DeviceLog;
using tftest::VendorConfig;
using tftest::VendorModule;
using tftest::VendorObject;
using tftest::VendorSlot;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using tftest::kPin;

// Members are destroyed in reverse order of declaration, so the device goes first, then the vendor
// module, then the temporary folder. Both vendor and device are optional so that a test can build
// them through useCard or by hand.
class DeviceSigning : public ::testing::Test {
protected:
    // The stand-in with one card holding `certificate` (the 1024-bit user
    // certificate unless given), and a device on it.
    void useCard(VendorSlot slot)
    {
        // Calling emplace on an engaged optional destroys the previous module first. A second
        // useCard call in a test therefore starts over with a new card.
        vendor.emplace(temp, tftest::configWith({std::move(slot)}));
        // The trace is emptied, so call lists and counts in a test cover only what happens after
        // setup.
        vendor->clearTrace();
        // The device is rebuilt after the module, so every useCard call hands the test a fresh
        // device on the new card.
        device.emplace();
    }
    void useCard() { useCard(tftest::cardWith(tftest::devicePki().user)); }

    // Verification uses the 1024-bit user certificate unless another certificate is given. Tests
    // that sign with a different key must pass that key's certificate.
    bool verifies(const Bytes& data, const Bytes& signature, const char* digest,
                  const tftest::CertificateFiles& certificate = tftest::devicePki().user)
    {
        return tftest::opensslVerifies(temp, certificate.der, digest, data, signature);
    }

    // The mechanism numbers C_SignInit was called with, as the trace writes them.
    std::vector<std::string> signMechanisms() const
    {
        std::vector<std::string> mechanisms;
        for (const std::string& call : vendor->calls("C_SignInit")) {
            const size_t at = call.find("mechanism=");
            // Example: for "C_SignInit mechanism=0x1 key=5", at points to "mechanism=". Adding 10
            // skips those ten characters, and the length runs up to the next space, which yields
            // "0x1". A mechanism at the end of the line is read up to the end.
            mechanisms.push_back(call.substr(at + 10, call.find(' ', at) - at - 10));
        }
        return mechanisms;
    }

    tftest::TempFolder temp;
    std::optional<VendorModule> vendor;
    std::optional<CardDevice> device;
};

TEST_F(DeviceSigning, DefaultMechanismSignsTheDataOnTheCardOnly)
{
    useCard();
    const Bytes data = tftest::bytesOf("message to sign");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.hr, S_OK);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha256"));
    EXPECT_THAT(signMechanisms(), ElementsAre("0xd7420006"));
    // The default mechanism makes no C_Verify call, so the card does not check its own signature.
    EXPECT_EQ(vendor->callCount("C_Verify"), 0u);
    // Logged in with the PIN's bytes.
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x1 value=31323334 -> 0x0")));
}

TEST_F(DeviceSigning, AlgorithmArgumentChangesNothing)
{
    useCard();
    const Bytes data = tftest::bytesOf("same data");
    const tftest::BytesResult plain = device->sign(kPin, data);
    ASSERT_EQ(device->close().status, 0);  // each signature logs in afresh
    const tftest::BytesResult withOid = device->sign(kPin, data, u"1.2.840.113549.1.1.11");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(withOid.status, 0);
    // RSA PKCS#1 v1.5 signatures are deterministic. Identical bytes therefore show that passing
    // the OID changed neither the data signed nor the mechanism.
    EXPECT_EQ(plain.bytes, withOid.bytes);
    EXPECT_THAT(signMechanisms(), ElementsAre("0xd7420006", "0xd7420006"));
}

TEST_F(DeviceSigning, MechanismOneIsRsaWithSha1CheckedOnTheCard)
{
    useCard();
    // Parameter values are passed as decimal text; "1" selects the mechanism that C_SignInit
    // receives as 0x1.
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    const Bytes data = tftest::bytesOf("hashed on the card");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.status, 0);
    // A 1024-bit RSA key gives a 1024 / 8 = 128-byte signature.
    EXPECT_EQ(signature.bytes.size(), 128u);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha1"));
    // SHA-1 on the card for the signature and again for its check.
    EXPECT_THAT(vendor->calls("C_DigestInit"),
                ElementsAre(HasSubstr("mechanism=0x220"), HasSubstr("mechanism=0x220")));
    EXPECT_THAT(signMechanisms(), ElementsAre("0x1"));
    // Mechanism 1 checks its own signature on the card, and that check succeeded with return code
    // 0x0.
    EXPECT_THAT(vendor->calls("C_Verify"), ElementsAre(HasSubstr("-> 0x0")));
}

TEST_F(DeviceSigning, MechanismOneWithALargerKeyDoesNotFitTheSignature)
{
    useCard(tftest::cardWith(tftest::devicePki().user2048));
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    const tftest::BytesResult signature = device->sign(kPin, tftest::bytesOf("data"));
    // A failure is reported through the status while the HRESULT stays S_OK; no array is handed
    // back.
    EXPECT_EQ(signature.hr, S_OK);
    EXPECT_EQ(signature.status, ECer_TOKEN);
    EXPECT_FALSE(signature.arrayHandedOut);
}

TEST_F(DeviceSigning, SignatrixMechanismsSignOneMessageOrABatch)
{
    useCard();
    ASSERT_EQ(device->put(ECdp_PKCS11SIGNPOLICYSWITCH, std::string("1")), S_OK);
    // std::to_string writes the unsigned mechanism value in decimal, which is the form the
    // parameter accepts.
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::to_string(0xD7530040u)), S_OK);
    const Bytes message = tftest::bytesOf("one message");
    const tftest::BytesResult single = device->sign(kPin, message, u"1.2.840.113549.1.1.11");
    ASSERT_EQ(single.status, 0);
    EXPECT_TRUE(verifies(message, single.bytes, "sha256"));

    // Here the mechanism changes to the batch mechanism. makeBatch packs the items, and parseBatch
    // splits the result into one signature per item, in the same order.
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::to_string(0xD7420040u)), S_OK);
    ASSERT_EQ(device->close().status, 0);  // each signature logs in afresh
    const std::vector<Bytes> items{tftest::bytesOf("first"), tftest::bytesOf("second")};
    const tftest::BytesResult batch = device->sign(kPin, tftest::makeBatch(items), u"1.2.840.113549.1.1.11");
    ASSERT_EQ(batch.status, 0);
    const std::vector<Bytes> signatures = tftest::parseBatch(batch.bytes);
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_TRUE(verifies(items[0], signatures[0], "sha256"));
    EXPECT_TRUE(verifies(items[1], signatures[1], "sha256"));
    EXPECT_THAT(signMechanisms(), ElementsAre("0xd7530040", "0xd7420040"));
}

TEST_F(DeviceSigning, PolicyDataSignsWithSha256AndTheSignPolicyParameter)
{
    useCard();
    // What Signatrix sets before it signs with policy data: 13, 12, 11.
    ASSERT_EQ(device->put(ECdp_PKCS11SIGNPOLICYDATA, std::string("P1")), S_OK);
    ASSERT_EQ(device->put(ECdp_PKCS11SIGNPOLICYSWITCH, std::string("0")), S_OK);
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string("64")), S_OK);
    const Bytes data = tftest::bytesOf("policy signed");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha256"));
    // The parameter carries the policy bytes as given (here a UTF-16 text).
    EXPECT_THAT(vendor->calls("C_SignInit"), ElementsAre(HasSubstr("mechanism=0x40 key=")));
    EXPECT_THAT(vendor->calls("C_SignInit"), ElementsAre(HasSubstr("policy=50003100")));
    // With policy data the sign-policy byte is '0'.
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x80000002 value=30 -> 0x0")));

    // The vendor mechanisms sign with policy data the same way.
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::to_string(0xD7530040u)), S_OK);
    ASSERT_EQ(device->close().status, 0);  // each signature logs in afresh
    ASSERT_EQ(device->sign(kPin, data).status, 0);
    EXPECT_THAT(signMechanisms(), ElementsAre("0x40", "0x40"));

    // Empty policy data: back to the mechanism itself.
    ASSERT_EQ(device->put(ECdp_PKCS11SIGNPOLICYDATA, std::string("")), S_OK);
    ASSERT_EQ(device->close().status, 0);
    ASSERT_EQ(device->sign(kPin, data).status, 0);
    EXPECT_THAT(signMechanisms(), ElementsAre("0x40", "0x40", "0xd7530040"));
}

// Mechanism 1 ignores policy data: C_SignInit gets 0x1, and the signature verifies as SHA-1.
TEST_F(DeviceSigning, PolicyDataIsIgnoredByMechanismOne)
{
    useCard();
    ASSERT_EQ(device->put(ECdp_PKCS11SIGNPOLICYDATA, std::string("P1")), S_OK);
    ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string("1")), S_OK);
    const Bytes data = tftest::bytesOf("plain SHA-1");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha1"));
    EXPECT_THAT(signMechanisms(), ElementsAre("0x1"));
}

TEST_F(DeviceSigning, PinPadAndCardsWithoutLogin)
{
    useCard();
    const Bytes data = tftest::bytesOf("pin pad");
    // A PIN of "*" makes the login pass no PIN value, shown as "-" in the trace.
    EXPECT_EQ(device->sign(u"*", data).status, 0);
    EXPECT_THAT(vendor->calls("C_Login"), Contains(HasSubstr("user=0x1 value=- -> 0x0")));

    VendorSlot noLogin = tftest::cardWith(tftest::devicePki().user);
    // The flags are replaced with TOKEN_INITIALIZED alone. The trace below then shows that an
    // empty PIN signs twice in a row without any user login.
    noLogin.flags = {"TOKEN_INITIALIZED"};
    useCard(noLogin);
    EXPECT_EQ(device->sign(u"", data).status, 0);
    EXPECT_EQ(device->sign(u"", data).status, 0);
    // useCard rebuilt the module, so these calls come from the login-free card only.
    for (const std::string& login : vendor->calls("C_Login"))
        EXPECT_EQ(login.find("user=0x1 "), std::string::npos) << login;
}

// ---------------------------------------------------------------- what stops a signature

struct SignFailure {
    const char* name;
    // This is a factory rather than a slot, so each test instance builds its own card.
    std::function<VendorSlot()> card;
    const char* filter;     // parameter 4
    const char* mechanism;  // parameter 11, nullptr: the default
    const char16_t* pin;
    LONG status;
    const char* errorLine;  // SignData's own line
};

void PrintTo(const SignFailure& c, std::ostream* out) { *out << c.name; }

// The failure cases reuse the signing fixture and add one parameter per case.
class DeviceSignFailure : public DeviceSigning, public ::testing::WithParamInterface<SignFailure> {};

TEST_P(DeviceSignFailure, ReportsTheStatusAndSignsNothing)
{
    const SignFailure& c = GetParam();
    useCard(c.card());
    ASSERT_EQ(device->put(ECdp_PKCS11CERTIFICATEFILTER, std::string(c.filter)), S_OK);
    if (c.mechanism) {
        ASSERT_EQ(device->put(ECdp_PKCS11HASHMECHANISM, std::string(c.mechanism)), S_OK);
    }
    // The log is attached right before SignData, so the check looks only at the lines of this
    // call.
    DeviceLog log(*device);
    const tftest::BytesResult signature = device->sign(c.pin, tftest::bytesOf("data"));
    EXPECT_EQ(signature.hr, S_OK);
    EXPECT_EQ(signature.status, c.status);
    EXPECT_FALSE(signature.arrayHandedOut);
    // The expected error line must be among the lines that SignData logged.
    EXPECT_THAT(log.messagesIn("](SignData)"), Contains(c.errorLine));
}

VendorSlot userCard() { return tftest::cardWith(tftest::devicePki().user); }

VendorSlot cardOf(const tftest::CertificateFiles& certificate) { return tftest::cardWith(certificate); }

VendorSlot userCardWith(std::function<void(VendorSlot&)> change)
{
    VendorSlot slot = userCard();
    change(slot);
    return slot;
}

// Each case describes a card, a certificate filter, an optional mechanism and a PIN, together with
// the expected status and SignData's logged line. The same expired card gives ECer_CERTNOTLOADED
// with filter "0" and ECer_NOCERTIFICATE with filter "1".
const SignFailure kSignFailures[] = {
    {"WrongPin", userCard, "1", nullptr, u"9999", ECer_PININCORRECT, "nepodarilo se otevrit session nebo login"},
    {"PinLocked", [] { return userCardWith([](VendorSlot& s) { s.flags.push_back("USER_PIN_LOCKED"); }); }, "1",
     nullptr, kPin, ECer_PINLOCKED, "nepodarilo se otevrit session nebo login"},
    {"PinPadCancelled", [] { return userCardWith([](VendorSlot& s) { s.pinpad = "FUNCTION_CANCELED"; }); }, "1",
     nullptr, u"*", ECer_CANCELLED, "nepodarilo se otevrit session nebo login"},
    {"NoCard", [] { return userCardWith([](VendorSlot& s) { s.token = false; }); }, "1", nullptr, kPin,
     ECer_NOTOKEN, "nepodarilo se otevrit session nebo login"},
    {"AnotherIssuersCard", [] { return userCardWith([](VendorSlot& s) { s.recognised = false; }); }, "1", nullptr,
     kPin, ECer_NOTOKEN, "nepodarilo se otevrit session nebo login"},
    {"SelfSignedFirst", [] { return cardOf(tftest::devicePki().ca); }, "0", nullptr, kPin, ECer_SELFSIGNED,
     "chyba pri overovani certifikatu"},
    {"ShortKey", [] { return cardOf(tftest::devicePki().shortKey); }, "0", nullptr, kPin, ECer_SHORTKEY,
     "chyba pri overovani certifikatu"},
    {"Expired", [] { return cardOf(tftest::devicePki().expired); }, "0", nullptr, kPin, ECer_CERTNOTLOADED,
     "chyba pri overovani certifikatu"},
    {"NoUsableCertificate", [] { return cardOf(tftest::devicePki().expired); }, "1", nullptr, kPin,
     ECer_NOCERTIFICATE, "nepodarilo se ziskat certifikat"},
    {"NoPrivateKey", [] { return userCardWith([](VendorSlot& s) { s.objects.erase(s.objects.begin() + 1); }); },
     "1", nullptr, kPin, ECer_NOPRIVATEKEY, "Nepodarilo se podepsat data"},
    {"MechanismRefused",
     [] { return userCardWith([](VendorSlot& s) { s.mechanisms = {"RSA_PKCS", "SHA_1"}; }); }, "1", nullptr, kPin,
     ECer_MECHANISM, "Nepodarilo se podepsat data"},
    {"CardFailsToSign", [] { return userCardWith([](VendorSlot& s) { s.failures = {"C_Sign DEVICE_ERROR"}; }); },
     "1", nullptr, kPin, ECer_DEVICEERROR, "Nepodarilo se podepsat data"},
    {"OwnCheckFails", [] { return userCardWith([](VendorSlot& s) { s.failures = {"C_Verify SIGNATURE_INVALID"}; }); },
     "1", "1", kPin, ECer_SIGNCHECK, "Nepodarilo se overit podpis"},
    {"SignPolicyRefused",
     [] { return userCardWith([](VendorSlot& s) { s.failures = {"C_Login:VENDOR_SIGNPOLICY ARGUMENTS_BAD"}; }); },
     "1", nullptr, kPin, ECer_SIGNPOLICY, "nepodarila se inicializace parametru CR+"},
    // No PIN is no login, and without one the card signs nothing.
    {"EmptyPin", userCard, "1", nullptr, u"", ECer_LOGIN, "nepodarilo se otevrit session nebo login"},
    // Several private keys share the certificate's CKA_ID, none of them its own.
    {"NoKeyOfTheCertificateAmongSeveral",
     [] {
         return userCardWith([](VendorSlot& s) {
             // Every object has an empty CKA_ID, and the two private keys belong to other
             // certificates, so no key matches the certificate.
             s.objects = {VendorObject::certificate("", tftest::devicePki().user.der),
                          VendorObject::privateKey("", tftest::devicePki().user2048.key),
                          VendorObject::privateKey("", tftest::devicePki().expired.key)};
         });
     },
     "1", nullptr, kPin, ECer_NOPRIVATEKEY, "Nepodarilo se podepsat data"},
    // The only private key under the certificate's CKA_ID is another's.
    {"OnlyKeyUnderTheIdIsAnothers",
     [] {
         return userCardWith([](VendorSlot& s) {
             // The public key under 01 matches the certificate, but the only private key under
             // that ID belongs to another certificate. The signature still fails with
             // ECer_NOPRIVATEKEY.
             s.objects = {VendorObject::certificate("01", tftest::devicePki().user.der),
                          VendorObject::privateKey("01", tftest::devicePki().expired.key),
                          VendorObject::publicKey("01", tftest::devicePki().user.key)};
         });
     },
     "1", nullptr, kPin, ECer_NOPRIVATEKEY, "Nepodarilo se podepsat data"},
    // Careless answers: a length query far beyond any signature (2^41
    // bytes), and a SHA-1 digest of 5 bytes.
    {"SignatureLengthBeyondReason", [] { return userCardWith([](VendorSlot& s) { s.signLength = "2199023255552"; }); },
     "1", nullptr, kPin, ECer_TOKEN, "Nepodarilo se podepsat data"},
    {"DigestCutShort", [] { return userCardWith([](VendorSlot& s) { s.digestLength = "5"; }); }, "1", "1", kPin,
     ECer_TOKEN, "Nepodarilo se podepsat data"},
};

// No name generator is given, so the cases are numbered; PrintTo shows each case's name in failure
// output.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceSignFailure, ::testing::ValuesIn(kSignFailures));

// Certificates A and B, and the keys of B and A, all under one (empty)
// CKA_ID: the device reports A and signs with A's key.
TEST_F(DeviceSigning, SignsWithTheKeyOfTheCertificateItReports)
{
    const tftest::CertificateFiles& a = tftest::devicePki().user;
    const tftest::CertificateFiles& b = tftest::devicePki().user2048;
    VendorSlot slot = userCard();
    // Both certificates and both keys share one empty CKA_ID, and the keys are listed in the
    // opposite order to their certificates.
    slot.objects = {VendorObject::certificate("", a.der), VendorObject::certificate("", b.der),
                    VendorObject::privateKey("", b.key), VendorObject::privateKey("", a.key)};
    useCard(slot);
    const tftest::BytesResult reported = device->getCert(kPin);
    ASSERT_EQ(reported.status, 0);
    // The device reports the first certificate, A. The signature below must verify against A,
    // which proves that the listing order of the keys did not decide which key signs.
    EXPECT_EQ(reported.bytes, tftest::readBytes(a.der));

    const Bytes data = tftest::bytesOf("signed by the reported certificate's key");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha256", a));
}

// A card that keeps its key's modulus to itself: the one key under the
// certificate's CKA_ID signs, as the card lists it.
TEST_F(DeviceSigning, ALoneKeyWhoseModulusIsHiddenSigns)
{
    const tftest::CertificateFiles& user = tftest::devicePki().user;
    VendorSlot slot = userCard();
    // The private key hides its modulus, so it cannot be matched to the certificate by comparing
    // keys. It signs because it is the only private key under 01.
    slot.objects = {VendorObject::certificate("01", user.der),
                    VendorObject::privateKey("01", user.key).withModulusHidden(),
                    VendorObject::publicKey("01", user.key)};
    useCard(slot);
    const Bytes data = tftest::bytesOf("signed by a key that shows no modulus");
    const tftest::BytesResult signature = device->sign(kPin, data);
    ASSERT_EQ(signature.status, 0);
    EXPECT_TRUE(verifies(data, signature.bytes, "sha256"));
}

TEST_F(DeviceSigning, WithoutTheLibraryNothingIsSigned)
{
    vendor.emplace(temp, tftest::configWith({userCard()}));
    // The module exists, but the device points at a path with no library, so SignData cannot load
    // one.
    device.emplace(u"/nonexistent/libcard.so");
    DeviceLog log(*device);
    const tftest::BytesResult signature = device->sign(kPin, tftest::bytesOf("data"));
    EXPECT_EQ(signature.hr, S_OK);
    EXPECT_EQ(signature.status, ECer_NOLIBRARY);
    EXPECT_THAT(log.messagesIn("](SignData)"), Contains("nepodarilo se inicilizovat knihovnu PKCS11"));
}

TEST_F(DeviceSigning, CardPulledAfterTheLoginEndsInAStatus)
{
    // The configuration is kept as a copy, so the test can change it and apply the change later
    // through update.
    VendorConfig config = tftest::configWith({userCard()});
    vendor.emplace(temp, config);
    device.emplace();
    ASSERT_EQ(device->sign(kPin, tftest::bytesOf("first")).status, 0);
    // Removing the token after a successful signature means the second SignData fails with
    // ECer_NOTOKEN instead of signing.
    config.slots[0].token = false;
    vendor->update(config);
    const tftest::BytesResult signature = device->sign(kPin, tftest::bytesOf("second"));
    EXPECT_EQ(signature.hr, S_OK);
    EXPECT_EQ(signature.status, ECer_NOTOKEN);
    EXPECT_FALSE(signature.arrayHandedOut);
}

}  // namespace
