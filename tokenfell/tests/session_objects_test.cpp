// The token session's certificates and keys against the vendor stand-in
// module: the certificate filter (with Cryptalon's certificate object), the
// 64-certificate and 4096-byte limits, and the key lookup by CKA_ID.
#include <gtest/gtest.h>

#include <memory>

#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"
#include "winplat/registry.h"

namespace {

using tftest::CertificateFiles;
using tftest::readBytes;
using tftest::sessionPki;
using tftest::VendorConfig;
using tftest::VendorObject;
using tftest::VendorSlot;

// Session tests of certificate filtering, certificate limits and key lookup on a logged-in session
// over the vendor module.
class SessionObjectsTest : public tftest::VendorSessionTest {
protected:
    // Cryptalon registered for the whole suite: the filter creates its
    // certificate object through COM.
    static void SetUpTestSuite() { cryptalon = std::make_unique<tftest::CryptalonForFilter>(); }
    // Releases the suite-wide Cryptalon object after the last test of the suite.
    static void TearDownTestSuite() { cryptalon.reset(); }
    void TearDown() override
    {
        // Runs before the base TearDown, while the session and module of this test still exist.
        tftest::releaseCryptalonLogger();  // this test's logger goes now
        VendorSessionTest::TearDown();
    }

    // A card whose certificates are, in this order: the CA's (self-signed),
    // an expired user's, the user's (fit for signing, keys under 03).
    static VendorSlot threeCertificateCard()
    {
        // Starts from userCard so its other slot settings are kept; only the objects are replaced,
        // and their order fixes the indexes the tests read.
        VendorSlot slot = userCard();
        slot.objects = {VendorObject::certificate("01", sessionPki().ca.der),
                        VendorObject::certificate("02", sessionPki().expired.der),
                        VendorObject::certificate("03", sessionPki().user.der),
                        VendorObject::privateKey("03", sessionPki().user.key),
                        VendorObject::publicKey("03", sessionPki().user.key)};
        return slot;
    }

    // Sets the filter mode, then counts under it. The 12345 start value makes it visible whether
    // the call wrote the count; the value is returned even when the call fails.
    CK_ULONG count(LONG filterMode)
    {
        session.SetFilterMode(filterMode);
        CK_ULONG counted = 12345;
        EXPECT_EQ(session.GetCertificateCount(counted), 0);
        return counted;
    }

    // On failure the EXPECT records the index, and whatever the call left in der is returned.
    std::vector<BYTE> certificate(LONG index)
    {
        std::vector<BYTE> der;
        EXPECT_EQ(session.GetCertificate(index, der), 0) << "index " << index;
        return der;
    }

    // Returns the handle of the first certificate under the current filter mode, or 0 when the
    // lookup fails.
    CK_OBJECT_HANDLE certificateHandle()
    {
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(session.FindCertificateHandle(handle, 0), 0);
        return handle;
    }

