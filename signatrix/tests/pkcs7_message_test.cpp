// The PKCS#7 object's device slots, its single message, its message buffer
// and its parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/servers.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

// The message in `format`: the HRESULT and the BSTR's bytes.
std::pair<HRESULT, Bytes> messageIn(const winplat::ComPtr<_ICPKCS7>& pkcs7, LONG format)
{
    BSTR out = nullptr;
    const HRESULT hr = pkcs7->get_Message(format, &out);
    // Takes ownership of whatever get_Message wrote, so the result is freed whether the call
    // succeeded or left out NULL.
    const winplat::BStr owned = winplat::BStr::adopt(out);
    return {hr, bstrBytesOf(owned.get())};
}

// Widens ASCII to UTF-16LE bytes, a zero after each character, matching a BSTR's layout; "ab"
// gives 61 00 62 00.
Bytes utf16Bytes(std::string_view ascii)
{
    Bytes bytes;
    for (const char c : ascii) {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// --- the device ------------------------------------------------------------

TEST(Pkcs7Device, CryptoDeviceIsTheDeviceSetLast)
{
    const auto pkcs7 = makePkcs7();
    IDispatch* got = nullptr;
    // With no device set, the getter answers ECer_UNEXPECTED instead of S_OK and leaves got NULL.
    EXPECT_EQ(pkcs7->get_CryptoDevice(nullptr), E_POINTER);
    EXPECT_EQ(pkcs7->get_CryptoDevice(&got), ECer_UNEXPECTED);
    EXPECT_EQ(got, nullptr);

    // Two distinct devices: each putref replaces the one before, and the getter gives back the one
    // set last.
    const SigningDevice first({});
    const SigningDevice second({});
    for (const SigningDevice* device : {&first, &second}) {
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device->dispatch()), S_OK);
        winplat::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(pkcs7->get_CryptoDevice(dispatch.put()), S_OK);
        winplat::ComPtr<_ICDevice> asDevice;
        // The returned dispatch is compared, through _ICDevice, with the fake's own pointer, so
        // the check is of identity, not only that some device is there.
        ASSERT_EQ(dispatch.queryInterface(asDevice), S_OK);
        EXPECT_EQ(asDevice.get(), static_cast<_ICDevice*>(&device->fake()));
    }
}

TEST(Pkcs7Device, NullDeviceIsRefused)
{
    const auto pkcs7 = makePkcs7();
    Pkcs7Log log(pkcs7);
    // A NULL device is refused with E_POINTER and a log line.
    EXPECT_EQ(pkcs7->putref_CryptoDevice(nullptr), E_POINTER);
    EXPECT_TRUE(log.contains("parametr pVal je NULL"));
}

// One interface the replacement device is made to lack, and the log line expected for it.
struct MissingInterfaceCase {
    const char* name;
    IID refused;
    const char* errorLine;
};

TEST(Pkcs7Device, ObjectLackingAnInterfaceIsNotTakenAndThePreviousStays)
{
    const MissingInterfaceCase cases[] = {
        {"_ICDevice", IID__ICDevice, "Neni implementovan interface _ICDevice"},
        {"_ICPKCS7Device", IID__ICPKCS7Device, "Neni implementovan interface _ICPKCS7Device"},
        {"_ICDeviceCfg", IID__ICDeviceCfg, "Neni implementovan interface _ICDeviceCfgPtr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pkcs7 = makePkcs7();
        const SigningDevice kept({});
        // A device is attached first, so the refused putref has a previous one to keep.
        ASSERT_EQ(pkcs7->putref_CryptoDevice(kept.dispatch()), S_OK);

        const SigningDevice other({});
        // A dispatch from other that lacks c.refused.
        const auto lacking = withoutInterface(other.dispatch(), c.refused);
        Pkcs7Log log(pkcs7);
        // The refusal still returns S_OK; only the log, with exactly begin, the error line and
        // end, shows that it happened.
        EXPECT_EQ(pkcs7->putref_CryptoDevice(lacking.get()), S_OK);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"begin", c.errorLine, "end"}));

        winplat::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(pkcs7->get_CryptoDevice(dispatch.put()), S_OK);
        winplat::ComPtr<_ICDevice> asDevice;
        ASSERT_EQ(dispatch.queryInterface(asDevice), S_OK);
        // The first device stays attached after the refused replacement.
        EXPECT_EQ(asDevice.get(), static_cast<_ICDevice*>(&kept.fake()));
    }
}

