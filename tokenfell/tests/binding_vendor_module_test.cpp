// The stand-in vendor module itself, called through the function list that
// clsPKCS11 binds: the vendor behaviours that the token session and the
// device rely on (settings through C_Login, PIN pad, the PIN-change dialog,
// the vendor and sign-policy mechanisms, batch answers, a pulled card).
// Signatures are checked with the openssl command.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "clsPKCS11.h"
#include "support/log_capture.h"
#include "support/session_fixtures.h"
#include "support/test_pki.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "winplat/comutil.h"

namespace {

using ::testing::Contains;
using Bytes = std::vector<unsigned char>;

// Copies the characters of `text` as bytes, with no terminator.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes the low 32 bits of `value` as four bytes, most significant first: 14 becomes 00 00 00 0E.
// Any higher bits are dropped.
void appendBigEndian(Bytes& out, size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Reads four bytes at `at`, most significant first. at() throws std::out_of_range if fewer than
// four remain, so a short answer fails the test instead of reading past the end.
size_t readBigEndian(const Bytes& data, size_t at)
{
    return size_t{data.at(at)} << 24 | size_t{data.at(at + 1)} << 16 | size_t{data.at(at + 2)} << 8 | data.at(at + 3);
}

// The session tests' user certificate and keys.
const tftest::SessionPki& pki() { return tftest::sessionPki(); }

class VendorModuleTest : public ::testing::Test {
protected:
    VendorModuleTest() : vendor(temp, config()) {}

    // One card holding a certificate, a private key and a public key that share the id "01", built
    // from the session tests' user certificate and key.
    static tftest::VendorSlot cardSlot()
    {
        tftest::VendorSlot slot;
        slot.objects = {tftest::VendorObject::certificate("01", pki().user.der),
                        tftest::VendorObject::privateKey("01", pki().user.key),
                        tftest::VendorObject::publicKey("01", pki().user.der)};
        return slot;
    }

    // The default argument gives every test the same card unless a test passes another slot.
    static tftest::VendorConfig config(tftest::VendorSlot slot = cardSlot())
    {
        tftest::VendorConfig config;
        config.slots = {std::move(slot)};
        return config;
    }

    void SetUp() override
    {
        const winplat::BStr name(tftest::VendorModule::libraryPath16());
        // After Init the function list is called directly, bypassing clsPKCS11's own methods.
        ASSERT_EQ(library.Init(name.get()), 0);
        p11 = library.functionList();
        // A read-write session on slot 1 is opened before each test, and tests that log in do so
        // on it.
        ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    }

    CK_RV login(const std::string& pin)
    {
        // C_Login takes a non-const pointer, so the PIN is copied into a mutable buffer.
        Bytes value = bytes(pin);
        return p11->C_Login(session, CKU_USER, value.data(), value.size());
    }

    // The objects of the class that the session sees.
    std::vector<CK_OBJECT_HANDLE> objectsOf(CK_OBJECT_CLASS objectClass)
    {
        // Only CKA_CLASS is matched, so the search returns every object of that class the session
        // may see.
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
        // There is room for 8 handles, and the vector is cut to the number actually found.
        std::vector<CK_OBJECT_HANDLE> objects(8);
        CK_ULONG found = 0;
        EXPECT_EQ(p11->C_FindObjectsInit(session, search, 1), CKR_OK);
        EXPECT_EQ(p11->C_FindObjects(session, objects.data(), objects.size(), &found), CKR_OK);
        EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        objects.resize(found);
        return objects;
    }

    CK_OBJECT_HANDLE privateKey()
    {
        const std::vector<CK_OBJECT_HANDLE> keys = objectsOf(CKO_PRIVATE_KEY);
        // The card holds one private key. If it is not visible, the check fails and handle 0 is
        // returned.
        EXPECT_EQ(keys.size(), 1u);
        return keys.empty() ? 0 : keys.front();
    }

    // C_SignInit and the two-call C_Sign.
    CK_RV sign(CK_MECHANISM mechanism, const Bytes& data, Bytes& signature)
    {
        Bytes input = data;
        // The key is looked up at each SignInit because before a login it may be invisible.
        if (const CK_RV result = p11->C_SignInit(session, &mechanism, privateKey()); result != CKR_OK)
            return result;
        CK_ULONG length = 0;
        // The first call, with a null buffer, asks only for the signature length.
        if (const CK_RV result = p11->C_Sign(session, input.data(), input.size(), nullptr, &length); result != CKR_OK)
            return result;
        signature.assign(length, 0);
        const CK_RV result = p11->C_Sign(session, input.data(), input.size(), signature.data(), &length);
        // The second call may report a shorter length, so the buffer is trimmed to it.
        signature.resize(length);
        return result;
    }

    bool verifies(const std::string& digest, const Bytes& data, const Bytes& signature)
    {
        // Checks `signature` over `data` with the openssl command, using the user certificate and
        // the given digest name.
        return tftest::opensslVerifies(temp, pki().user.der, digest, data, signature);
    }

    tftest::TempFolder temp;
    tftest::VendorModule vendor;
    tftest::LogCapture log;
    clsPKCS11 library;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE session = 0;
};

TEST_F(VendorModuleTest, VendorSettingsComeThroughLoginWithOrWithoutASession)
{
    const struct {
        CK_SESSION_HANDLE handle;
        CK_USER_TYPE user;
        std::string value;
        CK_RV result;
    } cases[] = {
        {0, CKU_VENDOR_LANGUAGE, "cz", CKR_OK},
        {0, CKU_VENDOR_APPSTYLE, "corva", CKR_OK},
        {0, CKU_VENDOR_PARENTHWND, "4242", CKR_OK},
        {0, CKU_VENDOR_SIGNPOLICY, "1", CKR_OK},
        {1, CKU_VENDOR_SIGNPOLICY, "0", CKR_OK},
        {0, CKU_VENDOR_SIGNPOLICY, "2", CKR_ARGUMENTS_BAD},
        {0, CKU_VENDOR_SIGNPOLICY, "11", CKR_ARGUMENTS_BAD},
        {0, CKU_USER, "1234", CKR_SESSION_HANDLE_INVALID},
        {1, 0x80000003, "x", CKR_USER_TYPE_INVALID},
    };
    // Vendor user types work with session 0 or with an open session. CKU_USER on handle 0 fails on
    // the handle, and the unhandled user type fails with CKR_USER_TYPE_INVALID. The sign policy
    // accepts "0" and "1" but refuses "2" and "11" with CKR_ARGUMENTS_BAD.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value);
        Bytes value = bytes(test.value);
        EXPECT_EQ(p11->C_Login(test.handle, test.user, value.data(), value.size()), test.result);
    }
    // The trace records each C_Login with its session, user type, value bytes and result.
    EXPECT_THAT(vendor.trace(), Contains("C_Login session=0 user=0x80000001 value=637a -> 0x0"));

    // A scripted refusal of one setting.
    tftest::VendorConfig refusing = config();
    // The scripted failure names one user type, so only sign-policy settings are refused and the
    // language setting still succeeds.
    refusing.failures = {"C_Login:VENDOR_SIGNPOLICY ARGUMENTS_BAD"};
    vendor.update(refusing);
    Bytes one = bytes("1");
    EXPECT_EQ(p11->C_Login(0, CKU_VENDOR_SIGNPOLICY, one.data(), 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Login(0, CKU_VENDOR_LANGUAGE, one.data(), 1), CKR_OK);
}

TEST_F(VendorModuleTest, UserLoginByPinOrPinPad)
{
    const struct {
        const char* name;
        std::vector<std::string> flags;
        std::string pinpad;
        const char* pin;  // NULL: the PIN pad
        CK_RV result;
    } cases[] = {
        {"right PIN", {"LOGIN_REQUIRED"}, "ok", "1234", CKR_OK},
        {"wrong PIN", {"LOGIN_REQUIRED"}, "ok", "9999", CKR_PIN_INCORRECT},
        {"PIN pad", {"LOGIN_REQUIRED", "PROTECTED_AUTHENTICATION_PATH"}, "ok", nullptr, CKR_OK},
        {"PIN pad cancelled", {"LOGIN_REQUIRED"}, "FUNCTION_CANCELED", nullptr, CKR_FUNCTION_CANCELED},
        {"locked PIN", {"LOGIN_REQUIRED", "USER_PIN_LOCKED"}, "ok", "1234", CKR_PIN_LOCKED},
    };
    // Each case rewrites the slot's flags and PIN pad answer, then logs out so that it starts
    // without a login. C_Logout's result is not checked, since the first case starts logged out.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        tftest::VendorSlot slot = cardSlot();
        slot.flags = test.flags;
        slot.pinpad = test.pinpad;
        vendor.update(config(slot));
        p11->C_Logout(session);
        // A null PIN of length 0 asks the module to use its PIN pad, whose configured answer
        // decides the result.
        EXPECT_EQ(test.pin ? login(test.pin) : p11->C_Login(session, CKU_USER, nullptr, 0), test.result);
    }
    vendor.update(config());
    EXPECT_EQ(login("1234"), CKR_OK);
    // A second login on the same session is refused with CKR_USER_ALREADY_LOGGED_IN.
    EXPECT_EQ(login("1234"), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(VendorModuleTest, PinChangeDialogAnswersAsConfigured)
{
    // `pinChange` sets what the module's PIN-change dialog answers, and C_SetPIN returns that
    // answer whatever PIN bytes it gets.
    for (const char* outcome : {"ok", "FUNCTION_CANCELED", "DEVICE_REMOVED"}) {
        SCOPED_TRACE(outcome);
        tftest::VendorSlot slot = cardSlot();
        slot.pinChange = outcome;
        vendor.update(config(slot));
        // A one-byte buffer holding NUL is passed as both the old and the new PIN.
        CK_UTF8CHAR nul[1] = {0};
        const CK_RV expected = std::string(outcome) == "ok"                  ? CKR_OK
                               : std::string(outcome) == "FUNCTION_CANCELED" ? CKR_FUNCTION_CANCELED
                                                                             : CKR_DEVICE_REMOVED;
        EXPECT_EQ(p11->C_SetPIN(session, nul, 1, nul, 1), expected);
    }
    // 0x32 is CKR_DEVICE_REMOVED, the last outcome's result; the trace shows the NUL PINs as 00.
    EXPECT_THAT(vendor.trace(), Contains("C_SetPIN session=1 old=00 new=00 -> 0x32"));
}

TEST_F(VendorModuleTest, SignsWithEachMechanism)
{
    ASSERT_EQ(login("1234"), CKR_OK);
    const Bytes data = bytes("abc");
    Bytes signature;

    // The vendor's single signing and sign-policy signing: SHA-256 with RSA over the data.
    for (const CK_MECHANISM_TYPE type : {CKM_VENDOR_SIGN_SINGLE, CKM_VENDOR_SIGN_DEFAULT, CKM_SHA256_RSA_PKCS}) {
        // Each of the three mechanisms signs the data with SHA-256 and RSA, so the same openssl
        // check passes for all of them.
        ASSERT_EQ(sign({type, nullptr, 0}, data, signature), CKR_OK) << type;
        EXPECT_TRUE(verifies("sha256", data, signature)) << type;
    }
    CK_BYTE policyBytes[] = {1, 2};
    // The sign-policy parameters carry their own size, the policy length and a pointer to the
    // policy bytes. kSignPolicyParamsSize is used both as the declared size and as ulParameterLen.
    SignPolicyParams policy{kSignPolicyParamsSize, sizeof policyBytes, policyBytes};
    ASSERT_EQ(sign({CKM_SHA256_RSA_PKCS, &policy, kSignPolicyParamsSize}, data, signature), CKR_OK);
    EXPECT_TRUE(verifies("sha256", data, signature));
    // The trace shows the policy bytes {1, 2} as 0102. Key 65538 is 0x10002, the private key
    // handle that the last test also uses.
    EXPECT_THAT(vendor.trace(), Contains(testing::HasSubstr("mechanism=0x40 key=65538 policy=0102 -> 0x0")));
    SignPolicyParams wrongSize{12, sizeof policyBytes, policyBytes};
    // A size of 12, in both the parameters and their length, is refused with
    // CKR_MECHANISM_PARAM_INVALID.
    EXPECT_EQ(sign({CKM_SHA256_RSA_PKCS, &wrongSize, 12}, data, signature), CKR_MECHANISM_PARAM_INVALID);
    // The vendor single mechanism refuses sign-policy parameters that CKM_SHA256_RSA_PKCS accepts.
    EXPECT_EQ(sign({CKM_VENDOR_SIGN_SINGLE, &policy, kSignPolicyParamsSize}, data, signature),
              CKR_MECHANISM_PARAM_INVALID);

    // CKM_RSA_PKCS signs the DigestInfo it is given: the SHA-1 signature of the data.
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    Bytes input = data;
    // SHA-1 digests are 20 bytes.
    Bytes digest(20);
    CK_ULONG digestLength = digest.size();
    ASSERT_EQ(p11->C_DigestInit(session, &sha1), CKR_OK);
    ASSERT_EQ(p11->C_Digest(session, input.data(), input.size(), digest.data(), &digestLength), CKR_OK);
    // The 15 prefix bytes followed by the 20-byte digest make the 35-byte input, which
    // CKM_RSA_PKCS signs as given.
    Bytes digestInfo{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    ASSERT_EQ(sign({CKM_RSA_PKCS, nullptr, 0}, digestInfo, signature), CKR_OK);
    // A PKCS#1 RSA signature is as long as the key's modulus, here 128 bytes.
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_TRUE(verifies("sha1", data, signature));

    // A mechanism the card does not take.
    tftest::VendorSlot slot = cardSlot();
    // The card's mechanism list leaves out the vendor single mechanism, so signing with it fails
    // with CKR_MECHANISM_INVALID.
    slot.mechanisms = {"RSA_PKCS", "SHA_1"};
    vendor.update(config(slot));
    EXPECT_EQ(sign({CKM_VENDOR_SIGN_SINGLE, nullptr, 0}, data, signature), CKR_MECHANISM_INVALID);
}

TEST_F(VendorModuleTest, BatchSigningAnswersWithABatchOfSignatures)
{
    ASSERT_EQ(login("1234"), CKR_OK);
    const std::vector<Bytes> messages = {bytes("abc"), bytes("second message"), bytes("3")};
    Bytes batch;
    // A batch is a 4-byte big-endian count, then for each message a 4-byte length and its bytes:
    // "abc" adds 00 00 00 03 'a' 'b' 'c'.
    appendBigEndian(batch, messages.size());
    for (const Bytes& message : messages) {
        appendBigEndian(batch, message.size());
        batch.insert(batch.end(), message.begin(), message.end());
    }
    Bytes answer;
    ASSERT_EQ(sign({CKM_VENDOR_SIGN_BATCH, nullptr, 0}, batch, answer), CKR_OK);
    // The answer has the same layout, with one signature per message in input order.
    ASSERT_EQ(readBigEndian(answer, 0), messages.size());
    size_t at = 4;
    for (const Bytes& message : messages) {
        const size_t length = readBigEndian(answer, at);
        // Guards the slice below against a length that would run past the end of the answer.
        ASSERT_LE(at + 4 + length, answer.size());
        const Bytes signature(answer.begin() + static_cast<std::ptrdiff_t>(at + 4),
                              answer.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        EXPECT_TRUE(verifies("sha256", message, signature));
        at += 4 + length;
    }
    // Nothing may follow the last signature.
    EXPECT_EQ(at, answer.size());

    // Malformed batches: a count beyond the items, a length beyond the data, bytes left over.
    const Bytes malformed[] = {{0, 0, 0, 2, 0, 0, 0, 1, 'a'}, {0, 0, 0, 1, 0, 0, 0, 9, 'a'},
                               {0, 0, 0, 1, 0, 0, 0, 1, 'a', 'b'}, {0, 0}};
    // The last batch is only two bytes, too short even for its count. All four batches are refused
    // with CKR_DATA_INVALID.
    for (const Bytes& bad : malformed)
        EXPECT_EQ(sign({CKM_VENDOR_SIGN_BATCH, nullptr, 0}, bad, answer), CKR_DATA_INVALID);
}

TEST_F(VendorModuleTest, APulledCardEndsItsSessions)
{
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    // Before any login the read-write session is a public one.
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    tftest::VendorSlot pulled = cardSlot();
    pulled.token = false;
    // Setting `token` to false removes the card from the module that is already loaded.
    vendor.update(config(pulled));
    // After that, calls on the session fail with CKR_DEVICE_REMOVED, and token info for the slot
    // fails with CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
    EXPECT_EQ(login("1234"), CKR_DEVICE_REMOVED);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(p11->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
    // Closing the session still succeeds with the card gone.
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    session = 0;
}

TEST_F(VendorModuleTest, PrivateKeysNeedALoginWhenTheCardSaysSo)
{
    // Before a login, a card that requires one hides its private key but shows its certificate.
    EXPECT_TRUE(objectsOf(CKO_PRIVATE_KEY).empty());
    EXPECT_EQ(objectsOf(CKO_CERTIFICATE).size(), 1u);
    CK_MECHANISM mechanism{CKM_VENDOR_SIGN_SINGLE, nullptr, 0};
    // 0x10002 is the private key's handle, and signing with it needs a login first.
    EXPECT_EQ(p11->C_SignInit(session, &mechanism, 0x10002), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login("1234"), CKR_OK);
    EXPECT_EQ(objectsOf(CKO_PRIVATE_KEY).size(), 1u);

    // A card that needs no login shows its keys to everyone.
    tftest::VendorSlot open = cardSlot();
    // TOKEN_INITIALIZED alone, without LOGIN_REQUIRED.
    open.flags = {"TOKEN_INITIALIZED"};
    vendor.update(config(open));
    p11->C_Logout(session);
    // After the logout the key is still listed, because this card needs no login.
    EXPECT_EQ(objectsOf(CKO_PRIVATE_KEY).size(), 1u);
}

}  // namespace
