// _ICDeviceCfg of the card device: the parameters (defaults, what put_Param
// accepts and refuses, the card flags, the library version, the PIN change,
// the parent window and switching the library) and the card state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "winplat/text.h"

namespace {

using tftest::CardDevice;
using tftest::DeviceLog;
using tftest::VendorConfig;
using tftest::VendorModule;
using tftest::VendorSlot;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A library path that cannot be loaded, used to reach the ECer_NOLIBRARY answers.
constexpr char16_t kMissingLibrary[] = u"/nonexistent/libnothing-pkcs11.so";

// A recognised card with no objects (the state and flag tests need none).
VendorSlot card(unsigned long id = 1)
{
    // Only the id is set and every other field keeps VendorSlot's defaults. These give a present
    // card that needs a login (ECds_READY in the state cases below).
    VendorSlot slot;
    slot.id = id;
    return slot;
}

// Tests that need a vendor module build it in temp themselves. Tests of stored parameters use a
// device with an empty library name and no module.
class DeviceConfig : public ::testing::Test {
protected:
    tftest::TempFolder temp;
};

// ---------------------------------------------------------------- defaults

TEST_F(DeviceConfig, ParametersStartWithTheirDefaults)
{
    // An empty library name: the defaults are stored values and need no card.
    const CardDevice device(u"");
    const struct {
        LONG param;
        const char* value;
    } defaults[] = {
        {ECdp_PKCS11DLL, "MOPKCS11.DLL"},
        {ECdp_PKCS11CERTIFICATEFILTER, "1"},
        {ECdp_PKCS11LANGUAGE, "cz"},
        {ECdp_PKCS11HASHMECHANISM, "3611426822"},  // CKM_VENDOR_SIGN_DEFAULT 0xD7420006
        {ECdp_PKCS11SIGNPOLICYSWITCH, "1"},
        {ECdp_PKCS11SIGNPOLICYDATA, ""},
        {ECdp_PKCS11APPSTYLE, "corva"},
        {ECdp_PKCS11PARENTHWND, ""},
    };
    // Every parameter has a value from the start. get answers S_OK with set true, even for empty
    // defaults such as the parent window.
    for (const auto& expected : defaults) {
        const tftest::ParamResult got = device.get(expected.param);
        EXPECT_EQ(got.hr, S_OK) << expected.param;
        EXPECT_TRUE(got.set) << expected.param;
        EXPECT_EQ(got.value, expected.value) << expected.param;
    }
}

// ---------------------------------------------------------------- put and get

struct PutCase {
    // One put_Param case; the test checks put_Param's answer, its log and what get_Param reads
    // back.
    const char* name;
    LONG param;
    const char* value;
    HRESULT put;               // what put_Param answers
    const char* after;         // get_Param afterwards (the old value after a refusal)
    const char* errorLine;     // put_Param's error line, if any
};

void PrintTo(const PutCase& c, std::ostream* out) { *out << c.name; }

class DevicePutParam : public ::testing::TestWithParam<PutCase> {};

TEST_P(DevicePutParam, StoresAcceptedValuesAndKeepsTheOldOneOtherwise)
{
    const PutCase& c = GetParam();
    const CardDevice device(u"");
    DeviceLog log(device);
    // Each case starts from a fresh device, so a refused value is compared with the default.
    EXPECT_EQ(device.put(c.param, std::string(c.value)), c.put);
    if (c.errorLine) {
        EXPECT_THAT(log.messagesIn("](put_Param)"), Contains(c.errorLine));
    } else {
        // An accepted value logs nothing between begin and end.
        EXPECT_EQ(log.messagesIn("](put_Param)"), (std::vector<std::string>{"begin", "end"}));
    }
    const tftest::ParamResult got = device.get(c.param);
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.value, c.after);
}

// Short name for the refusal code in the table below.
constexpr HRESULT kBad = ECer_BADARGUMENT;