TEST(Pkcs7Device, CertificateSlotsGoToTheDevice)
{
    const auto pkcs7 = makePkcs7();
    LONG count = -1;
    _ICCertificate* certificate = nullptr;
    // NULL out pointers are refused before the device is looked at, so E_POINTER comes even with
    // no device; with valid pointers and no device both calls give ECer_NODEVICE.
    EXPECT_EQ(pkcs7->get_CertificateCount(bstr("pw").get(), nullptr), E_POINTER);
    EXPECT_EQ(pkcs7->get_Certificate(bstr("pw").get(), 0, nullptr), E_POINTER);
    EXPECT_EQ(pkcs7->get_CertificateCount(bstr("pw").get(), &count), ECer_NODEVICE);
    EXPECT_EQ(pkcs7->get_Certificate(bstr("pw").get(), 0, &certificate), ECer_NODEVICE);

    // The device's own answers come back as they are, and nothing is logged.
    const SigningDevice device({});
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
    Pkcs7Log log(pkcs7);
    // The fake's answers, one certificate and E_NOTIMPL, come through unchanged and unlogged,
    // whatever password or index is passed.
    EXPECT_EQ(pkcs7->get_CertificateCount(bstr("first").get(), &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pkcs7->get_Certificate(bstr("second").get(), 7, &certificate), E_NOTIMPL);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Pkcs7Device, CertificateCountOfTheRealPkcs12Device)
{
    const auto pkcs7 = makePkcs7();
    // A real device loaded from the user's PKCS#12; the test stops if it could not be made.
    const DeviceObject device = makePkcs12Device(testPki().userPkcs12);
    ASSERT_TRUE(device);
    ASSERT_EQ(pkcs7->putref_CryptoDevice(device.device.get()), S_OK);
    LONG count = -1;
    // The right password yields one certificate and certificate 0; a wrong one makes the device
    // fail.
    EXPECT_EQ(pkcs7->get_CertificateCount(bstr(kPkcs12Password).get(), &count), S_OK);
    EXPECT_EQ(count, 1);
    winplat::ComPtr<_ICCertificate> certificate;
    EXPECT_EQ(pkcs7->get_Certificate(bstr(kPkcs12Password).get(), 0, certificate.put()), S_OK);
    EXPECT_TRUE(certificate);
    // The password goes to the device as given.
    EXPECT_NE(pkcs7->get_Certificate(bstr("wrong").get(), 0, certificate.put()), S_OK);
}

// --- the single message --------------------------------------------------------

struct MessageCase {
    const char* name;
    LONG formatIn;
    // Raw BSTR bytes, so any byte layout can be put in, odd lengths included.
    Bytes input;  // the BSTR's bytes
    LONG formatOut;
    Bytes expected;
};

TEST(Pkcs7Message, PutAndGetConvertThroughBytes)
{
    // Input goes through binary to the output format: STRING keeps the BSTR's UTF-16 bytes, HEX16
    // output is upper case, and an odd-length binary input keeps its last byte.
    const MessageCase cases[] = {
        {"binary", ECdf_BINARY, {0x00, 0xFF, 0x10}, ECdf_BINARY, {0x00, 0xFF, 0x10}},
        {"odd byte length", ECdf_BINARY, {0x61, 0x62, 0x63}, ECdf_BINARY, {0x61, 0x62, 0x63}},
        {"string keeps UTF-16", ECdf_STRING, utf16Bytes("ab"), ECdf_BINARY, {0x61, 0x00, 0x62, 0x00}},
        {"hex in", ECdf_HEX16, utf16Bytes("616263"), ECdf_BINARY, {0x61, 0x62, 0x63}},
        {"hex out", ECdf_BINARY, {0x0F, 0xA0}, ECdf_HEX16, utf16Bytes("0FA0")},
        {"base64 in", ECdf_BASE64, utf16Bytes("YWJj"), ECdf_BINARY, {0x61, 0x62, 0x63}},
        {"base64 out", ECdf_BINARY, {0x61, 0x62, 0x63}, ECdf_BASE64, utf16Bytes("YWJj")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so no message carries over.
        const auto pkcs7 = makePkcs7();
        EXPECT_EQ(pkcs7->put_Message(c.formatIn, byteBstr(c.input).get()), S_OK);
        const auto [hr, bytes] = messageIn(pkcs7, c.formatOut);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(bytes, c.expected);
    }
}

TEST(Pkcs7Message, LogLinesOfPutAndGet)
{
    const auto pkcs7 = makePkcs7();
    Pkcs7Log log(pkcs7);
    ASSERT_EQ(pkcs7->put_Message(ECdf_STRING, bstr("abc").get()), S_OK);
    // Log lines name the method in parentheses after a "]"-closed prefix, then a tab and the text.
    EXPECT_TRUE(log.contains("](put_Message)\tMessage nastavena OK"));
    EXPECT_EQ(messageIn(pkcs7, ECdf_STRING).first, S_OK);
    EXPECT_TRUE(log.contains("](get_Message)\tMessage vracena OK"));
    EXPECT_EQ(pkcs7->get_Message(ECdf_STRING, nullptr), E_POINTER);
    EXPECT_TRUE(log.contains("](get_Message)\tParametr pVal je NULL"));
}

TEST(Pkcs7Message, NoMessageAndFailedConversions)
{
    const auto pkcs7 = makePkcs7();
    // Nothing to convert: the helper refuses the missing data.
    EXPECT_EQ(messageIn(pkcs7, ECdf_BINARY).first, ECer_BADARGUMENT);

    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({1, 2}).get()), S_OK);
    Pkcs7Log log(pkcs7);
    // "XYZ" is not hex, giving ECer_HEXDECODE and a log line.
    EXPECT_EQ(pkcs7->put_Message(ECdf_HEX16, bstr("XYZ").get()), ECer_HEXDECODE);
    EXPECT_TRUE(log.contains("nepodarilo se prevest vstupni data na binarni format"));
    // The old message went before the conversion failed.
    EXPECT_EQ(messageIn(pkcs7, ECdf_BINARY).first, ECer_BADARGUMENT);

    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({1, 2}).get()), S_OK);
    // Binary to ANSI fails with ECer_BADARGUMENT and its own log line.
    EXPECT_EQ(messageIn(pkcs7, ECdf_ANSI).first, ECer_BADARGUMENT);
    EXPECT_TRUE(log.contains("nepodarilo se prevest binarni format na pozadovany vystupni format"));
    // An unknown format, 42, is ECer_BADARGUMENT.
    EXPECT_EQ(pkcs7->put_Message(42, bstr("x").get()), ECer_BADARGUMENT);
}

