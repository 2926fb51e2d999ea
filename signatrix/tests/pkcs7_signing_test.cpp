// Signing: SignMessages over the message buffer (device parameters, the
// BatchBuffer sent and read back), GetSignedMessage over the single message,
// get_SignedMessage; against a recording device and against the PKCS#12 and
// card devices, whose SignedData openssl checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

// Drives SignMessages over the message buffer, GetSignedMessage over the single message, and
// get_SignedMessage, which hands out the stored SignedData. Most tests use SigningTest, whose
// object has a SigningDevice attached; tests set its signAnswer and signStatus and read back its
// events, password calls and signed inputs. Batch answers are built with batchOf and uint32Bytes,
// and the expected batch input shows big-endian 4-byte counts and lengths. The PKCS#12 and card
// tests pass each SignedData to openssl through cmsVerify and compare the content it extracts.
// kNotYetWritten is preloaded into status so that an unchanged value shows the call never wrote
// it.
constexpr HRESULT kNotYetWritten = 0x7777;

bool containsBytes(const Bytes& haystack, const Bytes& needle)
{
    // std::search finds the needle as a contiguous run; an empty needle always matches.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Output arguments of one SignMessages call together with its HRESULT.
struct SignResult {
    HRESULT hr;
    LONG count;
    LONG status;
};

// A PKCS#7 object with a recording device holding the user's certificate.
class SigningTest : public ::testing::Test {
protected:
    // Attaches the recording device before any test body; the fixture's fields are initialised
    // before SetUp runs.
    void SetUp() override { ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK); }

    void add(const Bytes& message)
    {
        LONG status = -1;
        ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr(message).get(), &status), S_OK);
        ASSERT_EQ(status, 0);
    }
    // A null policy or password passes a NULL BSTR, to reach the argument checks. count and status
    // are preloaded with 4242 and kNotYetWritten so unwritten outputs stay visible.
    SignResult sign(const char* policy = "", const char* password = "pw")
    {
        SignResult result{E_FAIL, 4242, kNotYetWritten};
        const winplat::BStr policyText = policy ? bstr(policy) : winplat::BStr();
        const winplat::BStr passwordText = password ? bstr(password) : winplat::BStr();
        result.hr = pkcs7->SignMessages(passwordText.get(), policyText.get(), &result.count, &result.status);
        return result;
    }
    LONG signedCount()
    {
        LONG count = -1;
        EXPECT_EQ(pkcs7->get_SignedMessageCount(&count), S_OK);
        return count;
    }
    // Entry `index` of the signed messages as DER (empty on failure).
    Bytes signedMessage(LONG index)
    {
        BSTR out = nullptr;
        EXPECT_EQ(pkcs7->get_SignedMessage(index, ECdf_BINARY, &out), S_OK);
        const winplat::BStr owned = winplat::BStr::adopt(out);
        return bstrBytesOf(owned.get());
    }

    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    SigningDevice device{testPki().user.derBytes()};
};

// --- SignMessages: arguments -----------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* password;  // nullptr: NULL BSTR
    const char* policy;
    bool countPointer;
    int messages;
    const char* errorLine;
};

TEST_F(SigningTest, RefusedArgumentsSignNothing)
{
    const RefusedCase cases[] = {
        {"password NULL", nullptr, "", true, 1, "Password je NULL"},
        {"policy NULL", "pw", nullptr, true, 1, "SignPolicyData je NULL"},
        {"count NULL", "pw", "", false, 1, "ICount je NULL"},
        {"empty buffer", "pw", "", true, 0, "Buffer zprav je prazdny"},
        {"policy with two messages", "pw", "P", true, 2, "SignPolicy nelze pouzit pro vice zprav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LONG clearStatus = -1;
        // Clear empties the buffer so each case holds exactly its own messages, {1}, {2}, ...
        ASSERT_EQ(pkcs7->Clear(&clearStatus), S_OK);
        for (int i = 0; i < c.messages; ++i) add({static_cast<unsigned char>(i + 1)});
        Pkcs7Log log(pkcs7);
        const winplat::BStr policy = c.policy ? bstr(c.policy) : winplat::BStr();
        const winplat::BStr password = c.password ? bstr(c.password) : winplat::BStr();
        LONG count = 4242;
        LONG status = kNotYetWritten;
        // Refused arguments still return S_OK: the error goes into status, count keeps 4242 and
        // the device is never called.
        EXPECT_EQ(pkcs7->SignMessages(password.get(), policy.get(), c.countPointer ? &count : nullptr, &status), S_OK);
        EXPECT_EQ(status, ECer_BADARGUMENT);
        EXPECT_EQ(count, 4242);
        EXPECT_TRUE(log.contains(c.errorLine));
        EXPECT_TRUE(device.events().empty());
    }
    LONG count = 0;
    // A null status pointer is the one argument that fails the HRESULT itself.
    EXPECT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr("").get(), &count, nullptr), E_POINTER);
}

