// The token session against SoftHSM2, a PKCS#11 library nobody here wrote:
// the standard calls (session, login, object search, digest, RSA signing and
// verification) with a certificate and its keys written by pkcs11-tool, and
// the signature checked by openssl.
#include <gtest/gtest.h>

#include <optional>

#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace {

using tftest::readBytes;

constexpr char kTokenLabel[] = "tokenfell";
constexpr char kPin[] = "1234";
constexpr char16_t kPin16[] = u"1234";

class SoftHsmSessionTest : public tftest::SessionTest {
protected:
    void SetUp() override
    {
        if (!tftest::SoftHsm::available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        softHsm.emplace(temp);
        ASSERT_TRUE(softHsm->initToken(kTokenLabel, kPin));
        user = tftest::sessionPki().user;
        ASSERT_FALSE(user.der.empty());
        ASSERT_TRUE(writeUserObjects(user, "01"));
    }

    // The certificate, its private key and its public key under CKA_ID `id`.
    bool writeUserObjects(const tftest::CertificateFiles& files, const std::string& id)
    {
        const std::string publicKey = temp.file(files.key.stem().string() + "-public.der");
        return tftest::runOpenssl({"pkey", "-in", files.key.string(), "-pubout", "-outform", "DER", "-out", publicKey})
                       .exitCode == 0 &&
               softHsm->writeObject(kTokenLabel, kPin, files.der, "cert", id) &&
               softHsm->writeObject(kTokenLabel, kPin, files.key, "privkey", id) &&
               softHsm->writeObject(kTokenLabel, kPin, publicKey, "pubkey", id);
    }

    // Loads SoftHSM with its free slot hidden and opens a session.
    void openSession(std::u16string_view pin, bool login)
    {
        ASSERT_TRUE(load(tftest::SoftHsm::kModulePath));
        ASSERT_EQ(session.OpenSession(&library, pin, login), 0);
    }

    std::optional<tftest::SoftHsm> softHsm;
    tftest::SoftHsmWithoutFreeSlot oneToken;
    tftest::CertificateFiles user;
};

// SoftHSM lists a free, uninitialised token beside every initialised one,
// and answers C_GetTokenInfo for it: to the issuer check that is a second
// card.
TEST(SoftHsmFreeSlot, CountsAsASecondCard)
{
    if (!tftest::SoftHsm::available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    tftest::TempFolder temp;
    tftest::SoftHsm softHsm(temp);
    ASSERT_TRUE(softHsm.initToken(kTokenLabel, kPin));
    clsPKCS11 library;
    const winplat::BStr name(u"/usr/lib/softhsm/libsofthsm2.so");
    ASSERT_EQ(library.Init(name.get()), 0);
    clsPKCS11Session session;
    EXPECT_EQ(session.OpenSession(&library, kPin16, true), ECer_MORETOKENS);
    EXPECT_FALSE(session.IsSessionOpen(false));
}

TEST_F(SoftHsmSessionTest, LogsInWithThePin)
{
    openSession(kPin16, true);
    EXPECT_TRUE(session.IsSessionOpen(true));
    EXPECT_TRUE(
        tftest::linesAre(messagesOf("OpenSession"), {"begin", "pokus o zjisteni poctu slotu", "overuji vydavatele",
                                                     "otevreni session", "Login s heslem", "OpenSession OK", "end"}));
}

TEST_F(SoftHsmSessionTest, RefusesAWrongPinAndASecondLogin)
{
    openSession(u"", false);
    EXPECT_EQ(session.OpenSession(&library, u"9999", true), ECer_PININCORRECT);
    EXPECT_TRUE(tftest::hasLines(messagesOf("OpenSession"),
                                 {"CKR error:160 (0xa0)", "nepodarilo se provest LOGIN - spatny PIN"}));
    // The session opened before the failed login stays open, unauthenticated.
    EXPECT_TRUE(session.IsSessionOpen(true));

    EXPECT_EQ(session.OpenSession(&library, kPin16, true), 0);
    EXPECT_EQ(session.OpenSession(&library, kPin16, true), ECer_ALREADYLOGGEDIN);
}

TEST_F(SoftHsmSessionTest, SignsASha1DigestInfoThatOpensslVerifies)
{
    openSession(kPin16, true);
    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    // Init's vendor settings mean nothing to SoftHSM; the mechanism is kept
    // before they are sent.
    session.Init(nullptr, u"", clsPKCS11Session::kHashMechanismRsaPkcs, 0, {}, u"", u"");

    const std::vector<BYTE> data{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(data, signature), 0);
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(tftest::opensslVerifies(temp, user.der, "sha1", data, signature));

    EXPECT_EQ(session.Verify(data, signature), 0);
    signature[10] ^= 0x01;
    EXPECT_EQ(session.Verify(data, signature), ECer_TOKEN);
}

TEST_F(SoftHsmSessionTest, FiltersCertificatesAndFindsTheKeysByCkaId)
{
    const tftest::CryptalonForFilter cryptalon;
    // A self-signed certificate beside the user's: not fit for signing.
    const tftest::CertificateFiles ca = tftest::makeTestCa(temp, "SecondCA", 1024);
    ASSERT_TRUE(softHsm->writeObject(kTokenLabel, kPin, ca.der, "cert", "02"));
    openSession(kPin16, true);

    session.SetFilterMode(clsPKCS11Session::kFilterNone);
    CK_ULONG count = 0;
    EXPECT_EQ(session.GetCertificateCount(count), 0);
    EXPECT_EQ(count, 2u);

    session.SetFilterMode(clsPKCS11Session::kFilterSigningCertificates);
    EXPECT_EQ(session.GetCertificateCount(count), 0);
    EXPECT_EQ(count, 1u);
    std::vector<BYTE> der;
    ASSERT_EQ(session.GetCertificate(0, der), 0);
    EXPECT_EQ(der, readBytes(user.der));

    CK_OBJECT_HANDLE certificate = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    CK_OBJECT_HANDLE publicKey = 0;
    ASSERT_EQ(session.FindCertificateHandle(certificate, 0), 0);
    EXPECT_EQ(session.FindPrivateKeyHandle(privateKey, certificate), 0);
    EXPECT_EQ(session.FindPublicKeyHandle(publicKey, certificate), 0);
    EXPECT_NE(privateKey, publicKey);
}

// SoftHSM knows neither the vendor user types nor session handle 0.
TEST_F(SoftHsmSessionTest, RefusesTheVendorSettings)
{
    ASSERT_TRUE(load(tftest::SoftHsm::kModulePath));
    EXPECT_EQ(session.Init(&library, u"cz", CKM_VENDOR_SIGN_DEFAULT, 1, {}, u"corva", u""), ECer_VENDORSETTING);
    EXPECT_EQ(session.hashMechanism(), CKM_VENDOR_SIGN_DEFAULT);
}

// C_SetPIN with two empty PINs is the vendor's dialog; a standard library
// takes it as a wrong old PIN.
TEST_F(SoftHsmSessionTest, ChangePinWithEmptyPinsFails)
{
    openSession(kPin16, true);
    EXPECT_EQ(session.ChangePIN(), ECer_PINCHANGE);
    EXPECT_TRUE(tftest::linesAre(messagesOf("ChangePIN"), {"begin", "NEWPIN:nepodarilo se zmenit PIN", "end"}));
}

}  // namespace