TEST(Pkcs7Message, FilesInAndOut)
{
    TempFolder temp;
    const auto pkcs7 = makePkcs7();
    writeFile(temp.path() / "in.bin", Bytes{0x01, 0x00, 0x02});
    // FILEPATH input reads the file's bytes, embedded zero included.
    ASSERT_EQ(pkcs7->put_Message(ECdf_FILEPATH, bstr(temp.file("in.bin")).get()), S_OK);

    // The out argument names the file and comes back as a copy of the name.
    BSTR name = bstr(temp.file("out.bin")).release();
    ASSERT_EQ(pkcs7->get_Message(ECdf_FILEPATH, &name), S_OK);
    EXPECT_EQ(utf8Of(name), temp.file("out.bin"));
    SysFreeString(name);
    EXPECT_EQ(readBytes(temp.path() / "out.bin"), (Bytes{0x01, 0x00, 0x02}));

    // A file that cannot be written leaves the caller's string as it was.
    BSTR unwritable = bstr(temp.file("missing/out.bin")).release();
    BSTR const before = unwritable;
    // Writing into a folder that does not exist is ECer_FILEWRITE and leaves the pointer as it
    // was, so the caller still frees its own string.
    EXPECT_EQ(pkcs7->get_Message(ECdf_FILEPATH, &unwritable), ECer_FILEWRITE);
    EXPECT_EQ(unwritable, before);
    SysFreeString(unwritable);

    // A missing input file is ECer_FILEOPEN.
    EXPECT_EQ(pkcs7->put_Message(ECdf_FILEPATH, bstr(temp.file("none.bin")).get()), ECer_FILEOPEN);
}