TEST_F(SigningTest, WithoutDeviceTheSigningFailsUnexpectedly)
{
    const auto bare = makePkcs7();
    LONG status = -1;
    ASSERT_EQ(bare->AddMessage(ECdf_BINARY, byteBstr({1}).get(), &status), S_OK);
    LONG count = 4242;
    // Without a device, signing reports ECer_UNEXPECTED and, unlike the refused arguments, writes
    // 0 into count.
    EXPECT_EQ(bare->SignMessages(bstr("pw").get(), bstr("").get(), &count, &status), S_OK);
    EXPECT_EQ(status, ECer_UNEXPECTED);
    EXPECT_EQ(count, 0);
}

// --- SignMessages: device parameters and the bytes sent ---------------------------

struct ParameterCase {
    const char* name;
    int messages;
    const char* policy;
    const char* autoMechanism;
    std::vector<std::string> calls;
};

TEST(SigningParameters, SetBeforeSigningInOrder)
{
    // Parameter 13 carries the policy text and 12 is 1 without a policy and 0 with one. Parameter
    // 11 is set only when the automatic mechanism is "1", with different values for one and
    // several messages, and twice with a policy. Three one-byte messages go out as 19 bytes: a
    // 4-byte count plus 3 × (4-byte length + 1 byte).
    const ParameterCase cases[] = {
        {"one message", 1, "", "1", {"put_Param 13=", "put_Param 12=1", "put_Param 11=3612540992", "SignData 1 bytes"}},
        {"three messages",
         3,
         "",
         "1",
         {"put_Param 13=", "put_Param 12=1", "put_Param 11=3611426880", "SignData 19 bytes"}},
        {"policy",
         1,
         "Policy",
         "1",
         {"put_Param 13=Policy", "put_Param 12=0", "put_Param 11=64", "put_Param 11=64", "SignData 1 bytes"}},
        {"no automatic mechanism", 3, "", "0", {"put_Param 13=", "put_Param 12=1", "SignData 19 bytes"}},
        {"policy, no automatic mechanism",
         1,
         "Policy",
         "0",
         {"put_Param 13=Policy", "put_Param 12=0", "SignData 1 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pkcs7 = makePkcs7();
        SigningDevice device(testPki().user.derBytes());
        // The same three-item answer serves every case, so the three-message cases read a full
        // batch back.
        device.signAnswer = [](const Bytes&) { return batchOf({Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)}); };
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
        // The automatic mechanism switch is set from the case text before any message is queued.
        ASSERT_EQ(pkcs7->put_Param(ECmp_AUTOMECHANISM, bstr(c.autoMechanism).get()), S_OK);
        for (int i = 0; i < c.messages; ++i) {
            LONG status = -1;
            ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr({static_cast<unsigned char>(i + 1)}).get(), &status),
                      S_OK);
        }
        LONG count = -1;
        LONG status = -1;
        EXPECT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr(c.policy).get(), &count, &status), S_OK);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count, c.messages);
        EXPECT_EQ(device.events(), c.calls);
    }
}

