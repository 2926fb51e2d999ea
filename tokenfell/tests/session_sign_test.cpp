// The token session's signing, verification and PIN change against the
// vendor stand-in module; signatures are checked with openssl.
#include <gtest/gtest.h>

#include <functional>

#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"

namespace {

using tftest::sessionPki;
using tftest::VendorObject;
using tftest::VendorSlot;

// The 11 bytes every test here signs; their length is what the C_Sign and C_Digest trace lines
// report as "data=11".
const std::vector<BYTE> kData{'P', 'K', 'C', 'S', '#', '7', ' ', 'd', 'a', 't', 'a'};

// Signing tests: each starts a logged-in session on one card and reads back the vendor module's
// call trace.
class SessionSignTest : public tftest::VendorSessionTest {
protected:
    // A logged-in session on `card` with the signing settings given.
    void startSigning(CK_MECHANISM_TYPE mechanism, std::vector<BYTE> policy = {}, VendorSlot card = userCard())
    {
        startLoggedIn(config({card}));
        session.SetFilterMode(clsPKCS11Session::kFilterNone);
        // Filtering is off so the user's certificate is picked whatever its key usage. The policy
        // bytes passed here are what the vendor mechanisms later send in C_SignInit.
        ASSERT_EQ(session.Init(nullptr, u"cz", mechanism, 0, policy, u"corva", u""), 0);
        // The trace is cleared after Init so the C_SignInit, C_Sign and C_Digest lines the tests
        // inspect come only from the Sign or Verify under test.
        vendor->clearTrace();
    }
};

// One row per signing mechanism: what the session is configured with, and what the card trace,
// openssl and the session log must show for it.
struct MechanismCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::vector<BYTE> policy;
    std::string signInit;  // what the card is asked for
    const char* digest;    // of the signature openssl checks
    // Expected fragments of the C_Sign trace lines, in the order the card saw them.
    std::vector<std::string> signCalls;
    // Informational line the session logs under "Sign" naming the path it took.
    const char* infoLine;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const MechanismCase& item, std::ostream* out) { *out << item.name; }

class SessionMechanismTest : public SessionSignTest, public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(SessionMechanismTest, SignsWithTheMechanismTheCardIsAskedFor)
{
    startSigning(GetParam().mechanism, GetParam().policy);
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(kData, signature), 0);

    // The user's key yields 128-byte signatures, which fills the 128-byte buffer seen in the
    // C_Sign lines.
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(tftest::opensslVerifies(temp, sessionPki().user.der, GetParam().digest, kData, signature));
    // linesContain only needs the fragment to appear, so "mechanism=0x1 " matches whatever follows
    // on that line.
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_SignInit"), {GetParam().signInit}));
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_Sign"), GetParam().signCalls));
    EXPECT_TRUE(tftest::hasLines(messagesOf("Sign"), {GetParam().infoLine}));
}

// Built once from kData, giving "data=11", for the vendor mechanisms that send the data itself to
// C_Sign.
const std::string kDataLength = "data=" + std::to_string(kData.size());