// Leading blanks and a sign are accepted and trailing text is ignored: " +1 and more" and "1x"
// both give 1. Text that does not start with a number is refused. The filter and the switch accept
// only 0 or 1, and 4294967297 (2^32 + 1) is refused rather than wrapping to 1. The mechanism is an
// unsigned 32-bit value: "-1" is stored as 4294967295, and 3612540992, above the signed range, is
// kept. 2^32 and longer numbers are refused, and 0 is refused as invalid.
INSTANTIATE_TEST_SUITE_P(
    Values, DevicePutParam,
    ::testing::Values(
        PutCase{"LibraryName", ECdp_PKCS11DLL, "/opt/card/libcard.so", S_OK, "/opt/card/libcard.so", nullptr},
        PutCase{"FilterZero", ECdp_PKCS11CERTIFICATEFILTER, "0", S_OK, "0", nullptr},
        PutCase{"FilterTrailingText", ECdp_PKCS11CERTIFICATEFILTER, "1x", S_OK, "1", nullptr},
        PutCase{"FilterBlanksAndSign", ECdp_PKCS11CERTIFICATEFILTER, "  -0", S_OK, "0", nullptr},
        PutCase{"FilterTwo", ECdp_PKCS11CERTIFICATEFILTER, "2", kBad, "1",
                "hodnota parametru ECdp_PKCS11CERTIFICATEFILTER mimo rozsah"},
        PutCase{"FilterNegative", ECdp_PKCS11CERTIFICATEFILTER, "-1", kBad, "1",
                "hodnota parametru ECdp_PKCS11CERTIFICATEFILTER mimo rozsah"},
        PutCase{"FilterWrapsNowhere", ECdp_PKCS11CERTIFICATEFILTER, "4294967297", kBad, "1",
                "hodnota parametru ECdp_PKCS11CERTIFICATEFILTER mimo rozsah"},
        PutCase{"FilterNoNumber", ECdp_PKCS11CERTIFICATEFILTER, "x1", kBad, "1",
                "nepovedlo se prevest hodnotu parametru ECdp_PKCS11CERTIFICATEFILTER"},
        PutCase{"FilterEmpty", ECdp_PKCS11CERTIFICATEFILTER, "", kBad, "1",
                "nepovedlo se prevest hodnotu parametru ECdp_PKCS11CERTIFICATEFILTER"},
        PutCase{"Language", ECdp_PKCS11LANGUAGE, "en", S_OK, "en", nullptr},
        PutCase{"MechanismAboveSignedRange", ECdp_PKCS11HASHMECHANISM, "3612540992", S_OK, "3612540992", nullptr},
        PutCase{"MechanismMinusOne", ECdp_PKCS11HASHMECHANISM, "-1", S_OK, "4294967295", nullptr},
        PutCase{"MechanismRsaPkcs", ECdp_PKCS11HASHMECHANISM, " +1 and more", S_OK, "1", nullptr},
        PutCase{"MechanismZero", ECdp_PKCS11HASHMECHANISM, "0", kBad, "3611426822",
                "neplatná hodnota parametru ECdp_PKCS11HASHMECHANISM"},
        PutCase{"MechanismNoNumber", ECdp_PKCS11HASHMECHANISM, "abc", kBad, "3611426822",
                "nepovedlo se prevest hodnotu parametru ECdp_PKCS11HASHMECHANISM"},
        PutCase{"MechanismBeyond32Bits", ECdp_PKCS11HASHMECHANISM, "4294967296", kBad, "3611426822",
                "nepovedlo se prevest hodnotu parametru ECdp_PKCS11HASHMECHANISM"},
        PutCase{"MechanismManyDigits", ECdp_PKCS11HASHMECHANISM, "99999999999999999999999999999", kBad,
                "3611426822", "nepovedlo se prevest hodnotu parametru ECdp_PKCS11HASHMECHANISM"},
        PutCase{"SwitchZero", ECdp_PKCS11SIGNPOLICYSWITCH, "0", S_OK, "0", nullptr},
        PutCase{"SwitchTwo", ECdp_PKCS11SIGNPOLICYSWITCH, "2", kBad, "1",
                "hodnota parametru ECdp_PKCS11SIGNPOLICYSWITCH mimo rozsah"},
        PutCase{"SwitchMinusOne", ECdp_PKCS11SIGNPOLICYSWITCH, "-1", kBad, "1",
                "hodnota parametru ECdp_PKCS11SIGNPOLICYSWITCH mimo rozsah"},
        PutCase{"SwitchNoNumber", ECdp_PKCS11SIGNPOLICYSWITCH, "on", kBad, "1",
                "nepovedlo se prevest hodnotu parametru ECdp_PKCS11SIGNPOLICYSWITCH"},
        PutCase{"PolicyDataText", ECdp_PKCS11SIGNPOLICYDATA, "policy", S_OK, "policy", nullptr},
        PutCase{"PolicyDataEmpty", ECdp_PKCS11SIGNPOLICYDATA, "", S_OK, "", nullptr},
        PutCase{"AppStyle", ECdp_PKCS11APPSTYLE, "plain", S_OK, "plain", nullptr}));