TEST_F(SigningTest, OneMessageIsSentBareAndSeveralAsABatch)
{
    add({0x61, 0x62, 0x63});
    device.signAnswer = [](const Bytes&) { return Bytes(16, 0xAB); };
    EXPECT_EQ(sign().status, 0);
    ASSERT_EQ(device.signedInputs().size(), 1u);
    EXPECT_EQ(device.signedInputs()[0], (Bytes{0x61, 0x62, 0x63}));
    // The password reaches SignData, GetCertChain and GetCert, in that order.
    EXPECT_EQ(device.passwordCalls(), (std::vector<std::string>{"SignData:pw", "GetCertChain:pw", "GetCert:pw"}));

    // The buffer still holds {61 62 63} from the first signing, so this signing sends three
    // messages.
    add({0x01});
    add({0xFF, 0xFE});
    device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)}); };
    EXPECT_EQ(sign().status, 0);
    ASSERT_EQ(device.signedInputs().size(), 2u);
    // Batch layout: count 00 00 00 03, then each message as a 4-byte big-endian length and its
    // bytes: 3 + 61 62 63, 1 + 01, 2 + FF FE.
    EXPECT_EQ(device.signedInputs()[1],
              (Bytes{0, 0, 0, 3, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0, 0, 0, 1, 0x01, 0, 0, 0, 2, 0xFF, 0xFE}));
}

TEST_F(SigningTest, BatchAnswerGivesOneSignedDataPerMessageInOrder)
{
    const std::vector<Bytes> messages{{0x11, 0x12}, {0x21}, {0x31, 0x32, 0x33}};
    const std::vector<Bytes> signatures{Bytes(40, 0xA1), Bytes(41, 0xA2), Bytes(42, 0xA3)};
    for (const Bytes& message : messages) add(message);
    // Bytes after the last item are not read.
    Bytes answer = batchOf(signatures);
    answer.insert(answer.end(), {0xDE, 0xAD});
    device.signAnswer = [&answer](const Bytes&) { return answer; };

    const SignResult result = sign();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 3);
    ASSERT_EQ(signedCount(), 3);
    for (LONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes der = signedMessage(i);
        // Entry i pairs the i-th signature with the i-th message and embeds the user's
        // certificate.
        EXPECT_TRUE(containsBytes(der, signatures[static_cast<size_t>(i)]));
        EXPECT_TRUE(containsBytes(der, messages[static_cast<size_t>(i)]));
        EXPECT_TRUE(containsBytes(der, testPki().user.derBytes()));
    }
    // The buffer keeps its messages for another signing.
    LONG count = -1;
    EXPECT_EQ(pkcs7->get_MessageCount(&count), S_OK);
    EXPECT_EQ(count, 3);
}

struct MalformedAnswerCase {
    const char* name;
    Bytes answer;
    const char* errorLine;
    // signedBefore counts SignedData built from items read before the fault; result.count still
    // reads 0.
    LONG signedBefore;  // SignedData left from the items before the fault
};