    // Shared by every test of the suite and of SessionKeyTest; defined just below.
    static std::unique_ptr<tftest::CryptalonForFilter> cryptalon;
};

std::unique_ptr<tftest::CryptalonForFilter> SessionObjectsTest::cryptalon;

// The signing filter keeps only the user's certificate of the three (the CA's is self-signed, the
// other expired), so index 0 is the user's; with no filter all three count in card order, so index
// 2 is the user's.
TEST_F(SessionObjectsTest, FilterModesChooseTheCertificatesThatCount)
{
    startLoggedIn(config({threeCertificateCard()}));
    EXPECT_EQ(count(clsPKCS11Session::kFilterSigningCertificates), 1u);
    EXPECT_EQ(certificate(0), readBytes(sessionPki().user.der));

    EXPECT_EQ(count(clsPKCS11Session::kFilterNone), 3u);
    EXPECT_EQ(certificate(0), readBytes(sessionPki().ca.der));
    EXPECT_EQ(certificate(2), readBytes(sessionPki().user.der));

    // Modes other than the two named ones count no certificate at all.
    EXPECT_EQ(count(2), 0u);
    EXPECT_EQ(count(-1), 0u);
}

// The signing filter builds the certificate object through Cryptalon; that object writes into this
// test's log with the module's logger, found here as a line starting with the Cryptalon prefix.
TEST_F(SessionObjectsTest, TheFilterHandsTheModulesLoggerToTheCertificateObject)
{
    startLoggedIn(config({threeCertificateCard()}));
    session.SetFilterMode(clsPKCS11Session::kFilterSigningCertificates);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(session.FindCertificateHandle(handle, 0), 0);

    EXPECT_TRUE(tftest::hasLines(messagesOf("IsCertificateValid"), {"pokus o ziskani instance clsCertificateX509"}));
    bool cryptalonWrote = false;
    for (const auto& line : log.log().lines)
        cryptalonWrote = cryptalonWrote || line.text.rfind("Cryptalon[clsCertificate:", 0) == 0;
    EXPECT_TRUE(cryptalonWrote);
}

// Pointing WINPLAT_ROOT at an empty folder leaves nothing registered, so the certificate object
// cannot be created and the signing filter counts 0.
TEST_F(SessionObjectsTest, WithoutCryptalonNoCertificatePassesTheFilter)
{
    startLoggedIn();
    const tftest::TempFolder emptyRegistry;
    {
        const tftest::ScopedEnv root("WINPLAT_ROOT", emptyRegistry.path().string());
        // The registry is reset so the changed WINPLAT_ROOT is read; it is reset again once the
        // variable is restored, so later tests see the usual root.
        winplat::registryResetForTests();
        EXPECT_EQ(count(clsPKCS11Session::kFilterSigningCertificates), 0u);
    }
    winplat::registryResetForTests();
    EXPECT_TRUE(
        tftest::hasLines(messagesOf("IsCertificateValid"), {"nepodarilo se vytvorit instanci clsCertificateX509"}));
}

// Index -1 reads the same certificate as index 0; 3, 5 and -2 are all refused, the output vector
// is emptied, and the handle keeps its old value.
TEST_F(SessionObjectsTest, IndexMinusOneIsTheFirstAndAnIndexBeyondIsRefused)
{
    startLoggedIn(config({threeCertificateCard()}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    EXPECT_EQ(certificate(-1), certificate(0));

    for (const LONG index : {3, 5, -2}) {
        // Pre-filled so the test can show that a refused read clears the vector.
        std::vector<BYTE> der{1, 2, 3};
        EXPECT_EQ(session.GetCertificate(index, der), ECer_NOCERTIFICATE) << index;
        EXPECT_TRUE(der.empty());
        CK_OBJECT_HANDLE handle = 77;
        EXPECT_EQ(session.FindCertificateHandle(handle, index), ECer_NOCERTIFICATE) << index;
        EXPECT_EQ(handle, 77u);
    }
    EXPECT_TRUE(tftest::hasLines(messagesOf("GetCertificate"), {"nedpodarilo se nacist certifikat s danym indexem"}));
}

// 65 copies of another user's certificate come first and the user's certificate is 66th; the
// search asks for at most 64 objects, so 64 count, index 64 is refused and the user's certificate
// is never reached.
TEST_F(SessionObjectsTest, OnlyTheFirst64CertificatesCount)
{
    VendorSlot card = userCard();
    card.objects.clear();
    for (int i = 0; i < 65; ++i) card.objects.push_back(VendorObject::certificate("01", sessionPki().otherUser.der));
    card.objects.push_back(VendorObject::certificate("01", sessionPki().user.der));
    startLoggedIn(config({card}));

    EXPECT_EQ(count(clsPKCS11Session::kFilterNone), 64u);
    // The vendor trace shows the limit in the C_FindObjects request itself.
    EXPECT_TRUE(tftest::hasLineWith(vendor->calls("C_FindObjects"), "count=64"));
    std::vector<BYTE> der;
    EXPECT_EQ(session.GetCertificate(64, der), ECer_NOCERTIFICATE);
}

// 4096 bytes is still read and 4097 is not, so the limit includes 4096; the longer object is
// dropped even with no filter.
TEST_F(SessionObjectsTest, ACertificateOver4096BytesCannotBeRead)
{
    VendorSlot card = userCard();
    card.objects = {VendorObject::certificate("01", sessionPki().certificate4097),
                    VendorObject::certificate("02", sessionPki().certificate4096)};
    startLoggedIn(config({card}));

    // The filter reads every certificate first, so the long one never counts.
    EXPECT_EQ(count(clsPKCS11Session::kFilterNone), 1u);
    EXPECT_EQ(certificate(0), readBytes(sessionPki().certificate4096));

    CK_OBJECT_HANDLE readable = 0;
    // Cleared so the message checked below can only come from this FindCertificateHandle call.
    log.clear();
    ASSERT_EQ(session.FindCertificateHandle(readable, 0), 0);  // the 4096-byte one
    EXPECT_TRUE(
        tftest::hasLines(messagesOf("IsCertificateValid"), {"Nepodarilo se precist certifikat z chipove karty"}));
}

// The keys are matched on the certificate's CKA_ID "0a0b"; the private key under "01" that comes
// first on the card is passed over.
TEST_F(SessionObjectsTest, KeysAreFoundByTheCertificatesCkaId)
{
    VendorSlot card = userCard();
    card.objects = {VendorObject::certificate("0a0b", sessionPki().user.der),
                    VendorObject::privateKey("01", sessionPki().otherUser.key),
                    VendorObject::privateKey("0a0b", sessionPki().user.key),
                    VendorObject::publicKey("0a0b", sessionPki().user.key)};
    startLoggedIn(config({card}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    const CK_OBJECT_HANDLE certificate = certificateHandle();

    CK_OBJECT_HANDLE privateKey = 0;
    CK_OBJECT_HANDLE publicKey = 0;
    EXPECT_EQ(session.FindPrivateKeyHandle(privateKey, certificate), 0);
    EXPECT_EQ(session.FindPublicKeyHandle(publicKey, certificate), 0);
    EXPECT_NE(privateKey, 0u);
    EXPECT_NE(publicKey, 0u);
    EXPECT_TRUE(tftest::hasLines(messagesOf("FindPrivateKeyHandle"), {"PrivateKey k danemu certifikatu nalezen"}));
    EXPECT_TRUE(tftest::hasLines(messagesOf("FindPublicKeyHandle"), {"PublicKey k danemu certifikatu nalezen"}));
}

// An empty CKA_ID is an ID like any other.
TEST_F(SessionObjectsTest, KeysAreFoundByAnEmptyCkaId)
{
    // The certificate and both keys carry an empty CKA_ID, and both lookups still succeed.
    VendorSlot card = userCard();
    card.objects = {VendorObject::certificate("", sessionPki().user.der),
                    VendorObject::privateKey("", sessionPki().user.key),
                    VendorObject::publicKey("", sessionPki().user.key)};
    startLoggedIn(config({card}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    const CK_OBJECT_HANDLE certificate = certificateHandle();
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(session.FindPrivateKeyHandle(key, certificate), 0);
    EXPECT_EQ(session.FindPublicKeyHandle(key, certificate), 0);
}

// Several private keys share the CKA_ID of a certificate object whose bytes
// are no certificate: no key is known to be its own.
TEST_F(SessionObjectsTest, SeveralKeysBesideBytesThatAreNoCertificate)
{
    // certificate4096 serves as bytes that are no certificate; the two private keys share its
    // CKA_ID, the lookup fails with ECer_NOPRIVATEKEY, and the output handle keeps 99.
    VendorSlot card = userCard();
    card.objects = {VendorObject::certificate("01", sessionPki().certificate4096),
                    VendorObject::privateKey("01", sessionPki().user.key),
                    VendorObject::privateKey("01", sessionPki().otherUser.key)};
    startLoggedIn(config({card}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    CK_OBJECT_HANDLE key = 99;
    EXPECT_EQ(session.FindPrivateKeyHandle(key, certificateHandle()), ECer_NOPRIVATEKEY);
    EXPECT_EQ(key, 99u);
    EXPECT_TRUE(tftest::hasLines(messagesOf("FindPrivateKeyHandle"),
                                 {"Chyba pri hledani, k certifikatu nepatri zadny z privatnich klicu!"}));
}

// One key lookup case: the keys put beside the user's certificate, the statuses expected from the
// private and public lookups, and log lines expected from the public lookup.
struct KeyCase {
    const char* name;
    std::vector<VendorObject> keys;  // beside the user's certificate (CKA_ID 01)
    HRESULT privateStatus;
    HRESULT publicStatus;
    // Lines that must appear in the FindPublicKeyHandle log; an empty list asks for no line.
    std::vector<std::string> publicMessages;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const KeyCase& item, std::ostream* out) { *out << item.name; }

class SessionKeyTest : public SessionObjectsTest, public ::testing::WithParamInterface<KeyCase> {};

// The user's certificate goes first under CKA_ID 01, the case's keys after it in the given order.
TEST_P(SessionKeyTest, FindsTheKeysOfTheCertificate)
{
    VendorSlot card = userCard();
    card.objects = {VendorObject::certificate("01", sessionPki().user.der)};
    card.objects.insert(card.objects.end(), GetParam().keys.begin(), GetParam().keys.end());
    startLoggedIn(config({card}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    const CK_OBJECT_HANDLE certificate = certificateHandle();

    CK_OBJECT_HANDLE key = 99;
    EXPECT_EQ(session.FindPrivateKeyHandle(key, certificate), GetParam().privateStatus);
    // Reset so the unchanged-handle check below concerns the public lookup only.
    key = 99;
    EXPECT_EQ(session.FindPublicKeyHandle(key, certificate), GetParam().publicStatus);
    // The handle is only checked when the public lookup fails; on success its value is the found
    // key.
    if (GetParam().publicStatus != 0) {
        EXPECT_EQ(key, 99u);
    }
    EXPECT_TRUE(tftest::hasLines(messagesOf("FindPublicKeyHandle"), GetParam().publicMessages));
}

// Short names for the two key pairs used by most cases.
const CertificateFiles& user() { return sessionPki().user; }
const CertificateFiles& other() { return sessionPki().otherUser; }

// With two private keys under 01 the user's own, listed first, is taken; when neither or the only
// one belongs to the certificate the result is ECer_NOPRIVATEKEY, but a lone key with a hidden
// modulus is accepted unchecked. Two public keys give ECer_MOREPUBLICKEYS. A public key only under
// 02 gives ECer_TOKEN, logged with CKR error 0 and the default message.
INSTANTIATE_TEST_SUITE_P(
    Keys, SessionKeyTest,
    ::testing::Values(KeyCase{"TwoPrivateKeysTheFirstCounts",
                              {VendorObject::privateKey("01", user().key), VendorObject::privateKey("01", other().key),
                               VendorObject::publicKey("01", user().key)},
                              0,
                              0,
                              {}},
                      KeyCase{"TwoPrivateKeysNeitherTheCertificates",
                              {VendorObject::privateKey("01", other().key),
                               VendorObject::privateKey("01", sessionPki().user2048().key),
                               VendorObject::publicKey("01", user().key)},
                              ECer_NOPRIVATEKEY,
                              0,
                              {}},
                      KeyCase{"TwoPublicKeys",
                              {VendorObject::privateKey("01", user().key), VendorObject::publicKey("01", user().key),
                               VendorObject::publicKey("01", other().key)},
                              0,
                              ECer_MOREPUBLICKEYS,
                              {"Chyba pri hledani, na karte je vice nez jeden verejny klic!"}},
                      // The only private key under the certificate's CKA_ID is another's.
                      KeyCase{"OnePrivateKeyNotTheCertificates",
                              {VendorObject::privateKey("01", other().key), VendorObject::publicKey("01", user().key)},
                              ECer_NOPRIVATEKEY,
                              0,
                              {}},
                      // A lone key whose modulus the card keeps to itself cannot be compared.
                      KeyCase{"OnePrivateKeyWithItsModulusHidden",
                              {VendorObject::privateKey("01", other().key).withModulusHidden(),
                               VendorObject::publicKey("01", user().key)},
                              0,
                              0,
                              {}},
                      KeyCase{"NoPrivateKey", {VendorObject::publicKey("01", user().key)}, ECer_NOPRIVATEKEY, 0, {}},
                      KeyCase{"NoPublicKey",
                              {VendorObject::privateKey("01", user().key), VendorObject::publicKey("02", user().key)},
                              0,
                              ECer_TOKEN,
                              {"CKR error:0 (0)", "DefaultError"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Before OpenSession only SetFilterMode succeeds; every other call returns ECer_NOSESSION, or
// false for IsCertificateValid, and logs exactly "begin", its message and "end".
TEST_F(SessionObjectsTest, EveryOperationButTheFilterModeNeedsAnOpenSession)
{
    start(config({userCard()}));
    EXPECT_EQ(session.SetFilterMode(clsPKCS11Session::kFilterNone), 0);
    CK_ULONG counted = 5;
    EXPECT_EQ(session.GetCertificateCount(counted), ECer_NOSESSION);
    // The count is zeroed even when the call fails.
    EXPECT_EQ(counted, 0u);
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(session.FindCertificateHandle(handle, 0), ECer_NOSESSION);
    std::vector<BYTE> der;
    EXPECT_EQ(session.GetCertificate(0, der), ECer_NOSESSION);
    EXPECT_FALSE(session.IsCertificateValid(1));
    EXPECT_EQ(session.FindPrivateKeyHandle(handle, 1), ECer_NOSESSION);
    EXPECT_EQ(session.FindPublicKeyHandle(handle, 1), ECer_NOSESSION);
    std::vector<BYTE> signature;
    EXPECT_EQ(session.Sign(std::vector<BYTE>{1}, signature), ECer_NOSESSION);
    EXPECT_EQ(session.Verify(std::vector<BYTE>{1}, std::vector<BYTE>{2}), ECer_NOSESSION);
    for (const char* operation :
         {"GetCertificateCount", "FindCertificateHandle", "GetCertificate", "IsCertificateValid",
          "FindPrivateKeyHandle", "FindPublicKeyHandle", "Sign", "Verify"})
        EXPECT_TRUE(tftest::linesAre(messagesOf(operation), {"begin", "neni otevrena session", "end"})) << operation;
}

// When C_FindObjects fails with DEVICE_ERROR the count returns ECer_DEVICEERROR and zeroes the
// count, yet C_FindObjectsFinal is still called and succeeds, so no search is left open.
TEST_F(SessionObjectsTest, AFailingSearchIsFinishedAndReported)
{
    VendorSlot card = threeCertificateCard();
    card.failures = {"C_FindObjects DEVICE_ERROR"};
    startLoggedIn(config({card}));
    session.SetFilterMode(clsPKCS11Session::kFilterNone);

    CK_ULONG counted = 5;
    EXPECT_EQ(session.GetCertificateCount(counted), ECer_DEVICEERROR);
    EXPECT_EQ(counted, 0u);
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_FindObjectsFinal"), {"-> 0x0"}));

    // Once the card answers again, the next search works.
    VendorConfig healed = vendor->config();
    // The failure rule is removed from the live module; the same session then counts all three
    // certificates.
    healed.slots[0].failures.clear();
    vendor->update(healed);
    EXPECT_EQ(count(clsPKCS11Session::kFilterNone), 3u);
}

// CKR 5 from C_FindObjectsInit has no mapping of its own and becomes ECer_TOKEN, logged with the
// default message.
TEST_F(SessionObjectsTest, AFailingSearchStartIsMappedWithTheTokenDefault)
{
    VendorSlot card = threeCertificateCard();
    card.failures = {"C_FindObjectsInit GENERAL_ERROR"};
    startLoggedIn(config({card}));
    CK_ULONG counted = 0;
    EXPECT_EQ(session.GetCertificateCount(counted), ECer_TOKEN);
    EXPECT_TRUE(tftest::hasLines(messagesOf("GetCertificateCount"), {"CKR error:5 (0x5)", "DefaultError"}));
}

}  // namespace
