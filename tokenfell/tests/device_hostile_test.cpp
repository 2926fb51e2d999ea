// The card device against a careless or hostile caller: missing pointers,
// NULL and odd BSTRs, byte arrays of the wrong shape, and the slots the
// device leaves empty. None of it may crash, and none of it reaches the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"

namespace {

using tftest::Bytes;
using tftest::CardDevice;
using tftest::DeviceLog;
using tftest::VendorModule;
using ::testing::Contains;

// Sentinel status value that no slot in these tests should ever write; starting a status here lets
// a test tell a slot that wrote nothing from one that wrote zero.
constexpr LONG kUntouched = 0x7E57;

// Each test gets a fresh vendor module configured with one card holding the user certificate, a
// card device on it, and the PIN "1234" as a BSTR.
class DeviceHostile : public ::testing::Test {
protected:
    // The vendor initializer uses temp, so temp must stay declared before vendor; the members are
    // built in declaration order, not in the order of this list.
    DeviceHostile() : vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}))
    {
        // The body runs only after every member, the device included, is built, so clearing here
        // drops whatever set-up recorded and leaves the trace to the test body alone.
        vendor.clearTrace();
    }

    tftest::TempFolder temp;
    VendorModule vendor;
    CardDevice device;
    const winplat::BStr pin{u"1234"};
};

// ---------------------------------------------------------------- missing status and result pointers

TEST_F(DeviceHostile, MissingResultPointersAreRefusedBeforeAnyWork)
{
    // While it lives, the device writes its log lines into this recorder; the checks at the end
    // read them.
    DeviceLog log(device);
    _ICDevice* d = device.device();
    _ICPKCS7Device* p = device.pkcs7();
    _ICDeviceCfg* c = device.config();
    winplat::SafeArrayPtr data = tftest::byteArray(tftest::bytesOf("data"));
    SAFEARRAY* in = data.get();
    SAFEARRAY* out = nullptr;
    _ICCertificate* certificate = nullptr;
    BSTR text = nullptr;
    // Each entry leaves out exactly one result or status pointer. The name is streamed into a
    // failing expectation, so the two VerifyCertificate entries, one without the status and one
    // without the certificate, can be told apart.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"get_CertificateCount", [&] { return d->get_CertificateCount(pin.get(), nullptr); }},
        {"get_Certificate", [&] { return d->get_Certificate(pin.get(), 0, nullptr); }},
        {"SignData", [&] { return d->SignData(pin.get(), &in, nullptr, &out, nullptr); }},
        {"SignData (PKCS7)", [&] { return p->SignData(pin.get(), &in, nullptr, &out, nullptr); }},
        {"VerifyCertificate", [&] { return d->VerifyCertificate(pin.get(), 0, &certificate, &text, nullptr); }},
        {"VerifyCertificate (certificate)", [&] { return d->VerifyCertificate(pin.get(), 0, nullptr, &text, nullptr); }},
        {"Open", [&] { return d->Open(pin.get(), nullptr); }},
        {"Close", [&] { return d->Close(nullptr); }},
        {"get_IsSupported", [&] { return p->get_IsSupported(1, nullptr); }},
        {"DigestData", [&] { return p->DigestData(&in, nullptr, &out, nullptr); }},
        {"GetCert", [&] { return p->GetCert(pin.get(), &out, nullptr); }},
        {"GetCertChain", [&] { return p->GetCertChain(pin.get(), &out, nullptr); }},
        {"get_ProgID", [&] { return c->get_ProgID(nullptr); }},
        {"get_State", [&] { return c->get_State(nullptr); }},
        {"get_Param", [&] { return c->get_Param(ECdp_PKCS11DLL, nullptr); }},
        {"put_Param", [&] { return c->put_Param(ECdp_PKCS11LANGUAGE, nullptr); }},
        {"get_DeviceType", [&] { return c->get_DeviceType(nullptr); }},
    };
    // Every slot must answer E_POINTER at once, whatever its other arguments.
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), E_POINTER) << name;
    }
    // The refused calls must not have written any out parameter either.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(certificate, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(vendor.trace().empty());  // the library was not even loaded
    // The slots with a log scope say which pointer was missing.
    EXPECT_THAT(log.messagesIn("](SignData)"), Contains("parametr pVal je NULL"));
    // The certificate pointer is named here, though the status pointer is also missing in the
    // other VerifyCertificate entry.
    EXPECT_THAT(log.messagesIn("](VerifyCertificate)"), Contains("parametr pCertificate je NULL"));
    EXPECT_THAT(log.messagesIn("](put_Param)"), Contains("parametr pVal je NULL"));
    EXPECT_THAT(log.messagesIn("](get_State)"), Contains("parametr pVal je NULL"));
    // A NULL value leaves the old one.
    EXPECT_EQ(device.get(ECdp_PKCS11LANGUAGE).value, "cz");
}