// CKM_RSA_PKCS signs a 35-byte SHA-1 DigestInfo (15-byte prefix plus 20-byte digest) in one call,
// and any policy bytes are ignored. The vendor mechanisms call C_Sign twice: first with no buffer
// ("buffer=-") to learn the length, then with a 128-byte buffer. CKM_VENDOR_SIGN_SINGLE with
// policy data reaches the card as 0x40 (CKM_SHA256_RSA_PKCS).
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SessionMechanismTest,
    ::testing::Values(MechanismCase{"RsaPkcsOverSha1DigestInfo",
                                    CKM_RSA_PKCS,
                                    {},
                                    "mechanism=0x1 ",
                                    "sha1",
                                    {"data=35 buffer=128 -> 0x0"},
                                    "using CKM_RSA_PKCS"},
                      MechanismCase{"RsaPkcsIgnoresPolicyData",
                                    CKM_RSA_PKCS,
                                    {0x0A, 0x0B},
                                    "mechanism=0x1 ",
                                    "sha1",
                                    {"data=35 buffer=128 -> 0x0"},
                                    "using CKM_RSA_PKCS"},
                      MechanismCase{"VendorDefault",
                                    CKM_VENDOR_SIGN_DEFAULT,
                                    {},
                                    "mechanism=0xd7420006 ",
                                    "sha256",
                                    {kDataLength + " buffer=- -> 0x0", kDataLength + " buffer=128 -> 0x0"},
                                    "using hashMechanism"},
                      MechanismCase{"VendorSingleWithPolicyBecomesSha256WithPolicy",
                                    CKM_VENDOR_SIGN_SINGLE,
                                    {0x0A, 0x0B},
                                    "mechanism=0x40 key=",
                                    "sha256",
                                    {kDataLength + " buffer=- -> 0x0", kDataLength + " buffer=128 -> 0x0"},
                                    "using hashMechanism"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three policy bytes show up hex-encoded in the same C_SignInit trace as the mechanism.
TEST_F(SessionSignTest, SignPolicyDataTravelsInTheMechanismParameter)
{
    startSigning(CKM_VENDOR_SIGN_SINGLE, {0x0A, 0x0B, 0x0C});
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(kData, signature), 0);
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_SignInit"), {"mechanism=0x40 key="}));
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_SignInit"), {"policy=0a0b0c -> 0x0"}));
}

// With CKM_RSA_PKCS the card hashes first with CKM_SHA_1 (0x220) into a 20-byte buffer; the
// session then wraps that digest for C_Sign.
TEST_F(SessionSignTest, TheSha1MechanismDigestsOnTheCard)
{
    startSigning(CKM_RSA_PKCS);
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(kData, signature), 0);
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_DigestInit"), {"mechanism=0x220 "}));
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_Digest"), {kDataLength + " buffer=20 -> 0x0"}));
}

TEST_F(SessionSignTest, ABatchComesBackAsTheCardAnswersIt)
{
    startSigning(CKM_VENDOR_SIGN_BATCH);
    // Two messages: a count, then each length and its bytes (big-endian).
    const std::vector<BYTE> batch{0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'};
    std::vector<BYTE> signatures;
    ASSERT_EQ(session.Sign(batch, signatures), 0);
    // The answer is a count plus one length-prefixed signature per message: 4 + 2 × (4 + 128) =
    // 268 bytes.
    ASSERT_EQ(signatures.size(), 4u + 2 * (4 + 128));
    // The header reads count 2, then the first signature's length 128, both big-endian like the
    // input.
    EXPECT_EQ(std::vector<BYTE>(signatures.begin(), signatures.begin() + 8),
              (std::vector<BYTE>{0, 0, 0, 2, 0, 0, 0, 128}));
    const std::vector<BYTE> first(signatures.begin() + 8, signatures.begin() + 8 + 128);
    // Only the signature over "a" is checked with openssl; the second one is covered by the total
    // size.
    EXPECT_TRUE(tftest::opensslVerifies(temp, sessionPki().user.der, "sha256", std::vector<BYTE>{'a'}, first));
}

// One way Sign can fail: the card to use, the filter mode set after Init, the status expected and
// the log lines under "Sign".
struct SignFailureCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    // A factory called inside the test, so each case builds its slot only when it runs.
    std::function<VendorSlot()> card;
    LONG filterMode;
    HRESULT status;
    std::vector<std::string> messages;
};

void PrintTo(const SignFailureCase& item, std::ostream* out) { *out << item.name; }

class SessionSignFailureTest : public SessionSignTest, public ::testing::WithParamInterface<SignFailureCase> {};

TEST_P(SessionSignFailureTest, ReturnsNoSignature)
{
    startSigning(GetParam().mechanism, {}, GetParam().card());
    session.SetFilterMode(GetParam().filterMode);
    // The output starts non-empty so the test proves Sign empties it on failure instead of leaving
    // it untouched.
    std::vector<BYTE> signature{1, 2, 3};
    EXPECT_EQ(session.Sign(kData, signature), GetParam().status);
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(tftest::hasLines(messagesOf("Sign"), GetParam().messages));
}

// A slot holding only the given objects; all other slot settings keep their defaults.
VendorSlot cardWith(std::vector<VendorObject> objects)
{
    VendorSlot slot;
    slot.objects = std::move(objects);
    return slot;
}