TEST_F(DeviceConfig, PinChangeParameterOnlyLogsWhenPut)
{
    const CardDevice device(u"");
    DeviceLog log(device);
    // A put of PINCHANGE answers S_OK and leaves only one log line naming the parameter.
    EXPECT_EQ(device.put(ECdp_PKCS11PINCHANGE, std::string("1")), S_OK);
    EXPECT_EQ(log.messagesIn("](put_Param)"),
              (std::vector<std::string>{"begin", "put_Param ECdp_PKCS11PINCHANGE", "end"}));
}

TEST_F(DeviceConfig, PolicyDataKeepsTheBytesOfTheValue)
{
    const CardDevice device(u"");
    // Policy data is raw bytes: a NUL and 0xFF must round-trip unchanged. The test therefore goes
    // through put_Param and get_Param directly rather than the text helpers.
    const tftest::Bytes odd{0x30, 0x00, 0xFF};
    const winplat::BStr value = winplat::BStr::fromBytes(odd);
    ASSERT_EQ(device.config()->put_Param(ECdp_PKCS11SIGNPOLICYDATA, value.get()), S_OK);
    BSTR got = nullptr;
    ASSERT_EQ(device.config()->get_Param(ECdp_PKCS11SIGNPOLICYDATA, &got), S_OK);
    const winplat::BStr owned = winplat::BStr::adopt(got);
    EXPECT_EQ(tftest::bstrBytesOf(got), odd);
}

TEST_F(DeviceConfig, UnknownAndReadOnlyIdsAreRefused)
{
    const CardDevice device(u"");
    DeviceLog log(device);
    // These ids are outside the known set. get_Param answers ECer_BADARGUMENT and leaves the out
    // value null.
    for (const LONG param : {-1L, 0L, 1L, 6L, 17L, 1000L}) {
        SCOPED_TRACE(param);
        BSTR value = nullptr;
        EXPECT_EQ(device.config()->get_Param(param, &value), ECer_BADARGUMENT);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(device.put(param, std::string("C:\\cert.p12")), ECer_BADARGUMENT);
    }
    // Parameters that get_Param reads from the card or library are refused by put_Param.
    for (const LONG readOnly : {ECdp_PKCS11PINLASTTRY, ECdp_PKCS11PINPAD, ECdp_PKCS11NOLOGIN, ECdp_PKCS11TOKENFLAGS,
                                ECdp_PKCS11LIBVERSION})
        EXPECT_EQ(device.put(readOnly, std::string("1")), ECer_BADARGUMENT) << readOnly;
    // Every call in both scopes, read-only puts included, logs the unknown-parameter message
    // exactly once per begin.
    for (const char* scope : {"](get_Param)", "](put_Param)"}) {
        const std::vector<std::string> messages = log.messagesIn(scope);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "neznamy parametr"),
                  std::count(messages.begin(), messages.end(), "begin"))
            << scope;
    }
}

// ---------------------------------------------------------------- card flags and version

struct FlagCase {
    const char* name;
    // The card's flag names, or a raw number, as the module takes them. The four strings are the
    // expected text of the read-only parameters, and flagsText is the whole flags word in signed
    // decimal.
    std::vector<std::string> flags;
    const char* lastTry;   // parameter 3
    const char* pinPad;    // parameter 5
    const char* noLogin;   // parameter 7
    const char* flagsText; // parameter 8
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class DeviceTokenFlags : public ::testing::TestWithParam<FlagCase> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DeviceTokenFlags, ReadTheCardsFlags)
{
    const FlagCase& c = GetParam();
    VendorSlot slot = card();
    slot.flags = c.flags;
    VendorModule vendor(temp, tftest::configWith({slot}));
    // A default device: its library calls are answered by the module built above.
    const CardDevice device;
    const struct {
        LONG param;
        const char* value;
    } expected[] = {{ECdp_PKCS11PINLASTTRY, c.lastTry},
                    {ECdp_PKCS11PINPAD, c.pinPad},
                    {ECdp_PKCS11NOLOGIN, c.noLogin},
                    {ECdp_PKCS11TOKENFLAGS, c.flagsText}};
    for (const auto& e : expected) {
        const tftest::ParamResult got = device.get(e.param);
        EXPECT_EQ(got.hr, S_OK) << e.param;
        EXPECT_EQ(got.value, e.value) << e.param;
    }
    // Reading the flags opens no session.
    EXPECT_EQ(vendor.callCount("C_OpenSession"), 0u);
}