// ---------------------------------------------------------------- bad arguments of the ST slots

struct ArgumentCase {
    // Used as the test name through PrintTo.
    const char* name;
    // Makes the call with the status pointer it is given, so the test can preset and inspect it.
    std::function<HRESULT(const CardDevice&, LONG*)> call;
    // Status expected through the pointer; the HRESULT itself is expected to be S_OK.
    LONG status;
    // Log line that must appear among the messages of the scope below.
    const char* errorLine;
    // Scope text such as "](SignData)" that selects the slot's own messages from the log.
    const char* scope;
};

// Without this, gtest would print each case as raw bytes, std::function included; with it, the
// case's name appears in failure output.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

// Each parameter runs on its own fixture, so every case has a fresh vendor trace and a device that
// has not yet loaded the library.
class DeviceBadArguments : public DeviceHostile, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DeviceBadArguments, AreAStatusAndLeaveTheCardAlone)
{
    const ArgumentCase& c = GetParam();
    DeviceLog log(device);
    // Preset so that the check below proves the slot wrote the status rather than leaving it.
    LONG status = kUntouched;
    // Bad arguments are reported through the status, not the HRESULT.
    EXPECT_EQ(c.call(device, &status), S_OK);
    EXPECT_EQ(status, c.status);
    EXPECT_THAT(log.messagesIn(c.scope), Contains(c.errorLine));
    // The library saw no call for any of these cases.
    EXPECT_TRUE(vendor.trace().empty());
}

// SignData or DigestData with the given input array, an out array, and
// (for SignData) the PIN "1234".
HRESULT signWith(const CardDevice& device, SAFEARRAY* array, LONG* status)
{
    const winplat::BStr pin(u"1234");
    SAFEARRAY* out = nullptr;
    // DataIn is a SAFEARRAY**, so a null array passed here arrives as a pointer to a null array.
    // That is the "no array" case with ECer_BADDATAFORMAT, unlike a null DataIn, which gives
    // ECer_BADARGUMENT.
    const HRESULT hr = device.device()->SignData(pin.get(), &array, nullptr, &out, status);
    // Frees whatever the slot may have put into the out array.
    SafeArrayDestroy(out);
    return hr;
}

HRESULT digestWith(const CardDevice& device, SAFEARRAY* array, LONG* status)
{
    SAFEARRAY* out = nullptr;
    const HRESULT hr = device.pkcs7()->DigestData(&array, nullptr, &out, status);
    SafeArrayDestroy(out);
    return hr;
}