// The user's card with one change.
VendorSlot userCardWith(void (*change)(VendorSlot&))
{
    // Starts from the same card userCard() gives, so exactly one setting differs from the passing
    // cases.
    VendorSlot slot = tftest::VendorSessionTest::card(sessionPki().user);
    change(slot);
    return slot;
}

// 0x150 is CKR_BUFFER_TOO_SMALL: a 2048-bit key needs 256 bytes. Filter mode 2 rejects the user's
// certificate. A digest length of 5 instead of SHA-1's 20, and signature lengths of 0, absurdly
// large, or larger than the buffer, are each refused with ECer_TOKEN. 0x5 is CKR_GENERAL_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Failures, SessionSignFailureTest,
    ::testing::Values(
        // The SHA-1 mechanism's signature buffer holds 128 bytes.
        SignFailureCase{"RsaPkcsWith2048BitKey",
                        CKM_RSA_PKCS,
                        [] { return tftest::VendorSessionTest::card(sessionPki().user2048()); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"CKR error:336 (0x150)", "DefaultError"}},
        SignFailureCase{"NoPassingCertificate",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] { return tftest::VendorSessionTest::card(sessionPki().user); },
                        2,
                        ECer_NOCERTIFICATE,
                        {"nepodarilo se ziskat handle certifikatu"}},
        SignFailureCase{"NoPrivateKey",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] {
                            // Certificate and public key share id "01", but there is no private
                            // key, so the key lookup fails before any signing.
                            return cardWith({VendorObject::certificate("01", sessionPki().user.der),
                                             VendorObject::publicKey("01", sessionPki().user.key)});
                        },
                        clsPKCS11Session::kFilterNone,
                        ECer_NOPRIVATEKEY,
                        {"nepodarilo se ziskat handle privatekey"}},
        SignFailureCase{"CardRefusesTheMechanism",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] { return userCardWith([](VendorSlot& s) {
                                 // The card lists only these mechanisms, so it answers C_SignInit
                                 // with 0x70, CKR_MECHANISM_INVALID, which the session maps to
                                 // ECer_MECHANISM.
                                 s.mechanisms = {"RSA_PKCS", "SHA_1"};
                             }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_MECHANISM,
                        {"CKR error:112 (0x70)", "nepodporovaný mechanismus čipovou kartou"}},
        SignFailureCase{"DigestCutShort",
                        CKM_RSA_PKCS,
                        [] { return userCardWith([](VendorSlot& s) { s.digestLength = "5"; }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"karta vratila digest nespravne delky"}},
        SignFailureCase{"SignatureLengthBeyondReason",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] { return userCardWith([](VendorSlot& s) { s.signLength = "2199023255552"; }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"karta hlasi nesmyslnou delku podpisu"}},
        SignFailureCase{"SignatureLongerThanItsBuffer",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] { return userCardWith([](VendorSlot& s) { s.signedLength = "1000000"; }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"karta hlasi nesmyslnou delku podpisu"}},
        SignFailureCase{"NoSignatureLength",
                        CKM_VENDOR_SIGN_DEFAULT,
                        [] { return userCardWith([](VendorSlot& s) { s.signLength = "0"; }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"karta hlasi nesmyslnou delku podpisu"}},
        SignFailureCase{"DigestFails",
                        CKM_RSA_PKCS,
                        [] { return userCardWith([](VendorSlot& s) { s.failures = {"C_Digest GENERAL_ERROR"}; }); },
                        clsPKCS11Session::kFilterNone,
                        ECer_TOKEN,
                        {"CKR error:5 (0x5)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Verify goes through the card with CKM_RSA_PKCS, again over the 35-byte DigestInfo, against the
// signature just made.
TEST_F(SessionSignTest, VerifiesItsOwnSignatureOnTheCard)
{
    startSigning(CKM_RSA_PKCS);
    std::vector<BYTE> signature;
    ASSERT_EQ(session.Sign(kData, signature), 0);
    EXPECT_EQ(session.Verify(kData, signature), 0);
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_VerifyInit"), {"mechanism=0x1 "}));
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_Verify"), {"data=35 signature=128 -> 0x0"}));
}

TEST_F(SessionSignTest, ASignatureByAnotherKeyDoesNotVerify)
{
    const std::string dataFile = temp.file("data");
    tftest::writeFile(dataFile, std::string(kData.begin(), kData.end()));
    // openssl signs the same data with SHA-1 under a different key, so the card receives a
    // well-formed signature that does not match its public key.
    const tftest::ProcessResult foreign =
        tftest::runOpenssl({"dgst", "-sha1", "-sign", sessionPki().otherUser.key.string(), dataFile});
    ASSERT_EQ(foreign.exitCode, 0) << foreign.err;

    startSigning(CKM_RSA_PKCS);
    EXPECT_EQ(session.Verify(kData, std::vector<BYTE>(foreign.out.begin(), foreign.out.end())), ECer_TOKEN);
    // 0xc0 is CKR_SIGNATURE_INVALID; the session reports it as a token error.
    EXPECT_TRUE(tftest::hasLines(messagesOf("Verify"), {"CKR error:192 (0xc0)", "DefaultError"}));
}

TEST_F(SessionSignTest, VerifyNeedsExactlyOnePublicKey)
{
    VendorSlot twoPublicKeys = userCard();
    // A second public key under the same id "01" makes the public-key lookup ambiguous.
    twoPublicKeys.objects.push_back(VendorObject::publicKey("01", sessionPki().otherUser.key));
    startSigning(CKM_RSA_PKCS, {}, twoPublicKeys);
    EXPECT_EQ(session.Verify(kData, std::vector<BYTE>(128, 1)), ECer_MOREPUBLICKEYS);
    EXPECT_TRUE(tftest::hasLines(messagesOf("Verify"), {"nepodarilo se ziskat handle publickey"}));
    // The ambiguity is detected before the card is asked to verify anything.
    EXPECT_TRUE(vendor->calls("C_VerifyInit").empty());
}

// --- PIN change ----------------------------------------------------------------

struct PinChangeCase {
    const char* answer;  // of the vendor dialog
    // What ChangePIN must return for that dialog answer.
    HRESULT status;
    // The one log line expected between "begin" and "end".
    const char* line;
};

// Built on the plain vendor fixture: the PIN change runs on an opened session with no signing
// setup.
class SessionPinChangeTest : public tftest::VendorSessionTest, public ::testing::WithParamInterface<PinChangeCase> {};

TEST_P(SessionPinChangeTest, RunsTheVendorDialog)
{
    VendorSlot card = userCard();
    // The answer the vendor module's C_SetPIN gives for this case.
    card.pinChange = GetParam().answer;
    start(config({card}));
    // Opens the session with an empty PIN and false, as the PIN change needs only an open session.
    ASSERT_EQ(session.OpenSession(&library, u"", false), 0);

    EXPECT_EQ(session.ChangePIN(), GetParam().status);
    // C_SetPIN must be called on this session's own handle.
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_SetPIN"),
                                     {"session=" + std::to_string(session.sessionHandle()) + " old=00 new=00"}));
    // The outcome is the dialog's, without the return-value map.
    EXPECT_TRUE(tftest::linesAre(messagesOf("ChangePIN"), {"begin", GetParam().line, "end"}));
}

// FUNCTION_CANCELED and PIN_INCORRECT both map to ECer_PINCHANGE, while DEVICE_REMOVED keeps a
// status of its own. All three failures log the same line.
INSTANTIATE_TEST_SUITE_P(
    Answers, SessionPinChangeTest,
    ::testing::Values(PinChangeCase{"ok", 0, "NEWPIN:PIN zmenen"},
                      PinChangeCase{"FUNCTION_CANCELED", ECer_PINCHANGE, "NEWPIN:nepodarilo se zmenit PIN"},
                      PinChangeCase{"DEVICE_REMOVED", ECer_DEVICEREMOVED, "NEWPIN:nepodarilo se zmenit PIN"},
                      PinChangeCase{"PIN_INCORRECT", ECer_PINCHANGE, "NEWPIN:nepodarilo se zmenit PIN"}));

}  // namespace