// PKCS#11 bit values: LOGIN_REQUIRED 0x4, USER_PIN_INITIALIZED 0x8 and TOKEN_INITIALIZED 0x400 sum
// to 0x40C = 1036. USER_PIN_FINAL_TRY 0x20000 + 0x4 = 131076, and PROTECTED_AUTHENTICATION_PATH
// 0x100 + 0x4 = 260. A word with the top bit set prints as a signed 32-bit number, so 0x80000004
// gives -2147483644. NoLogin reads 1 only in the case without LOGIN_REQUIRED.
INSTANTIATE_TEST_SUITE_P(
    Flags, DeviceTokenFlags,
    ::testing::Values(
        FlagCase{"LoginRequired", {"LOGIN_REQUIRED", "USER_PIN_INITIALIZED", "TOKEN_INITIALIZED"}, "0", "0", "0",
                 "1036"},
        FlagCase{"LastTry", {"LOGIN_REQUIRED", "USER_PIN_FINAL_TRY"}, "1", "0", "0", "131076"},
        FlagCase{"PinPad", {"LOGIN_REQUIRED", "PROTECTED_AUTHENTICATION_PATH"}, "0", "1", "0", "260"},
        FlagCase{"NoLogin", {"TOKEN_INITIALIZED"}, "0", "0", "1", "1024"},
        FlagCase{"HighBitIsNegative", {"0x80000004"}, "0", "0", "0", "-2147483644"}));

// A slot list without exactly one card, and the HRESULT each flag parameter answers with.
struct CardProblem {
    const char* name;
    std::vector<VendorSlot> slots;
    HRESULT status;
};

void PrintTo(const CardProblem& c, std::ostream* out) { *out << c.name; }

class DeviceFlagsWithoutOneCard : public ::testing::TestWithParam<CardProblem> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DeviceFlagsWithoutOneCard, AnswerTheCardProblem)
{
    VendorModule vendor(temp, tftest::configWith(GetParam().slots));
    const CardDevice device;
    DeviceLog log(device);
    // None of the four flag parameters is set on failure, and the log holds both the info-flag
    // error lines.
    for (const LONG param : {ECdp_PKCS11PINLASTTRY, ECdp_PKCS11PINPAD, ECdp_PKCS11NOLOGIN, ECdp_PKCS11TOKENFLAGS}) {
        const tftest::ParamResult got = device.get(param);
        EXPECT_EQ(got.hr, GetParam().status) << param;
        EXPECT_FALSE(got.set) << param;
    }
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarilo se ziskat info priznak"));
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarilo se precist InfoFlag"));
}

VendorSlot emptyReader()
{
    VendorSlot slot = card();
    slot.token = false;
    return slot;
}

// An empty reader gives ECer_NOTOKEN. Two recognised cards give ECer_MORETOKENS rather than one of
// them being picked.
INSTANTIATE_TEST_SUITE_P(Cards, DeviceFlagsWithoutOneCard,
                         ::testing::Values(CardProblem{"NoCard", {emptyReader()}, ECer_NOTOKEN},
                                           CardProblem{"TwoCards", {card(1), card(2)}, ECer_MORETOKENS}));

TEST_F(DeviceConfig, LibraryVersionIsMajorDotMinor)
{
    VendorConfig config = tftest::configWith({card()});
    // The module reports version 3.7, and the parameter reads back major and minor joined by a
    // dot.
    config.version = "3.7";
    VendorModule vendor(temp, config);
    const CardDevice device;
    DeviceLog log(device);
    const tftest::ParamResult got = device.get(ECdp_PKCS11LIBVERSION);
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.value, "3.7");
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("ECdp_PKCS11LIBVERSION OK"));
}