// Missing pointers give ECer_BADARGUMENT and name the parameter; a missing or wrongly shaped array
// (two dimensions, or two-byte elements) gives ECer_BADDATAFORMAT with the same line for every
// shape.
const ArgumentCase kArgumentCases[] = {
    {"SignDataWithoutDataIn",
     [](const CardDevice& d, LONG* s) {
         const winplat::BStr pin(u"1234");
         SAFEARRAY* out = nullptr;
         // DataIn itself is null here, not the array it points to.
         return d.device()->SignData(pin.get(), nullptr, nullptr, &out, s);
     },
     ECer_BADARGUMENT, "parametr DataIn je NULL", "](SignData)"},
    {"SignDataWithoutDataOut",
     [](const CardDevice& d, LONG* s) {
         const winplat::BStr pin(u"1234");
         auto data = tftest::byteArray(tftest::bytesOf("x"));
         SAFEARRAY* in = data.get();
         // Everything is valid except the out array pointer.
         return d.device()->SignData(pin.get(), &in, nullptr, nullptr, s);
     },
     ECer_BADARGUMENT, "parametr DataOut je NULL", "](SignData)"},
    {"SignDataWithoutPassword",
     [](const CardDevice& d, LONG* s) {
         auto data = tftest::byteArray(tftest::bytesOf("x"));
         SAFEARRAY* in = data.get();
         SAFEARRAY* out = nullptr;
         // A null PIN is refused by SignData, though GetCert accepts one in a later test.
         return d.device()->SignData(nullptr, &in, nullptr, &out, s);
     },
     ECer_BADARGUMENT, "parametr Password je NULL", "](SignData)"},
    {"SignDataOfNoArray", [](const CardDevice& d, LONG* s) { return signWith(d, nullptr, s); }, ECer_BADDATAFORMAT,
     "parametr DataIn neni jednorozmerne pole bytes !", "](SignData)"},
    {"SignDataOfTwoDimensions",
     [](const CardDevice& d, LONG* s) { return signWith(d, tftest::twoDimensionalByteArray().get(), s); },
     ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !", "](SignData)"},
    {"SignDataOfWideElements",
     [](const CardDevice& d, LONG* s) { return signWith(d, tftest::twoByteElementArray().get(), s); },
     ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !", "](SignData)"},
    {"DigestDataWithoutDataIn",
     [](const CardDevice& d, LONG* s) {
         SAFEARRAY* out = nullptr;
         // Same split as SignData: a null DataIn gives ECer_BADARGUMENT.
         return d.pkcs7()->DigestData(nullptr, nullptr, &out, s);
     },
     ECer_BADARGUMENT, "parametr DataIn je NULL", "](DigestData)"},
    {"DigestDataWithoutDigest",
     [](const CardDevice& d, LONG* s) {
         auto data = tftest::byteArray(tftest::bytesOf("x"));
         SAFEARRAY* in = data.get();
         return d.pkcs7()->DigestData(&in, nullptr, nullptr, s);
     },
     ECer_BADARGUMENT, "parametr Digest je NULL", "](DigestData)"},
    {"DigestDataOfNoArray", [](const CardDevice& d, LONG* s) { return digestWith(d, nullptr, s); },
     ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !", "](DigestData)"},
    {"DigestDataOfTwoDimensions",
     [](const CardDevice& d, LONG* s) { return digestWith(d, tftest::twoDimensionalByteArray().get(), s); },
     ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !", "](DigestData)"},
    {"VerifyWithoutPassword",
     [](const CardDevice& d, LONG* s) {
         _ICCertificate* certificate = nullptr;
         // The fourth argument is also null here, yet the expected result is S_OK with the
         // Password line.
         return d.device()->VerifyCertificate(nullptr, 0, &certificate, nullptr, s);
     },
     ECer_BADARGUMENT, "parametr Password je NULL", "](VerifyCertificate)"},
    {"GetCertWithoutCertificate",
     [](const CardDevice& d, LONG* s) {
         const winplat::BStr pin(u"1234");
         // A valid PIN but no place to put the certificate.
         return d.pkcs7()->GetCert(pin.get(), nullptr, s);
     },
     ECer_BADARGUMENT, "parametr Certificate je NULL", "](GetCert)"},
    {"GetCertChainWithoutPassword",
     [](const CardDevice& d, LONG* s) {
         SAFEARRAY* out = nullptr;
         // GetCertChain refuses a null PIN, unlike GetCert.
         return d.pkcs7()->GetCertChain(nullptr, &out, s);
     },
     ECer_BADARGUMENT, "parametr Password je NULL", "](GetCertChain)"},
    {"GetCertChainWithoutCertificate",
     [](const CardDevice& d, LONG* s) {
         const winplat::BStr pin(u"1234");
         return d.pkcs7()->GetCertChain(pin.get(), nullptr, s);
     },
     ECer_BADARGUMENT, "parametr Certificate je NULL", "](GetCertChain)"},
};

// No name generator is given, so the cases are numbered in the test names; PrintTo supplies their
// names in the output.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceBadArguments, ::testing::ValuesIn(kArgumentCases));

// ---------------------------------------------------------------- empty slots