// --- the message buffer --------------------------------------------------------

// A PKCS#7 object with a device that records what it is asked to sign.
struct BufferFixture {
    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    // A signing device that carries the user's DER certificate.
    SigningDevice device{testPki().user.derBytes()};

    BufferFixture() { EXPECT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK); }

    // Gives AddMessage's status: 0 when added and also when nothing was left to add; the HRESULT
    // must be S_OK.
    LONG add(LONG format, const Bytes& message)
    {
        LONG status = -1;
        EXPECT_EQ(pkcs7->AddMessage(format, byteBstr(message).get(), &status), S_OK);
        return status;
    }
    LONG count()
    {
        LONG value = -1;
        EXPECT_EQ(pkcs7->get_MessageCount(&value), S_OK);
        return value;
    }
    // Adds the messages 01 and 02 and has them signed.
    void signTwoMessages()
    {
        add(ECdf_BINARY, {1});
        add(ECdf_BINARY, {2});
        // The answer holds one signature for each buffered message.
        device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2)}); };
        sentToDevice();
    }
    // Signs the buffer and gives what the device was handed.
    Bytes sentToDevice()
    {
        LONG signedCount = -1;
        LONG status = -1;
        EXPECT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr("").get(), &signedCount, &status), S_OK);
        EXPECT_EQ(status, 0);
        const auto inputs = device.signedInputs();
        // signedInputs keeps each request, so the last one is what this signing sent; empty Bytes
        // if the device was not asked.
        return inputs.empty() ? Bytes() : inputs.back();
    }
};

struct StoredLengthCase {
    const char* name;
    Bytes converted;
    // What reaches the device for the message alone.
    Bytes stored;  // empty: not added
};

