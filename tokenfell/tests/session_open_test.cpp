// The token session's opening, login, vendor settings and closing, against
// the vendor stand-in module.
#include <gtest/gtest.h>

#include <functional>

#include "common/log_module.h"
#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"

// The session tests use tokenfell_core's classes directly, which log
// through this program's own logging module.
COMMON_LOG_MODULE("Tokenfell");

namespace {

using tftest::VendorConfig;
using tftest::VendorSlot;

// Session tests of opening, login, Init's vendor settings and closing.
class SessionOpenTest : public tftest::VendorSessionTest {};

// --- Opening -----------------------------------------------------------------

TEST_F(SessionOpenTest, NeedsAnInitialisedLibrary)
{
    // A null library and a library that was never initialised are both refused with
    // ECer_NOLIBRARY, as are Init and ChangePIN before any library is known.
    EXPECT_EQ(session.OpenSession(nullptr, kPin, true), ECer_NOLIBRARY);
    EXPECT_EQ(session.OpenSession(&library, kPin, true), ECer_NOLIBRARY);  // never initialised
    EXPECT_EQ(session.Init(nullptr, u"cz", 1, 1, {}, u"", u""), ECer_NOLIBRARY);
    EXPECT_EQ(session.ChangePIN(), ECer_NOLIBRARY);
}

// The first slot has a card of another issuer; the session opens on slot 2, the only recognised
// card.
TEST_F(SessionOpenTest, OpensOnTheOneRecognisedCardAndLogsIn)
{
    VendorSlot otherIssuer = userCard();
    otherIssuer.recognised = false;
    VendorSlot ours = userCard();
    ours.id = 2;
    start(config({otherIssuer, ours}));

    EXPECT_EQ(session.OpenSession(&library, kPin, true), 0);
    EXPECT_NE(session.sessionHandle(), 0u);
    // Exactly one C_OpenSession, on slot 2.
    EXPECT_TRUE(tftest::linesAre(vendor->calls("C_OpenSession"), {"C_OpenSession slot=2 flags=0x6 -> 0x0"}));
    // The trace shows the PIN bytes in hexadecimal: 31323334 for "1234".
    EXPECT_TRUE(tftest::linesContain(vendor->calls("C_Login"), {"user=0x1 value=31323334 -> 0x0"}));
    // The whole order of steps: slot count, issuer check, session, login with PIN, success.
    EXPECT_TRUE(
        tftest::linesAre(messagesOf("OpenSession"), {"begin", "pokus o zjisteni poctu slotu", "overuji vydavatele",
                                                     "otevreni session", "Login s heslem", "OpenSession OK", "end"}));
}

// Cards and readers that leave no card to open a session on.
struct NoCardCase {
    // One case where no session gets opened: the module configuration, the expected status, and
    // the log lines between "begin" and "end".
    const char* name;
    // A function, so each test run builds its configuration afresh.
    std::function<VendorConfig()> configuration;
    HRESULT status;
    std::vector<std::string> messages;  // between "begin" and "end"
};

void PrintTo(const NoCardCase& item, std::ostream* out) { *out << item.name; }

class SessionNoCardTest : public tftest::VendorSessionTest, public ::testing::WithParamInterface<NoCardCase> {};

// The expected log is "begin", then the case's lines, then "end", and nothing else.
TEST_P(SessionNoCardTest, OpensNoSession)
{
    start(GetParam().configuration());
    std::vector<std::string> expected{"begin"};
    expected.insert(expected.end(), GetParam().messages.begin(), GetParam().messages.end());
    expected.push_back("end");

    EXPECT_EQ(session.OpenSession(&library, kPin, true), GetParam().status);
    EXPECT_TRUE(tftest::linesAre(messagesOf("OpenSession"), expected));
    // Only a refusing C_OpenSession was asked at all.
    EXPECT_EQ(vendor->callCount("C_OpenSession"), GetParam().status == ECer_NOSESSION ? 1u : 0u);
    // Whatever the failure, no session is left open.
    EXPECT_FALSE(session.IsSessionOpen(false));
}

// A slot with or without a card, recognised by default, with id 1 by default.
VendorSlot withToken(bool token, bool recognised = true, unsigned long id = 1)
{
    VendorSlot slot;
    slot.id = id;
    slot.token = token;
    slot.recognised = recognised;
    return slot;
}

// A module configuration holding just the given slots.
VendorConfig slots(std::vector<VendorSlot> list)
{
    VendorConfig made;
    made.slots = std::move(list);
    return made;
}

// Adds failure rules for the whole module, apart from any failures of a single slot.
VendorConfig withFailures(std::vector<VendorSlot> list, std::vector<std::string> failures)
{
    VendorConfig made = slots(std::move(list));
    made.failures = std::move(failures);
    return made;
}

// No reader and an empty reader fail at the slot lists; a card of another issuer fails at the
// issuer check with ECer_NOTOKEN, two recognised cards with ECer_MORETOKENS; a GetTokenInfo error
// maps to ECer_TOKEN, a slot-list device error to ECer_DEVICEERROR, and a refused C_OpenSession to
// ECer_NOSESSION.
INSTANTIATE_TEST_SUITE_P(
    Cards, SessionNoCardTest,
    ::testing::Values(NoCardCase{"NoReader",
                                 [] { return slots({}); },
                                 ECer_NOTOKEN,
                                 {"pokus o zjisteni poctu slotu", "nepodarilo se ziskat seznam vsech slotu"}},
                      NoCardCase{"NoCard",
                                 [] { return slots({withToken(false)}); },
                                 ECer_NOTOKEN,
                                 {"pokus o zjisteni poctu slotu", "nepodarilo se ziskat seznam slotu s kartou"}},
                      NoCardCase{"OnlyAnotherIssuersCard",
                                 [] { return slots({withToken(true, false)}); },
                                 ECer_NOTOKEN,
                                 {"pokus o zjisteni poctu slotu", "overuji vydavatele"}},
                      NoCardCase{"TwoRecognisedCards",
                                 [] {
                                     // Two recognised cards on slots 1 and 2.
                                     return slots({withToken(true), withToken(true, true, 2)});
                                 },
                                 ECer_MORETOKENS,
                                 {"pokus o zjisteni poctu slotu", "overuji vydavatele"}},
                      // The session check answers "session exists" only through the
                      // binding's GetSlotList; here it is just another failure.
                      NoCardCase{"TokenInfoSessionExists",
                                 [] { return withFailures({withToken(true)}, {"C_GetTokenInfo SESSION_EXISTS"}); },
                                 ECer_TOKEN,
                                 {"pokus o zjisteni poctu slotu", "overuji vydavatele", "CKR error:182 (0xb6)",
                                  "DefaultError"}},
                      NoCardCase{"SlotListDeviceError",
                                 [] { return withFailures({withToken(true)}, {"C_GetSlotList:present DEVICE_ERROR"}); },
                                 ECer_DEVICEERROR,
                                 {"pokus o zjisteni poctu slotu", "CKR error:48 (0x30)",
                                  "nepodarilo se provest LOGIN - device error"}},
                      NoCardCase{"OpenSessionFails",
                                 [] { return withFailures({withToken(true)}, {"C_OpenSession GENERAL_ERROR"}); },
                                 ECer_NOSESSION,
                                 {"pokus o zjisteni poctu slotu", "overuji vydavatele", "otevreni session",
                                  "nepodarilo se otevrit session"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Login -------------------------------------------------------------------

struct LoginCase {
    // One login case: the PIN given to OpenSession, a change to the user's card, the expected
    // status, the C_Login trace fields, and lines expected in the OpenSession log.
    const char* name;
    std::u16string pin;
    // Null leaves the card unchanged.
    std::function<void(VendorSlot&)> card;  // changes to the user's card
    HRESULT status;
    // Matched as part of the C_Login trace line; empty means C_Login must not be called at all.
    std::string loginCall;  // the C_Login trace line's fields, "" for no call
    std::vector<std::string> errorLines;
};

void PrintTo(const LoginCase& item, std::ostream* out) { *out << item.name; }

class SessionLoginTest : public tftest::VendorSessionTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SessionLoginTest, LogsInByPin)
{
    VendorSlot card = userCard();
    if (GetParam().card) GetParam().card(card);
    start(config({card}));

    EXPECT_EQ(session.OpenSession(&library, GetParam().pin, true), GetParam().status);
    // With an empty loginCall the test asserts that no PIN was sent.
    if (GetParam().loginCall.empty()) {
        EXPECT_TRUE(vendor->calls("C_Login").empty());
    } else {
        EXPECT_TRUE(tftest::linesContain(vendor->calls("C_Login"), {GetParam().loginCall}));
    }
    EXPECT_TRUE(tftest::hasLines(messagesOf("OpenSession"), GetParam().errorLines));
    // A failed login leaves the session open, unauthenticated.
    EXPECT_TRUE(session.IsSessionOpen(false));
}

// A lone "*" logs in without a PIN value (value=-), while "**" and " *" are sent as the PINs 2a2a
// and 202a. "1" with z caron becomes the three UTF-8 bytes 31 c5 be. An empty PIN skips C_Login
// and still returns 0. An unpaired surrogate fails conversion before C_Login with
// ECer_TEXTCONVERSION.
INSTANTIATE_TEST_SUITE_P(
    Pins, SessionLoginTest,
    ::testing::Values(
        LoginCase{"Pin", u"1234", nullptr, 0, "user=0x1 value=31323334 -> 0x0", {"Login s heslem"}},
        LoginCase{"PinPad", u"*", nullptr, 0, "user=0x1 value=- -> 0x0", {"Login bez hesla"}},
        LoginCase{"TwoAsterisksAreAPin", u"**", nullptr, ECer_PININCORRECT, "value=2a2a -> 0xa0", {"Login s heslem"}},
        LoginCase{"BlankAsteriskIsAPin", u" *", nullptr, ECer_PININCORRECT, "value=202a -> 0xa0", {}},
        // "1" and z with caron: two characters, three UTF-8 bytes.
        LoginCase{"NonAsciiPinAsUtf8",
                  u"1\u017e",
                  [](VendorSlot& card) { card.pin = "1\xc5\xbe"; },
                  0,
                  "value=31c5be -> 0x0",
                  {}},
        LoginCase{"WrongPin",
                  u"9999",
                  nullptr,
                  ECer_PININCORRECT,
                  "-> 0xa0",
                  {"CKR error:160 (0xa0)", "nepodarilo se provest LOGIN - spatny PIN"}},
        LoginCase{"LockedPin",
                  u"1234",
                  [](VendorSlot& card) { card.flags.push_back("USER_PIN_LOCKED"); },
                  ECer_PINLOCKED,
                  "-> 0xa4",
                  {"CKR error:164 (0xa4)", "nepodarilo se provest LOGIN - PIN uzamcen"}},
        LoginCase{"PinPadCancelled",
                  u"*",
                  [](VendorSlot& card) { card.pinpad = "FUNCTION_CANCELED"; },
                  ECer_CANCELLED,
                  "value=- -> 0x50",
                  {"nepodarilo se dokoncit akci - uzivatel akci stornoval"}},
        LoginCase{"OtherLoginFailure",
                  u"1234",
                  [](VendorSlot& card) { card.failures = {"C_Login:USER GENERAL_ERROR"}; },
                  ECer_LOGIN,
                  "-> 0x5",
                  {"CKR error:5 (0x5)", "DefaultError"}},
        LoginCase{"EmptyPinNoLogin", u"", nullptr, 0, "", {}},
        // An unpaired surrogate is no text: refused, not sent altered.
        LoginCase{"PinNotUtf16",
                  std::u16string(u"1\xd800"),
                  nullptr,
                  ECer_TEXTCONVERSION,
                  "",
                  {"nepodarilo se prevest PIN na UTF8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With login false the PIN is ignored and no C_Login is sent.
TEST_F(SessionOpenTest, WithoutLoginSendsNoPin)
{
    start(config({userCard()}));
    EXPECT_EQ(session.OpenSession(&library, kPin, false), 0);
    EXPECT_TRUE(vendor->calls("C_Login").empty());
}

// Logging in again on the logged-in session returns ECer_ALREADYLOGGEDIN; no second session is
// opened and the handle is kept.
TEST_F(SessionOpenTest, ASecondLoginIsRefusedOnTheSameSession)
{
    startLoggedIn();
    const CK_SESSION_HANDLE opened = session.sessionHandle();

    EXPECT_EQ(session.OpenSession(&library, kPin, true), ECer_ALREADYLOGGEDIN);
    EXPECT_EQ(session.sessionHandle(), opened);
    EXPECT_EQ(vendor->callCount("C_OpenSession"), 1u);
    EXPECT_TRUE(tftest::hasLines(messagesOf("OpenSession"),
                                 {"CKR error:256 (0x100)", "nepodarilo se provest LOGIN - uzivatel je jiz prihlasen"}));
}

// --- Vendor settings ---------------------------------------------------------

TEST_F(SessionOpenTest, InitSendsTheSettingsInOrderWithHandle0BeforeASession)
{
    // With no session yet, each setting goes out as a C_Login on session 0 with its own user type.
    // The last argument goes first, then the language, then the sign policy switch as an ASCII
    // digit ("1" is 31), then the sixth argument.
    start(config({userCard()}));
    EXPECT_EQ(session.Init(&library, u"cz", CKM_VENDOR_SIGN_DEFAULT, 1, {}, u"corva", u"1234"), 0);

    EXPECT_TRUE(tftest::linesAre(
        vendor->calls("C_Login"),
        {"C_Login session=0 user=0x80000007 value=31323334 -> 0x0",
         "C_Login session=0 user=0x80000001 value=637a -> 0x0", "C_Login session=0 user=0x80000002 value=31 -> 0x0",
         "C_Login session=0 user=0x80000006 value=636f727661 -> 0x0"}));
    EXPECT_TRUE(tftest::linesAre(messagesOf("Init"),
                                 {"begin", "nastaveni parent hWnd", "nastaveni jazyka", "nastaveni sign politiky",
                                  "nastaveni stylu aplikace", "Init OK", "end"}));
}

// Init without a library uses the open session's handle; empty texts are not sent, so only the
// sign policy goes out, as "0" (30) for switch 0.
TEST_F(SessionOpenTest, InitUsesTheOpenSessionAndSkipsEmptyTexts)
{
    startLoggedIn();
    vendor->clearTrace();
    EXPECT_EQ(session.Init(nullptr, u"", CKM_VENDOR_SIGN_DEFAULT, 0, {}, u"", u""), 0);
    EXPECT_TRUE(tftest::linesAre(
        vendor->calls("C_Login"),
        {"C_Login session=" + std::to_string(session.sessionHandle()) + " user=0x80000002 value=30 -> 0x0"}));
}

// The switch given to Init, the policy data, and the byte expected in the C_Login.
struct SignPolicyCase {
    CK_ULONG signPolicySwitch;
    std::vector<BYTE> policy;
    const char* value;  // the byte sent, in hexadecimal
};

class SessionSignPolicyTest : public tftest::VendorSessionTest, public ::testing::WithParamInterface<SignPolicyCase> {};

// Whatever is sent, the session keeps the mechanism, the switch and the policy data exactly as
// given.
TEST_P(SessionSignPolicyTest, SendsTheLibrarysOwnPolicyOnlyWithoutPolicyData)
{
    start(config({userCard()}));
    EXPECT_EQ(
        session.Init(&library, u"", CKM_VENDOR_SIGN_SINGLE, GetParam().signPolicySwitch, GetParam().policy, u"", u""),
        0);
    EXPECT_TRUE(
        tftest::linesContain(vendor->calls("C_Login"), {std::string("user=0x80000002 value=") + GetParam().value}));
    EXPECT_EQ(session.hashMechanism(), CKM_VENDOR_SIGN_SINGLE);
    EXPECT_EQ(session.signPolicySwitch(), GetParam().signPolicySwitch);
    EXPECT_EQ(std::vector<BYTE>(session.signPolicyData().begin(), session.signPolicyData().end()), GetParam().policy);
}

// "1" goes out only for switch 1 with no policy data; every other case sends "0".
INSTANTIATE_TEST_SUITE_P(Switches, SessionSignPolicyTest,
                         ::testing::Values(SignPolicyCase{1, {}, "31"}, SignPolicyCase{1, {0x01, 0x02}, "30"},
                                           SignPolicyCase{0, {}, "30"}, SignPolicyCase{0, {0x01}, "30"}));

// A second Init with empty policy data empties the stored data rather than keeping the earlier
// bytes.
TEST_F(SessionOpenTest, InitReplacesThePolicyData)
{
    start(config({userCard()}));
    const std::vector<BYTE> policy{0x0A, 0x0B};
    ASSERT_EQ(session.Init(&library, u"", 0x40, 0, policy, u"", u""), 0);
    EXPECT_EQ(std::vector<BYTE>(session.signPolicyData().begin(), session.signPolicyData().end()), policy);
    ASSERT_EQ(session.Init(nullptr, u"", 0x40, 0, {}, u"", u""), 0);
    EXPECT_TRUE(session.signPolicyData().empty());
}

// One failing setting: the failure rule, the status Init returns, the expected log lines, and the
// number of C_Login calls.
struct SettingFailureCase {
    const char* name;
    std::string failure;  // library-wide failure rule
    HRESULT status;
    std::vector<std::string> messages;  // after the line of the failing setting
    // 1 to 4 in sending order: parent window, language, sign policy, application style.
    size_t settingsSent;                // C_Login calls, the failing one included
};

void PrintTo(const SettingFailureCase& item, std::ostream* out) { *out << item.name; }

class SessionSettingFailureTest : public tftest::VendorSessionTest,
                                  public ::testing::WithParamInterface<SettingFailureCase> {};

// Init stops at the first failing setting: no later setting is sent and "Init OK" is never logged.
TEST_P(SessionSettingFailureTest, EndsInitAtTheFirstFailure)
{
    VendorConfig configuration = config({userCard()});
    configuration.failures = {GetParam().failure};
    start(configuration);

    EXPECT_EQ(session.Init(&library, u"cz", CKM_VENDOR_SIGN_DEFAULT, 1, {}, u"corva", u"77"), GetParam().status);
    EXPECT_EQ(vendor->callCount("C_Login"), GetParam().settingsSent);
    EXPECT_TRUE(tftest::hasLines(messagesOf("Init"), GetParam().messages));
    EXPECT_FALSE(tftest::hasLines(messagesOf("Init"), {"Init OK"}));
}

// Most failures map to ECer_VENDORSETTING; DEVICE_ERROR keeps ECer_DEVICEERROR, and ARGUMENTS_BAD
// on the sign policy gives ECer_SIGNPOLICY.
INSTANTIATE_TEST_SUITE_P(
    Settings, SessionSettingFailureTest,
    ::testing::Values(
        SettingFailureCase{"ParentWindow",
                           "C_Login:VENDOR_PARENTHWND GENERAL_ERROR",
                           ECer_VENDORSETTING,
                           {"CKR error:5 (0x5)", "DefaultError"},
                           1},
        SettingFailureCase{"LanguageDeviceError",
                           "C_Login:VENDOR_LANGUAGE DEVICE_ERROR",
                           ECer_DEVICEERROR,
                           {"nepodarilo se provest LOGIN - device error"},
                           2},
        SettingFailureCase{"SignPolicyBadArguments",
                           "C_Login:VENDOR_SIGNPOLICY ARGUMENTS_BAD",
                           ECer_SIGNPOLICY,
                           {"nepodarilo se nastavit signPolicySwitch", "CKR error:7 (0x7)",
                            "nepodarilo se dokoncit akci - spatne argumenty"},
                           3},
        SettingFailureCase{"SignPolicyOther",
                           "C_Login:VENDOR_SIGNPOLICY GENERAL_ERROR",
                           ECer_VENDORSETTING,
                           {"nepodarilo se nastavit signPolicySwitch", "DefaultError"},
                           3},
        SettingFailureCase{
            "AppStyle", "C_Login:VENDOR_APPSTYLE USER_TYPE_INVALID", ECer_VENDORSETTING, {"DefaultError"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone low surrogate in the last argument is refused before any setting is sent.
TEST_F(SessionOpenTest, InitRefusesATextThatIsNoUtf16)
{
    start(config({userCard()}));
    EXPECT_EQ(session.Init(&library, u"cz", 1, 1, {}, u"", std::u16string(u"\xdc00")), ECer_TEXTCONVERSION);
    EXPECT_TRUE(vendor->calls("C_Login").empty());
    EXPECT_TRUE(tftest::linesAre(messagesOf("Init"), {"begin", "nepodarilo se prevest hWnd na UTF8", "end"}));
}

// --- Closing and the open test ----------------------------------------------

TEST_F(SessionOpenTest, CloseLogsOutClosesAndWritesNothing)
{
    // Close logs out and then closes, both on the session's handle, and writes nothing to the log.
    startLoggedIn();
    const std::string handle = std::to_string(session.sessionHandle());
    // Cleared so only what Close writes is checked.
    log.clear();

    EXPECT_EQ(session.Close(), 0);
    EXPECT_TRUE(tftest::linesAre(vendor->calls("C_Logout"), {"C_Logout session=" + handle + " -> 0x0"}));
    EXPECT_TRUE(tftest::linesAre(vendor->calls("C_CloseSession"), {"C_CloseSession session=" + handle + " -> 0x0"}));
    EXPECT_FALSE(session.IsSessionOpen(false));
    EXPECT_TRUE(messagesOf("Close").empty());
    // The library is forgotten too.
    EXPECT_EQ(session.Init(nullptr, u"", 1, 1, {}, u"", u""), ECer_NOLIBRARY);
}

// liveObjects counts existing session objects, the fixture's one included; destroying the second
// one closes its session once.
TEST_F(SessionOpenTest, DestructionClosesTheSession)
{
    start(config({userCard()}));
    {
        clsPKCS11Session second;
        ASSERT_EQ(second.OpenSession(&library, kPin, true), 0);
        EXPECT_EQ(clsPKCS11Session::liveObjects(), 2);
    }
    EXPECT_EQ(clsPKCS11Session::liveObjects(), 1);
    EXPECT_EQ(vendor->callCount("C_CloseSession"), 1u);
}

// With false the local state answers and the library is not asked; with true C_GetSessionInfo is
// called once.
TEST_F(SessionOpenTest, IsSessionOpenAsksTheLibraryOnlyWhenTold)
{
    start(config({userCard()}));
    EXPECT_FALSE(session.IsSessionOpen(false));
    EXPECT_FALSE(session.IsSessionOpen(true));

    ASSERT_EQ(session.OpenSession(&library, u"", false), 0);  // open, not logged in
    vendor->clearTrace();
    EXPECT_TRUE(session.IsSessionOpen(false));
    EXPECT_TRUE(vendor->calls("C_GetSessionInfo").empty());
    EXPECT_TRUE(session.IsSessionOpen(true));
    EXPECT_EQ(vendor->callCount("C_GetSessionInfo"), 1u);
}

// Once the card is gone, asking the library fails; the session is closed, so even the local state
// then reads closed, and C_CloseSession was called exactly once.
TEST_F(SessionOpenTest, APulledCardClosesTheSession)
{
    startLoggedIn();
    VendorConfig pulled = vendor->config();
    pulled.slots[0].token = false;
    vendor->update(pulled);

    EXPECT_FALSE(session.IsSessionOpen(true));
    EXPECT_TRUE(
        tftest::linesAre(messagesOf("IsSessionOpen"), {"begin", "nepodarilo se precist SessionInfoFlag", "end"}));
    EXPECT_FALSE(session.IsSessionOpen(false));
    EXPECT_EQ(vendor->callCount("C_CloseSession"), 1u);
}

}  // namespace