TEST_F(SigningTest, MalformedBatchAnswersFail)
{
    const Bytes sig(8, 0x5A);
    auto concat = [](std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Each case breaks the answer at one point: the count (missing, 0, above three, or 0xFFFFFFFF
    // read as negative), a length (missing, short, 0, or with the sign bit set), or the item bytes
    // (a length of 9 or 0x7FFFFFFF with only 8 present). The last two fail after one or two good
    // items.
    const MalformedAnswerCase cases[] = {
        {"empty", {}, "v ByteQueue nejsou podepsana data", 0},
        {"count cut short", {0, 0, 3}, "nelze nacist pocet podepsanych dat", 0},
        {"count 0", uint32Bytes(0), "ve strukture chybny pocet podepsanych dat", 0},
        {"count above the messages", batchOf({sig, sig, sig, sig}), "ve strukture chybny pocet podepsanych dat", 0},
        {"negative count", uint32Bytes(0xFFFFFFFF), "ve strukture chybny pocet podepsanych dat", 0},
        {"length missing", uint32Bytes(3), "nelze nacist delku podepsane zpravy", 0},
        {"length cut short", concat({uint32Bytes(3), {0, 0}}), "nelze nacist delku podepsane zpravy", 0},
        {"length 0", concat({uint32Bytes(3), uint32Bytes(0)}), "chybna delka podepsanych dat", 0},
        {"negative length", concat({uint32Bytes(3), uint32Bytes(0x80000000u), sig}), "chybna delka podepsanych dat", 0},
        {"item cut short", concat({uint32Bytes(3), uint32Bytes(9), sig}), "nelze nacist podepsanou zpravu", 0},
        {"huge length", concat({uint32Bytes(3), uint32Bytes(0x7FFFFFFF), sig}), "nelze nacist podepsanou zpravu", 0},
        {"second item faulty", concat({uint32Bytes(3), uint32Bytes(8), sig, uint32Bytes(0)}),
         "chybna delka podepsanych dat", 1},
        {"third item missing", concat({uint32Bytes(3), uint32Bytes(8), sig, uint32Bytes(8), sig}),
         "nelze nacist delku podepsane zpravy", 2},
    };
    // The three messages are queued once; a failed signing leaves the buffer, so every case signs
    // the same three.
    add({1});
    add({2});
    add({3});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.signAnswer = [&c](const Bytes&) { return c.answer; };
        Pkcs7Log log(pkcs7);
        const SignResult result = sign();
        EXPECT_EQ(result.status, ECer_SIGNFAILED);
        EXPECT_EQ(result.count, 0);
        EXPECT_TRUE(log.contains(c.errorLine));
        // SignedData from items before the fault stays readable even though the status is
        // ECer_SIGNFAILED.
        EXPECT_EQ(signedCount(), c.signedBefore);
    }
}

TEST_F(SigningTest, ShorterBatchSignsTheFirstMessagesOnly)
{
    add({1});
    add({2});
    add({3});
    // Two signatures for three messages are accepted: the first two messages get SignedData and
    // count is 2.
    device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2)}); };
    const SignResult result = sign();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(signedCount(), 2);
}

TEST_F(SigningTest, DeviceStatusReachesTheCaller)
{
    add({1});
    // A failing device status passes unchanged into the caller's status for both SignMessages and
    // GetSignedMessage, with no SignedData and a null message.
    device.signStatus = static_cast<LONG>(0x80041022u);
    const SignResult result = sign();
    EXPECT_EQ(result.status, static_cast<LONG>(0x80041022u));
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(signedCount(), 0);

    BSTR message = nullptr;
    LONG status = -1;
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({1}).get()), S_OK);
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    EXPECT_EQ(status, static_cast<LONG>(0x80041022u));
    EXPECT_EQ(message, nullptr);
}

TEST_F(SigningTest, DeviceWithoutCertificateMakesNoSignedData)
{
    // A device with an empty certificate lets signing fail with ECer_SIGNFAILED and nothing
    // stored.
    device.setCertificate({});
    add({1});
    Pkcs7Log log(pkcs7);
    EXPECT_EQ(sign().status, ECer_SIGNFAILED);
    EXPECT_TRUE(log.contains("chyba pri zpracovani BQ bufferu"));
    EXPECT_EQ(signedCount(), 0);
}

TEST_F(SigningTest, NewSigningReplacesTheSignedMessages)
{
    add({1});
    add({2});
    device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2)}); };
    ASSERT_EQ(sign().count, 2);
    // A second signing whose answer has count 0 fails and drops the two SignedData of the first
    // signing.
    device.signAnswer = [](const Bytes&) { return uint32Bytes(0); };
    EXPECT_EQ(sign().status, ECer_SIGNFAILED);
    EXPECT_EQ(signedCount(), 0);
}

// --- get_SignedMessage -------------------------------------------------------------