TEST(Pkcs7Buffer, MessageWhoseOnlyZeroIsItsLastByteLosesIt)
{
    // A trailing zero is dropped only when it is the message's only zero: 61 62 63 00 stores 61 62
    // 63, but 61 00 62 00 keeps both and 61 00 00 keeps its two. A lone 00 becomes empty and is
    // not added.
    const StoredLengthCase cases[] = {
        {"no zero byte", {0x61, 0x62}, {0x61, 0x62}},
        {"trailing zero", {0x61, 0x62, 0x63, 0x00}, {0x61, 0x62, 0x63}},
        {"zero inside", {0x61, 0x00, 0x62}, {0x61, 0x00, 0x62}},
        {"zero inside and last", {0x61, 0x00, 0x62, 0x00}, {0x61, 0x00, 0x62, 0x00}},
        {"UTF-16 text", {0x61, 0x00}, {0x61}},
        {"two trailing zeros", {0x61, 0x00, 0x00}, {0x61, 0x00, 0x00}},
        {"only a zero", {0x00}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferFixture fixture;
        Pkcs7Log log(fixture.pkcs7);
        // Status is 0 even when the message is not added.
        EXPECT_EQ(fixture.add(ECdf_BINARY, c.converted), 0);
        if (c.stored.empty()) {
            EXPECT_EQ(fixture.count(), 0);
            EXPECT_TRUE(log.contains("\tZprava nepridana"));
            continue;
        }
        EXPECT_TRUE(log.contains("\tZprava pridana do bufferu"));
        ASSERT_EQ(fixture.count(), 1);
        // A single buffered message reaches the device as its bytes alone, not wrapped in a batch.
        EXPECT_EQ(fixture.sentToDevice(), c.stored);
    }
}

TEST(Pkcs7Buffer, NullOrEmptyMessageIsRefusedAndNothingChanges)
{
    BufferFixture fixture;
    ASSERT_EQ(fixture.add(ECdf_BINARY, {1}), 0);
    Pkcs7Log log(fixture.pkcs7);
    LONG status = -1;
    // A NULL message is reported through status as ECer_EMPTYMESSAGE, while the HRESULT stays
    // S_OK.
    EXPECT_EQ(fixture.pkcs7->AddMessage(ECdf_BINARY, nullptr, &status), S_OK);
    EXPECT_EQ(status, ECer_EMPTYMESSAGE);
    EXPECT_TRUE(log.contains("Parametr inMessage je NULL"));
    status = -1;
    // A zero-length BSTR is refused in the same way.
    EXPECT_EQ(fixture.pkcs7->AddMessage(ECdf_BINARY, byteBstr({}).get(), &status), S_OK);
    EXPECT_EQ(status, ECer_EMPTYMESSAGE);
    EXPECT_TRUE(log.contains("inMessage je prázdná"));
    // Neither refusal touched the buffer or the single message, which still holds 01 from the
    // first add.
    EXPECT_EQ(fixture.count(), 1);
    EXPECT_EQ(messageIn(fixture.pkcs7, ECdf_BINARY).second, (Bytes{1}));
    // A NULL status pointer is the only case here that gives E_POINTER.
    EXPECT_EQ(fixture.pkcs7->AddMessage(ECdf_BINARY, byteBstr({1}).get(), nullptr), E_POINTER);
}

TEST(Pkcs7Buffer, FailedConversionIsTheHresultAndLeavesTheStatus)
{
    BufferFixture fixture;
    ASSERT_EQ(fixture.pkcs7->put_Message(ECdf_BINARY, byteBstr({9}).get()), S_OK);
    LONG status = 12345;
    // "0" is a single hex digit and fails to decode: the HRESULT carries ECer_HEXDECODE and status
    // keeps 12345.
    EXPECT_EQ(fixture.pkcs7->AddMessage(ECdf_HEX16, bstr("0").get(), &status), ECer_HEXDECODE);
    EXPECT_EQ(status, 12345);
    EXPECT_EQ(fixture.count(), 0);
    // Nothing was buffered, and the message put before is gone as well.
    EXPECT_EQ(messageIn(fixture.pkcs7, ECdf_BINARY).first, ECer_BADARGUMENT);
}

TEST(Pkcs7Buffer, AddMessageReplacesTheMessageAndFillsTheBufferInOrder)
{
    BufferFixture fixture;
    ASSERT_EQ(fixture.pkcs7->put_Message(ECdf_BINARY, byteBstr({9}).get()), S_OK);
    // "0102" decodes to 01 02 and the base64 "AwQ=" to 03 04; each add replaces the single
    // message, so it ends as 03 04.
    EXPECT_EQ(fixture.add(ECdf_HEX16, utf16Bytes("0102")), 0);
    EXPECT_EQ(fixture.add(ECdf_BASE64, utf16Bytes("AwQ=")), 0);
    EXPECT_EQ(fixture.count(), 2);
    EXPECT_EQ(messageIn(fixture.pkcs7, ECdf_BINARY).second, (Bytes{3, 4}));
    fixture.device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 1), Bytes(8, 2)}); };
    // Both messages reach the device as one batch, in the order added.
    EXPECT_EQ(fixture.sentToDevice(), batchOf({{1, 2}, {3, 4}}));
}