TEST_F(DeviceConfig, LibraryVersionFailureIsTheHresult)
{
    VendorConfig config = tftest::configWith({card()});
    // A library-wide failure rule: C_GetInfo answers DEVICE_ERROR, which is passed on as
    // ECer_DEVICEERROR.
    config.failures = {"C_GetInfo DEVICE_ERROR"};
    VendorModule vendor(temp, config);
    const CardDevice device;
    DeviceLog log(device);
    const tftest::ParamResult got = device.get(ECdp_PKCS11LIBVERSION);
    EXPECT_EQ(got.hr, ECer_DEVICEERROR);
    EXPECT_FALSE(got.set);
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarilo se ziskat libraryVersion"));
}

TEST_F(DeviceConfig, ParametersThatReadTheCardNeedTheLibrary)
{
    // With no library, every parameter read from the card answers ECer_NOLIBRARY and sets no
    // value, PINCHANGE's get included. The load failure is logged under CheckPKCS11Init.
    const CardDevice device(kMissingLibrary);
    DeviceLog log(device);
    for (const LONG param : {ECdp_PKCS11PINLASTTRY, ECdp_PKCS11PINPAD, ECdp_PKCS11NOLOGIN, ECdp_PKCS11TOKENFLAGS,
                             ECdp_PKCS11LIBVERSION, ECdp_PKCS11PINCHANGE}) {
        const tftest::ParamResult got = device.get(param);
        EXPECT_EQ(got.hr, ECer_NOLIBRARY) << param;
        EXPECT_FALSE(got.set) << param;
    }
    EXPECT_THAT(log.messagesIn("](CheckPKCS11Init)"), Contains("nepodarilo se nacist DLL knihovnu ovladace PKCS11"));
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarilo se inicilizovat knihovnu PKCS11"));
}

// ---------------------------------------------------------------- card state

struct StateCase {
    // One slot setup for get_State: failure rules for the whole library, plus per-slot rules
    // through withFailure.
    const char* name;
    std::vector<VendorSlot> slots;
    std::vector<std::string> failures;  // library-wide rules
    LONG state;
    HRESULT hr;
    const char* errorLine;  // get_State's own error line, if any
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class DeviceState : public ::testing::TestWithParam<StateCase> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DeviceState, ComesFromTheLibraryAlone)
{
    const StateCase& c = GetParam();
    VendorConfig config = tftest::configWith(c.slots);
    config.failures = c.failures;
    VendorModule vendor(temp, config);
    const CardDevice device;
    DeviceLog log(device);
    // hr starts as E_FAIL, so an expected S_OK proves get_State wrote it.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(device.state(&hr), c.state);
    EXPECT_EQ(hr, c.hr);
    const std::vector<std::string> messages = log.messagesIn("](get_State)");
    if (c.errorLine) {
        EXPECT_THAT(messages, Contains(c.errorLine));
    } else {
        EXPECT_THAT(messages, Contains("OK"));
    }
    // The state comes without opening a session.
    EXPECT_EQ(vendor.callCount("C_OpenSession"), 0u);
}

VendorSlot withFlags(std::vector<std::string> flags)
{
    VendorSlot slot = card();
    slot.flags = std::move(flags);
    return slot;
}

VendorSlot otherIssuer(unsigned long id)
{
    VendorSlot slot = card(id);
    // recognised=false models another issuer's card, which the state does not count.
    slot.recognised = false;
    return slot;
}

VendorSlot withFailure(std::string rule)
{
    VendorSlot slot = card();
    // A failure rule for this slot only, unlike the library-wide config.failures.
    slot.failures = {std::move(rule)};
    return slot;
}