TEST_F(DeviceHostile, SlotsLeftEmptyAnswerNotImplementedOrAMissingPointer)
{
    DeviceLog log(device);
    _ICPKCS7Device* p = device.pkcs7();
    SAFEARRAY* a = nullptr;
    SAFEARRAY* b = nullptr;
    SAFEARRAY* c = nullptr;
    SAFEARRAY* out = nullptr;
    LONG status = kUntouched;
    // With every pointer present these slots answer E_NOTIMPL; if any one of their pointers is
    // null they answer E_POINTER instead. Both are checked for each slot.
    EXPECT_EQ(p->unwrapKey(&a, nullptr, &out, &status), E_NOTIMPL);
    EXPECT_EQ(p->unwrapKey(&a, nullptr, nullptr, &status), E_POINTER);
    EXPECT_EQ(p->unwrapKey(&a, nullptr, &out, nullptr), E_POINTER);
    EXPECT_EQ(p->DecryptData(&a, &b, &c, nullptr, &out, &status), E_NOTIMPL);
    EXPECT_EQ(p->DecryptData(nullptr, &b, &c, nullptr, &out, &status), E_POINTER);
    EXPECT_EQ(p->DecryptData(&a, nullptr, &c, nullptr, &out, &status), E_POINTER);
    EXPECT_EQ(p->DecryptData(&a, &b, nullptr, nullptr, &out, &status), E_POINTER);
    EXPECT_EQ(p->DecryptData(&a, &b, &c, nullptr, nullptr, &status), E_POINTER);
    EXPECT_EQ(p->DecryptData(&a, &b, &c, nullptr, &out, nullptr), E_POINTER);
    EXPECT_EQ(p->VerifyData(&a, &b, &c, nullptr, &status), E_NOTIMPL);
    EXPECT_EQ(p->VerifyData(nullptr, &b, &c, nullptr, &status), E_POINTER);
    EXPECT_EQ(p->VerifyData(&a, nullptr, &c, nullptr, &status), E_POINTER);
    EXPECT_EQ(p->VerifyData(&a, &b, nullptr, nullptr, &status), E_POINTER);
    EXPECT_EQ(p->VerifyData(&a, &b, &c, nullptr, nullptr), E_POINTER);
    // None of the three slots writes the status, the out array or any log line, whichever answer
    // it gives.
    EXPECT_EQ(status, kUntouched);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------- odd texts

TEST_F(DeviceHostile, NullAndOddPasswordsNeverReachTheCardAsSomethingElse)
{
    // A NULL PIN where a login is not needed is no PIN at all.
    EXPECT_EQ(device.certificateCount(), 1);
    // An empty PIN text still yields the certificate, since reading it needs no login.
    const tftest::BytesResult certificate = device.getCert(u"");
    EXPECT_EQ(certificate.status, 0);
    LONG status = kUntouched;
    SAFEARRAY* out = nullptr;
    // A null PIN is accepted by GetCert and the certificate comes back with status 0.
    EXPECT_EQ(device.pkcs7()->GetCert(nullptr, &out, &status), S_OK);
    // Takes ownership of the returned array so that it is freed at the end of the test.
    const winplat::SafeArrayPtr owned(out);
    EXPECT_EQ(status, 0);

    // A PIN with an embedded NUL is sent whole, and is wrong.
    const winplat::BStr withNul(std::u16string_view(u"12\0" "34", 5));
    status = kUntouched;
    ASSERT_EQ(device.device()->Open(withNul.get(), &status), S_OK);
    EXPECT_EQ(status, ECer_PININCORRECT);
    // The traced login value is the five bytes in hex, NUL included, so nothing was cut off at the
    // NUL.
    EXPECT_THAT(vendor.calls("C_Login"), Contains(::testing::HasSubstr("user=0x1 value=3132003334 -> 0xa0")));

    // A byte BSTR of odd length: its whole characters are the PIN.
    const winplat::BStr odd = winplat::BStr::fromBytes(tftest::bytesOf("1\0002\0003\0004\0X"));
    status = kUntouched;
    ASSERT_EQ(device.device()->Open(odd.get(), &status), S_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(DeviceHostile, LibraryNamesThatLoadNothing)
{
    // Neither an empty name, a missing file, a directory nor a file that is not a library may
    // load; each gives ECds_NOTREADY with ECer_NOLIBRARY reported through hr.
    for (const char16_t* name : {u"", u"libdoes-not-exist.so", u"/", u"/etc/passwd"}) {
        // A new device each round, so no library loaded in an earlier round can satisfy this one.
        const CardDevice other(u"");
        ASSERT_EQ(other.put(ECdp_PKCS11DLL, std::u16string_view(name)), S_OK);
        HRESULT hr = S_OK;
        EXPECT_EQ(other.state(&hr), ECds_NOTREADY);
        EXPECT_EQ(hr, ECer_NOLIBRARY);
    }
}

TEST_F(DeviceHostile, LongParameterTextsAreTakenAsTheyAre)
{
    // A 100000-character language is stored and returned unchanged.
    const std::string language(100000, 'x');
    ASSERT_EQ(device.put(ECdp_PKCS11LANGUAGE, language), S_OK);
    EXPECT_EQ(device.get(ECdp_PKCS11LANGUAGE).value, language);
    // A hash mechanism that is all digits but this long is refused rather than shortened.
    ASSERT_EQ(device.put(ECdp_PKCS11HASHMECHANISM, std::string(100000, '7')), ECer_BADARGUMENT);
    // The language reaches the card as its UTF-8 bytes with the next session.
    EXPECT_EQ(device.certificateCount(), 1);
}

TEST_F(DeviceHostile, LogObjectSlotsTolerateMissingPointers)
{
    // Unlike the other slots, this getter accepts a null pointer and still answers S_OK.
    EXPECT_EQ(device.config()->get_LogObject(nullptr), S_OK);
    // Preset to a value that is never dereferenced, only compared, to show whether the getter
    // wrote through the pointer.
    _ICLog* logger = reinterpret_cast<_ICLog*>(0x1);
    // Clears any logger.
    EXPECT_EQ(device.config()->putref_LogObject(nullptr), S_OK);
    EXPECT_EQ(device.config()->get_LogObject(&logger), S_OK);
    EXPECT_EQ(logger, reinterpret_cast<_ICLog*>(0x1));  // no logger: untouched
    {
        DeviceLog log(device);
        _ICLog* set = nullptr;
        EXPECT_EQ(device.config()->get_LogObject(&set), S_OK);
        EXPECT_EQ(set, &log.log());
        // Gives back the reference the getter handed out, as COM getters do, so the recorder is
        // not left with an extra one when DeviceLog ends.
        set->Release();
    }
}

}  // namespace