TEST(Pkcs7Buffer, ClearEmptiesBufferAndSignedMessagesOnly)
{
    BufferFixture fixture;
    fixture.signTwoMessages();
    LONG signedCount = -1;
    ASSERT_EQ(fixture.pkcs7->get_SignedMessageCount(&signedCount), S_OK);
    ASSERT_EQ(signedCount, 2);

    LONG status = -1;
    EXPECT_EQ(fixture.pkcs7->Clear(&status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fixture.count(), 0);
    EXPECT_EQ(fixture.pkcs7->get_SignedMessageCount(&signedCount), S_OK);
    EXPECT_EQ(signedCount, 0);
    // Clear leaves the single message alone; it is still 02 from the last add.
    EXPECT_EQ(messageIn(fixture.pkcs7, ECdf_BINARY).second, (Bytes{2}));
    EXPECT_EQ(fixture.pkcs7->Clear(nullptr), E_POINTER);
    EXPECT_EQ(fixture.pkcs7->get_MessageCount(nullptr), E_POINTER);
    EXPECT_EQ(fixture.pkcs7->get_SignedMessageCount(nullptr), E_POINTER);
}

// --- parameters ------------------------------------------------------------------

TEST(Pkcs7Param, DefaultsAndScope)
{
    const auto pkcs7 = makePkcs7();
    Pkcs7Log log(pkcs7);
    // Defaults: dumps off ("0") and ECmp_AUTOMECHANISM at "1".
    for (const auto& [param, expected] : {std::pair{ECmp_SIGNLOGGING, "0"}, std::pair{ECmp_AUTOMECHANISM, "1"}}) {
        BSTR value = nullptr;
        ASSERT_EQ(pkcs7->get_Param(param, &value), S_OK);
        EXPECT_EQ(utf8Of(value), expected);
        SysFreeString(value);
    }
    ASSERT_FALSE(log.lines().empty());
    // Each log line starts with the object's class tag.
    EXPECT_TRUE(log.lines().front().starts_with("[CclsPKCS7:")) << log.lines().front();
    EXPECT_EQ(pkcs7->get_Param(ECmp_SIGNLOGGING, nullptr), E_POINTER);
    BSTR value = nullptr;
    // Parameter 3 is not known to get_Param.
    EXPECT_EQ(pkcs7->get_Param(3, &value), ECer_BADARGUMENT);
    EXPECT_TRUE(log.contains("neznamy parametr"));
}

struct PutParamCase {
    LONG param;
    const char* value;  // nullptr: a NULL BSTR
    HRESULT result;
    // nullptr: no read back, since get_Param refuses unknown parameters too.
    const char* readBack;  // the value get_Param then answers
    const char* errorLine;
};

TEST(Pkcs7Param, ValuesAreReadAsLeadingDecimalIntegers)
{
    // Values are read as a leading decimal integer: spaces and a sign are allowed, trailing text
    // is ignored ("1x" is 1), and no digits fails to convert. The number must then be 0 or 1;
    // 4294967297 is out of range rather than wrapping to 1. A refused value leaves the default,
    // and NULL is E_POINTER.
    const PutParamCase cases[] = {
        {ECmp_SIGNLOGGING, "1", S_OK, "1", nullptr},
        {ECmp_SIGNLOGGING, "1x", S_OK, "1", nullptr},
        {ECmp_SIGNLOGGING, "  +1", S_OK, "1", nullptr},
        {ECmp_SIGNLOGGING, "-0", S_OK, "0", nullptr},
        {ECmp_SIGNLOGGING, "2", ECer_BADARGUMENT, "0", "hodnota parametru ECmp_SIGNLOGGING mimo rozsah"},
        {ECmp_SIGNLOGGING, "-1", ECer_BADARGUMENT, "0", "hodnota parametru ECmp_SIGNLOGGING mimo rozsah"},
        {ECmp_SIGNLOGGING, "4294967297", ECer_BADARGUMENT, "0", "hodnota parametru ECmp_SIGNLOGGING mimo rozsah"},
        {ECmp_SIGNLOGGING, "x1", ECer_BADARGUMENT, "0", "nepovedlo se prevest hodnotu parametru ECmp_SIGNLOGGING"},
        {ECmp_SIGNLOGGING, "", ECer_BADARGUMENT, "0", "nepovedlo se prevest hodnotu parametru ECmp_SIGNLOGGING"},
        {ECmp_AUTOMECHANISM, "0", S_OK, "0", nullptr},
        {ECmp_AUTOMECHANISM, "2", ECer_BADARGUMENT, "1", "hodnota parametru ECmp_AUTOMECHANISM mimo rozsah"},
        {ECmp_AUTOMECHANISM, "-", ECer_BADARGUMENT, "1", "nepovedlo se prevest hodnotu parametru ECmp_AUTOMECHANISM"},
        {ECmp_AUTOMECHANISM, nullptr, E_POINTER, "1", "parametr pVal je NULL"},
        {3, "0", ECer_BADARGUMENT, nullptr, "neznamy parametr"},
        {0, "0", ECer_BADARGUMENT, nullptr, "neznamy parametr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.param) + " = " + (c.value ? c.value : "NULL"));
        // A fresh object for each case, so the read back after a refusal shows the default.
        const auto pkcs7 = makePkcs7();
        Pkcs7Log log(pkcs7);
        // An empty BStr stands for the NULL value.
        const winplat::BStr value = c.value ? bstr(c.value) : winplat::BStr();
        EXPECT_EQ(pkcs7->put_Param(c.param, value.get()), c.result);
        if (c.errorLine) {
            EXPECT_TRUE(log.contains(c.errorLine));
        }
        if (c.readBack) {
            BSTR read = nullptr;
            ASSERT_EQ(pkcs7->get_Param(c.param, &read), S_OK);
            EXPECT_EQ(utf8Of(read), c.readBack);
            SysFreeString(read);
        }
    }
}

// --- without the helper object ---------------------------------------------------

// A registry in which Cryptalon is not registered, so that no helper object
// can be made; objects made before keep working.
class NoHelperRegistry {
public:
    NoHelperRegistry()
    {
        // Unregisters libcryptalon.so through regsvr -u; the registry must allow it, exit code 0.
        const ProcessResult result = servers_.regsvr(libraryPath("libcryptalon.so"), {"-u"});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }

private:
    // Initialised before the constructor body runs, so regsvr acts on this shared registration.
    RegisteredServers servers_{RegisteredServers::Registration::Shared};
};

TEST(Pkcs7NoHelper, ConvertingMethodsReportIt)
{
    BufferFixture fixture;
    // Signing happens before the helper is unregistered, so the object has two signed messages and
    // a device asked once.
    fixture.signTwoMessages();

    const NoHelperRegistry registry;
    const auto& pkcs7 = fixture.pkcs7;
    Pkcs7Log log(pkcs7);
    // Each converting method now fails: put_Message, get_Message and AddMessage through the
    // HRESULT, with AddMessage leaving status at 777.
    EXPECT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({1}).get()), ECer_NOHELPER);
    EXPECT_EQ(messageIn(pkcs7, ECdf_BINARY).first, ECer_NOHELPER);
    LONG status = 777;
    EXPECT_EQ(pkcs7->AddMessage(ECdf_BINARY, byteBstr({1}).get(), &status), ECer_NOHELPER);
    EXPECT_EQ(status, 777);
    BSTR message = nullptr;
    // GetSignedMessage and VerifyMessage return S_OK and report ECer_NOHELPER through status.
    EXPECT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &message, &status), S_OK);
    EXPECT_EQ(status, ECer_NOHELPER);
    EXPECT_EQ(pkcs7->VerifyMessage(byteBstr({0x30, 0x00}).get(), ECdf_BINARY, &status), S_OK);
    EXPECT_EQ(status, ECer_NOHELPER);
    // Message 0 exists, yet returning it needs the helper; message stays NULL.
    EXPECT_EQ(pkcs7->get_SignedMessage(0, ECdf_BINARY, &message), ECer_NOHELPER);
    EXPECT_EQ(message, nullptr);
    EXPECT_TRUE(log.contains("nepodarilo se vytvorit instanci clsBaltimore"));
    // The device's only request is the one from signTwoMessages, so GetSignedMessage stopped
    // before it asked the device to sign.
    EXPECT_EQ(fixture.device.signedInputs().size(), 1u) << "GetSignedMessage signed nothing";
}

}  // namespace
}  // namespace sxtest