// Another issuer's card alone gives ECds_NOCARD, and beside one own card gives ECds_READY.
// SESSION_EXISTS from C_GetTokenInfo is read as a card that needs no PIN. The two slot-list
// failures differ by the ":all" and ":present" rules and by the log line. A card pulled during the
// check comes back as ECer_TOKEN with the occupied-slots line.
INSTANTIATE_TEST_SUITE_P(
    Cards, DeviceState,
    ::testing::Values(
        StateCase{"NoReader", {}, {}, ECds_NOREADER, S_OK, nullptr},
        StateCase{"ReaderWithoutCard", {emptyReader()}, {}, ECds_NOCARD, S_OK, nullptr},
        StateCase{"OnlyAnotherIssuersCard", {otherIssuer(1)}, {}, ECds_NOCARD, S_OK, nullptr},
        StateCase{"OneCardNeedingLogin", {card()}, {}, ECds_READY, S_OK, nullptr},
        StateCase{"OwnCardBesideAnotherIssuers", {otherIssuer(1), card(2)}, {}, ECds_READY, S_OK, nullptr},
        StateCase{"TwoCards", {card(1), card(2)}, {}, ECds_MORECARDS, S_OK, nullptr},
        StateCase{"CardWithoutLogin", {withFlags({"TOKEN_INITIALIZED"})}, {}, ECds_NOPINREQUIRED, S_OK, nullptr},
        StateCase{"UserPinLocked", {withFlags({"LOGIN_REQUIRED", "USER_PIN_LOCKED"})}, {}, ECds_PINLOCKED, S_OK,
                  nullptr},
        StateCase{"SoPinLocked", {withFlags({"TOKEN_INITIALIZED", "SO_PIN_LOCKED"})}, {}, ECds_PINLOCKED, S_OK,
                  nullptr},
        StateCase{"SessionExists", {withFailure("C_GetTokenInfo SESSION_EXISTS")}, {}, ECds_NOPINREQUIRED, S_OK,
                  nullptr},
        StateCase{"SlotListFails", {card()}, {"C_GetSlotList:all DEVICE_ERROR"}, ECds_NOTREADY, ECer_DEVICEERROR,
                  "nepodarilo se ziskat celkovy pocet slotu"},
        StateCase{"CardListFails", {card()}, {"C_GetSlotList:present FUNCTION_FAILED"}, ECds_NOTREADY, ECer_TOKEN,
                  "nepodarilo se ziskat pocet obsazenych slotu"},
        StateCase{"CardPulledDuringTheCheck", {withFailure("C_GetTokenInfo TOKEN_NOT_PRESENT")}, {}, ECds_NOTREADY,
                  ECer_TOKEN, "nepodarilo se ziskat pocet obsazenych slotu"},
        StateCase{"FlagsUnreadable", {withFailure("C_GetTokenInfo DEVICE_ERROR after 1")}, {}, ECds_NOTREADY,
                  ECer_DEVICEERROR, "nepodarilo se precist infoFlag"}));

TEST_F(DeviceConfig, StateWithoutTheLibraryIsNotReady)
{
    const CardDevice device(kMissingLibrary);
    DeviceLog log(device);
    HRESULT hr = S_OK;
    // Even without the library get_State answers a state, ECds_NOTREADY, and puts ECer_NOLIBRARY
    // in hr.
    EXPECT_EQ(device.state(&hr), ECds_NOTREADY);
    EXPECT_EQ(hr, ECer_NOLIBRARY);
    EXPECT_THAT(log.messagesIn("](get_State)"), Contains("nepodarilo se inicilizovat knihovnu PKCS11"));
    EXPECT_THAT(log.messagesIn("](Init)"), Contains(::testing::StartsWith("Nepodarilo se nacist DLL knihovnu:")));
}

TEST_F(DeviceConfig, StateFollowsTheCard)
{
    VendorConfig config = tftest::configWith({card()});
    VendorModule vendor(temp, config);
    const CardDevice device;
    EXPECT_EQ(device.state(), ECds_READY);
    // update swaps the module's configuration in place. The device reads the card again on each
    // state call without reloading the library.
    config.slots[0].token = false;
    vendor.update(config);
    EXPECT_EQ(device.state(), ECds_NOCARD);
    config.slots[0].token = true;
    config.slots[0].flags.push_back("USER_PIN_LOCKED");
    vendor.update(config);
    EXPECT_EQ(device.state(), ECds_PINLOCKED);
    // The library was loaded and initialised once.
    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
}

// ---------------------------------------------------------------- PIN change

struct PinChangeCase {
    const char* name;
    const char* dialog;  // what the vendor dialog answers
    const char* value;
};

void PrintTo(const PinChangeCase& c, std::ostream* out) { *out << c.name; }

class DevicePinChange : public ::testing::TestWithParam<PinChangeCase> {
protected:
    tftest::TempFolder temp;
};