TEST_F(SigningTest, SignedMessageSlot)
{
    BSTR out = nullptr;
    Pkcs7Log log(pkcs7);
    // Nothing signed yet: that comes before the pointer test.
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, nullptr), E_PENDING);
    EXPECT_TRUE(log.contains("Nejsou podepsané zprávy"));

    add({1});
    add({2});
    device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2)}); };
    ASSERT_EQ(sign().count, 2);
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, nullptr), E_POINTER);
    // With two entries stored, -1, 2 and the largest LONG are all out of range.
    for (const LONG index : {-1, 2, 0x7FFFFFFF})
        EXPECT_EQ(pkcs7->get_SignedMessage(index, ECdf_BINARY, &out), E_INVALIDARG) << index;
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_FILEPATH, &out), E_INVALIDARG);
    EXPECT_TRUE(log.contains("Formát dat nemůže ECdf_FILEPATH"));
    // The file-path format is refused with E_INVALIDARG and ANSI with ECer_BADARGUMENT; out stays
    // null.
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_ANSI, &out), ECer_BADARGUMENT);
    EXPECT_EQ(out, nullptr);

    // Round trip: the Base64 form of entry 1, fed back through put_Message, decodes to the same
    // DER as its binary form.
    const Bytes der = signedMessage(1);
    ASSERT_EQ(pkcs7->get_SignedMessage(1, ECdf_BASE64, &out), S_OK);
    const winplat::BStr base64 = winplat::BStr::adopt(out);
    BSTR back = nullptr;
    ASSERT_EQ(pkcs7->put_Message(ECdf_BASE64, base64.get()), S_OK);
    ASSERT_EQ(pkcs7->get_Message(ECdf_BINARY, &back), S_OK);
    EXPECT_EQ(bstrBytesOf(back), der);
    SysFreeString(back);
    EXPECT_TRUE(log.contains("Podepsana zprava vracena OK"));
}

// --- GetSignedMessage ---------------------------------------------------------------

struct TextFlagCase {
    const char* name;
    LONG format;
    Bytes input;
    Bytes signedContent;
};

TEST(GetSignedMessage, TextFormatsAreSignedAsBigEndianUtf16)
{
    // After decoding, the text formats swap each byte pair, the binary format does not: "ab" as 61
    // 00 62 00 becomes 00 61 00 62; hex "010203" decodes to 01 02 03 and is sent as 02 01 03;
    // Base64 "AQI=" gives 01 02, sent as 02 01. An odd final byte stays in place.
    const TextFlagCase cases[] = {
        {"binary", ECdf_BINARY, {0x61, 0x00, 0x62, 0x00}, {0x61, 0x00, 0x62, 0x00}},
        {"string", ECdf_STRING, {0x61, 0x00, 0x62, 0x00}, {0x00, 0x61, 0x00, 0x62}},
        {"hex", ECdf_HEX16, {'0', 0, '1', 0, '0', 0, '2', 0, '0', 0, '3', 0}, {0x02, 0x01, 0x03}},
        {"base64", ECdf_BASE64, {'A', 0, 'Q', 0, 'I', 0, '=', 0}, {0x02, 0x01}},
        {"odd length keeps its last byte", ECdf_STRING, {0x01, 0x02, 0x03}, {0x02, 0x01, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pkcs7 = makePkcs7();
        SigningDevice device(testPki().user.derBytes());
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
        ASSERT_EQ(pkcs7->put_Message(c.format, byteBstr(c.input).get()), S_OK);
        BSTR message = nullptr;
        LONG status = -1;
        EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
        const winplat::BStr owned = winplat::BStr::adopt(message);
        EXPECT_EQ(status, 0);
        // No device parameter is set for this signing.
        EXPECT_EQ(device.events(),
                  (std::vector<std::string>{"SignData " + std::to_string(c.signedContent.size()) + " bytes"}));
        ASSERT_EQ(device.signedInputs().size(), 1u);
        EXPECT_EQ(device.signedInputs()[0], c.signedContent);
        EXPECT_TRUE(containsBytes(bstrBytesOf(owned.get()), c.signedContent));
    }
}

TEST_F(SigningTest, FilePathMessageIsNotTextAndAddMessageKeepsTheFlag)
{
    TempFolder temp;
    writeFile(temp.path() / "m.bin", Bytes{1, 2});
    // The file's bytes {1, 2} are signed as they are, without swapping.
    ASSERT_EQ(pkcs7->put_Message(ECdf_FILEPATH, bstr(temp.file("m.bin")).get()), S_OK);
    BSTR message = nullptr;
    LONG status = -1;
    ASSERT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    SysFreeString(message);
    ASSERT_EQ(pkcs7->put_Message(ECdf_STRING, bstr("x").get()), S_OK);
    add({3, 4});
    ASSERT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    SysFreeString(message);
    ASSERT_EQ(device.signedInputs().size(), 2u);
    EXPECT_EQ(device.signedInputs()[0], (Bytes{1, 2}));
    // The second input is AddMessage's {3, 4} swapped, so the text flag set by
    // put_Message(ECdf_STRING) survived AddMessage.
    EXPECT_EQ(device.signedInputs()[1], (Bytes{4, 3}));
}

TEST_F(SigningTest, GetSignedMessageFailures)
{
    BSTR message = nullptr;
    LONG status = kNotYetWritten;
    Pkcs7Log log(pkcs7);
    // Each null out-pointer yields E_POINTER with its own log line; status stays kNotYetWritten.
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, nullptr, &status), E_POINTER);
    EXPECT_TRUE(log.contains("Parametr Message je NULL"));
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, nullptr), E_POINTER);
    EXPECT_TRUE(log.contains("Parametr pVal je NULL"));
    EXPECT_EQ(status, kNotYetWritten);

    // No message: nothing is sent for empty data.
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    EXPECT_EQ(status, ECer_SIGNFAILED);
    EXPECT_TRUE(log.contains("v SecByteBlock nejsou podepsana data"));
    EXPECT_TRUE(device.events().empty());

    const auto bare = makePkcs7();
    ASSERT_EQ(bare->put_Message(ECdf_BINARY, byteBstr({1}).get()), S_OK);
    // An object without a device reports ECer_NODEVICE; its line reaches the log hung on pkcs7,
    // since the log is module-wide.
    EXPECT_EQ(bare->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    EXPECT_EQ(status, ECer_NODEVICE);
    EXPECT_TRUE(log.contains("neni nastaveno cryptovaci zarizeni"));
    EXPECT_EQ(message, nullptr);
}