TEST_P(DevicePinChange, AnswersTheDialogsOutcomeAsText)
{
    VendorSlot slot = card();
    // The answer the module's PIN-change dialog gives.
    slot.pinChange = GetParam().dialog;
    VendorModule vendor(temp, tftest::configWith({slot}));
    // The PIN change does not load the library: a card call does first.
    const CardDevice device;
    ASSERT_EQ(device.state(), ECds_READY);
    const tftest::ParamResult got = device.get(ECdp_PKCS11PINCHANGE);
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.value, GetParam().value);
    // The vendor dialog: old and new PIN one NUL byte each, in a session
    // opened without a login.
    EXPECT_THAT(vendor.calls("C_SetPIN"), ElementsAre(HasSubstr("old=00 new=00")));
    EXPECT_EQ(vendor.callCount("C_OpenSession"), 1u);
    // No user-type login happens around the PIN change.
    for (const std::string& login : vendor.calls("C_Login"))
        EXPECT_EQ(login.find("user=0x1 "), std::string::npos) << login;
}

// Each dialog outcome becomes its own decimal value: 0 when the PIN was changed, and distinct
// numbers for a cancel and a pulled card.
INSTANTIATE_TEST_SUITE_P(Outcomes, DevicePinChange,
                         ::testing::Values(PinChangeCase{"Changed", "ok", "0"},
                                           PinChangeCase{"Cancelled", "FUNCTION_CANCELED", "-2147217361"},
                                           PinChangeCase{"CardPulled", "DEVICE_REMOVED", "-2147217360"}));

TEST_F(DeviceConfig, PinChangeWithoutACardIsTheHresult)
{
    VendorModule vendor(temp, tftest::configWith({emptyReader()}));
    const CardDevice device;
    ASSERT_EQ(device.state(), ECds_NOCARD);  // loads the library
    DeviceLog log(device);
    // Without a card no session can be made: ECer_NOTOKEN, no value, and C_SetPIN is never called.
    const tftest::ParamResult got = device.get(ECdp_PKCS11PINCHANGE);
    EXPECT_EQ(got.hr, ECer_NOTOKEN);
    EXPECT_FALSE(got.set);
    EXPECT_THAT(log.messagesIn("](get_Param)"), Contains("nepodarilo se vytvorit session"));
    EXPECT_EQ(vendor.callCount("C_SetPIN"), 0u);
}

// ---------------------------------------------------------------- parent window and library

// The vendor settings C_Login calls of the trace: "session user value".
std::vector<std::string> vendorSettings(const VendorModule& vendor)
{
    std::vector<std::string> settings;
    for (const std::string& call : vendor.calls("C_Login")) {
        // Keeps the C_Login lines with a vendor user type 0x8000000…, cut from "session=" on so
        // the assertions ignore what precedes it.
        if (call.find("user=0x8000000") != std::string::npos)
            settings.push_back(call.substr(call.find("session=")));
    }
    return settings;
}

TEST_F(DeviceConfig, ParentWindowSendsEveryVendorSettingWithoutASession)
{
    VendorModule vendor(temp, tftest::configWith({card()}));
    const CardDevice device;
    // With no session open, the parent-window put sends all four settings at once on session 0, in
    // this order: parent window, language, sign-policy byte, app style.
    ASSERT_EQ(device.put(ECdp_PKCS11PARENTHWND, std::string("1234")), S_OK);
    EXPECT_THAT(vendorSettings(vendor),
                ElementsAre("session=0 user=0x80000007 value=31323334 -> 0x0",   // "1234"
                            "session=0 user=0x80000001 value=637a -> 0x0",       // "cz"
                            "session=0 user=0x80000002 value=31 -> 0x0",         // '1'
                            "session=0 user=0x80000006 value=636f727661 -> 0x0"  // "corva"
                            ));
    // The value is stored as well as sent.
    EXPECT_EQ(device.get(ECdp_PKCS11PARENTHWND).value, "1234");
    // Other operations do not send the parent window.
    vendor.clearTrace();
    // The card has no objects, so the count is 0. Whatever settings counting sends, the parent
    // window is not among them.
    EXPECT_EQ(device.certificateCount(), 0);
    for (const std::string& setting : vendorSettings(vendor))
        EXPECT_EQ(setting.find("user=0x80000007"), std::string::npos) << setting;
}

TEST_F(DeviceConfig, ParentWindowGoesWithTheOpenSession)
{
    VendorModule vendor(temp, tftest::configWith({card()}));
    const CardDevice device;
    ASSERT_EQ(device.certificateCount(), 0);  // opens a session
    vendor.clearTrace();
    ASSERT_EQ(device.put(ECdp_PKCS11LANGUAGE, std::string("")), S_OK);
    ASSERT_EQ(device.put(ECdp_PKCS11APPSTYLE, std::string("")), S_OK);
    ASSERT_EQ(device.put(ECdp_PKCS11PARENTHWND, std::string("77")), S_OK);
    // Empty texts are not sent; the sign-policy byte always is.
    const std::vector<std::string> settings = vendorSettings(vendor);
    // The three puts together produce just these two calls.
    ASSERT_THAT(settings, ElementsAre(HasSubstr(" user=0x80000007 value=3737 -> 0x0"),
                                      HasSubstr(" user=0x80000002 value=31 -> 0x0")));
    // rfind at position 0 is a prefix test: no setting went to session 0, so all used the open
    // session.
    for (const std::string& setting : settings)
        EXPECT_NE(setting.rfind("session=0 ", 0), 0u) << setting;
}

TEST_F(DeviceConfig, ParentWindowRefusedByTheLibraryIsTheHresult)
{
    VendorConfig config = tftest::configWith({card()});
    // The rule makes only the parent-window vendor login fail; put_Param passes that error on as
    // ECer_DEVICEERROR.
    config.failures = {"C_Login:VENDOR_PARENTHWND DEVICE_ERROR"};
    VendorModule vendor(temp, config);
    const CardDevice device;
    DeviceLog log(device);
    EXPECT_EQ(device.put(ECdp_PKCS11PARENTHWND, std::string("1234")), ECer_DEVICEERROR);
    EXPECT_THAT(log.messagesIn("](put_Param)"), Contains("nepodarila se inicializace parametru CR+"));
}

TEST_F(DeviceConfig, ParentWindowNeedsTheLibrary)
{
    const CardDevice device(kMissingLibrary);
    EXPECT_EQ(device.put(ECdp_PKCS11PARENTHWND, std::string("1234")), ECer_NOLIBRARY);
    // A refused parent window is not stored, so the value stays the empty default.
    EXPECT_EQ(device.get(ECdp_PKCS11PARENTHWND).value, "");
}

TEST_F(DeviceConfig, AnotherLibraryClosesTheSessionAndIsLoadedByTheNextCall)
{
    VendorModule vendor(temp, tftest::configWith({card()}));
    const CardDevice device;
    ASSERT_EQ(device.certificateCount(), 0);  // library loaded, session open
    vendor.clearTrace();

    // Switching the library while a session is open logs out, closes the session and finalizes the
    // old library, in that order. The new library is not loaded until the next call.
    ASSERT_EQ(device.put(ECdp_PKCS11DLL, std::u16string(kMissingLibrary)), S_OK);
    const std::vector<std::string> trace = vendor.trace();
    std::vector<std::string> functions;
    for (const std::string& line : trace)
        functions.push_back(line.substr(0, line.find(' ')));
    EXPECT_THAT(functions, ElementsAre("C_Logout", "C_CloseSession", "C_Finalize"));

    HRESULT hr = S_OK;
    EXPECT_EQ(device.state(&hr), ECds_NOTREADY);
    EXPECT_EQ(hr, ECer_NOLIBRARY);

    // Switching back loads the module again on the next call. C_Initialize counts 1 because the
    // trace was cleared after the first load.
    ASSERT_EQ(device.put(ECdp_PKCS11DLL, VendorModule::libraryPath16()), S_OK);
    EXPECT_EQ(device.state(), ECds_READY);
    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
}

TEST_F(DeviceConfig, TwoDevicesShareOneLoadedLibrary)
{
    VendorModule vendor(temp, tftest::configWith({card()}));
    {
        const CardDevice first;
        const CardDevice second;
        EXPECT_EQ(first.state(), ECds_READY);
        EXPECT_EQ(second.state(), ECds_READY);
        EXPECT_EQ(first.certificateCount(), 0);
        EXPECT_EQ(second.certificateCount(), 0);
        // Both devices use one library load: a single C_Initialize.
        EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);
        EXPECT_EQ(vendor.callCount("C_OpenSession"), 2u);  // a session each
        EXPECT_EQ(vendor.callCount("C_Finalize"), 0u);
    }
    // Leaving the scope destroys both devices. Each closes its own session, and the library is
    // finalized once.
    EXPECT_EQ(vendor.callCount("C_CloseSession"), 2u);
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
}

}  // namespace