TEST_F(SigningTest, GetSignedMessageWritesAFile)
{
    TempFolder temp;
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({7, 8, 9}).get()), S_OK);
    // With ECdf_FILEPATH, the BSTR passed in names the output file and comes back as the same
    // path; release gives the raw BSTR, which the test frees.
    BSTR name = bstr(temp.file("signed.p7")).release();
    LONG status = -1;
    Pkcs7Log log(pkcs7);
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_FILEPATH, &name, &status), S_OK);
    EXPECT_EQ(status, 0);
    for (const char* line :
         {"](GetSignedMessage)\tPokus o podpis zprávy", "](GetSignedMessage)\tsignedBytes.size()=256",
          "](GetSignedMessage)\tPrevod do výstupního formátu zprávy"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(utf8Of(name), temp.file("signed.p7"));
    SysFreeString(name);
    const Bytes der = readBytes(temp.path() / "signed.p7");
    EXPECT_TRUE(containsBytes(der, Bytes(256, 0x5A)));
    // The file holds DER: its first byte is the SEQUENCE tag 0x30.
    EXPECT_EQ(der[0], 0x30);
}

// --- real devices -------------------------------------------------------------------

// The content openssl finds in a SignedData it checked (signature only).
std::string verifiedContent(const TempFolder& temp, const Bytes& der)
{
    // On a nonzero exit, openssl's error output and an ASN.1 dump of the DER are printed.
    const ProcessResult result = cmsVerify(temp, der);
    EXPECT_EQ(result.exitCode, 0) << result.err << asn1Dump(temp, der);
    return result.out;
}

TEST(Pkcs12Signing, SignedDataVerifiesWithOpenssl)
{
    TempFolder temp;
    const auto pkcs7 = makePkcs7();
    const DeviceObject device = makePkcs12Device(testPki().userPkcs12);
    ASSERT_TRUE(device);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);

    LONG status = -1;
    ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr(bytesOf("one message")).get(), &status), S_OK);
    LONG count = -1;
    ASSERT_EQ(pkcs7->SignMessages(bstr(kPkcs12Password).get(), bstr("").get(), &count, &status), S_OK);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(count, 1);
    BSTR out = nullptr;
    ASSERT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &out), S_OK);
    const winplat::BStr signedDer = winplat::BStr::adopt(out);
    EXPECT_EQ(verifiedContent(temp, bstrBytesOf(signedDer.get())), "one message");

    // The single-message path must verify as well.
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr(bytesOf("single")).get()), S_OK);
    ASSERT_EQ(pkcs7->GetSignedMessage(bstr(kPkcs12Password).get(), ECdf_BINARY, &out, &status), S_OK);
    ASSERT_EQ(status, 0);
    const winplat::BStr single = winplat::BStr::adopt(out);
    EXPECT_EQ(verifiedContent(temp, bstrBytesOf(single.get())), "single");
}

TEST(Pkcs12Signing, WrongPasswordAndBatchesFail)
{
    const auto pkcs7 = makePkcs7();
    const DeviceObject device = makePkcs12Device(testPki().userPkcs12);
    ASSERT_TRUE(device);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);
    LONG status = -1;
    LONG count = -1;
    ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr({1}).get(), &status), S_OK);
    ASSERT_EQ(pkcs7->SignMessages(bstr("wrong").get(), bstr("").get(), &count, &status), S_OK);
    // A wrong password gives ECer_BADPASSWORD and count 0.
    EXPECT_EQ(status, ECer_BADPASSWORD);
    EXPECT_EQ(count, 0);

    // The PKCS#12 device signs the whole batch as one message; its signature
    // does not read as a batch of signatures.
    ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr({2}).get(), &status), S_OK);
    ASSERT_EQ(pkcs7->SignMessages(bstr(kPkcs12Password).get(), bstr("").get(), &count, &status), S_OK);
    EXPECT_EQ(status, ECer_SIGNFAILED);
    EXPECT_EQ(count, 0);
}

struct CardCase {
    const char* name;
    std::vector<std::string> messages;
    const char* policy;
    // A substring that the first C_SignInit trace line must contain; it differs for one message, a
    // batch and a sign policy.
    const char* mechanism;  // of C_SignInit, as the stand-in traces it
};

TEST(CardSigning, EachMessageGetsASignedDataThatVerifies)
{
    const CardCase cases[] = {
        {"one message", {"only"}, "", "mechanism=0xd7530040"},
        {"batch", {"first", "second", "third"}, "", "mechanism=0xd7420040"},
        {"sign policy", {"with policy"}, "P", "mechanism=0x40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const StandInCard card(temp, testPki().user);
        const DeviceObject device = card.makeDevice();
        ASSERT_TRUE(device);
        const auto pkcs7 = makePkcs7();
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);
        LONG status = -1;
        for (const std::string& message : c.messages)
            ASSERT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr(bytesOf(message)).get(), &status), S_OK);
        LONG count = -1;
        ASSERT_EQ(pkcs7->SignMessages(bstr(kCardPin).get(), bstr(c.policy).get(), &count, &status), S_OK);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(count, static_cast<LONG>(c.messages.size()));
        const auto signInits = card.calls("C_SignInit");
        ASSERT_FALSE(signInits.empty());
        // Checks the mechanism that signing passed to the card.
        EXPECT_NE(signInits.front().find(c.mechanism), std::string::npos) << signInits.front();
        for (LONG i = 0; i < count; ++i) {
            BSTR out = nullptr;
            ASSERT_EQ(pkcs7->get_SignedMessage(i, ECdf_BINARY, &out), S_OK);
            const winplat::BStr der = winplat::BStr::adopt(out);
            // Every entry must verify with openssl and carry its own message, in the order added.
            EXPECT_EQ(verifiedContent(temp, bstrBytesOf(der.get())), c.messages[static_cast<size_t>(i)]);
        }
    }
}

}  // namespace
}  // namespace sxtest
