// clsPKCS11 asking the library about slots, tokens and itself: the slot
// count with the issuer check, the token flags of the one recognised card,
// the library version and whether the card signs without a login. Each
// table row is a set of readers and cards in the stand-in vendor module.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "clsPKCS11.h"
#include "common/status_codes.h"
#include "support/log_capture.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// A present, recognised card in slot `id`. `failures` scripts calls in that slot to fail, written
// as "<function> <CKR name>".
tftest::VendorSlot card(unsigned long id, std::vector<std::string> failures = {})
{
    tftest::VendorSlot slot;
    slot.id = id;
    slot.failures = std::move(failures);
    return slot;
}

// A present card that the issuer check in GetSlotList does not count.
tftest::VendorSlot otherIssuer(unsigned long id)
{
    tftest::VendorSlot slot = card(id);
    slot.recognised = false;
    return slot;
}

// A reader slot with no card inserted.
tftest::VendorSlot emptyReader(unsigned long id)
{
    tftest::VendorSlot slot = card(id);
    slot.token = false;
    return slot;
}

tftest::VendorSlot cardWithFlags(unsigned long id, std::vector<std::string> flags)
{
    tftest::VendorSlot slot = card(id);
    slot.flags = std::move(flags);
    return slot;
}

// `failures` here apply to the whole module, not to one slot.
tftest::VendorConfig readers(std::vector<tftest::VendorSlot> slots, std::vector<std::string> failures = {})
{
    tftest::VendorConfig config;
    config.slots = std::move(slots);
    config.failures = std::move(failures);
    return config;
}

class SlotsTest : public ::testing::Test {
protected:
    // The fixture starts with one recognised card; each test or case reloads with its own
    // configuration.
    SlotsTest() : vendor(temp, readers({card(1)})) {}

    // Loads the stand-in with `config`.
    void load(const tftest::VendorConfig& config)
    {
        // The new configuration is applied before Init, so initialisation already sees it.
        vendor.update(config);
        const winplat::BStr name(tftest::VendorModule::libraryPath16());
        ASSERT_EQ(library.Init(name.get()), 0);
        // Clearing the log and trace after Init leaves only what the call under test writes.
        log.clear();
        vendor.clearTrace();
    }

    // The messages written in `operation`'s own scope, in order.
    std::vector<std::string> messagesOf(const std::string& operation) const
    {
        const std::string scope = "[clsPKCS11:" + std::to_string(library.instance()) + "](" + operation + ")\t";
        std::vector<std::string> messages;
        for (const std::string& line : log.lines()) {
            // Keeps only lines written directly in the operation's scope. A line with another tab
            // after the prefix belongs to a nested call and is dropped.
            if (line.compare(0, scope.size(), scope) == 0 && line.find('\t', scope.size()) == std::string::npos)
                messages.push_back(line.substr(scope.size()));
        }
        return messages;
    }

    tftest::TempFolder temp;
    tftest::VendorModule vendor;
    tftest::LogCapture log;
    clsPKCS11 library;
};

struct SlotListCase {
    const char* name;
    tftest::VendorConfig config;
    // `count` is the value expected after the call, `status` its return, `messages` the direct log
    // lines, and `tokenInfoCalls` the slots C_GetTokenInfo is asked about.
    CK_ULONG count;
    HRESULT status;
    std::vector<std::string> messages;
    std::vector<std::string> tokenInfoCalls;  // the slots asked, in order
};

const std::vector<SlotListCase>& slotListCases()
{
    // A present card logs the issuer check, and C_GetTokenInfo is asked about each present slot in
    // order. SESSION_EXISTS stops the check at once with count 999 and success. TOKEN_NOT_PRESENT
    // gives count 0 and ECer_TOKEN. Other errors keep the cards counted so far. A failing
    // C_GetSlotList leaves count at 100.
    static const std::vector<SlotListCase> cases = {
        {"one recognised card", readers({card(1)}), 1, 0, {"begin", "overuji vydavatele", "end"}, {"slot=1"}},
        {"another issuer's card is skipped", readers({otherIssuer(1), card(2)}), 1, 0,
         {"begin", "overuji vydavatele", "end"}, {"slot=1", "slot=2"}},
        {"only another issuer's card", readers({otherIssuer(3)}), 0, 0, {"begin", "overuji vydavatele", "end"},
         {"slot=3"}},
        {"two recognised cards", readers({card(1), card(2)}), 2, 0, {"begin", "overuji vydavatele", "end"},
         {"slot=1", "slot=2"}},
        {"no reader holds a card", readers({emptyReader(1), emptyReader(2)}), 0, 0, {"begin", "end"}, {}},
        {"a session exists: 999, the rest unchecked", readers({card(1, {"C_GetTokenInfo SESSION_EXISTS"}), card(2)}),
         999, 0, {"begin", "overuji vydavatele", "end"}, {"slot=1"}},
        {"the card went during the check", readers({card(1), card(2, {"C_GetTokenInfo TOKEN_NOT_PRESENT"})}), 0,
         ECer_TOKEN, {"begin", "overuji vydavatele", "CKR error:224 (0xe0)", "DefaultError", "end"},
         {"slot=1", "slot=2"}},
        {"another failure keeps the cards counted so far",
         readers({card(1), card(2, {"C_GetTokenInfo DEVICE_ERROR"}), card(3)}), 1, ECer_DEVICEERROR,
         {"begin", "overuji vydavatele", "CKR error:48 (0x30)", "nepodarilo se provest LOGIN - device error", "end"},
         {"slot=1", "slot=2"}},
        {"the slot list fails", readers({card(1)}, {"C_GetSlotList:present DEVICE_ERROR"}), 100, ECer_DEVICEERROR,
         {"begin", "CKR error:48 (0x30)", "nepodarilo se provest LOGIN - device error", "end"}, {}},
    };
    return cases;
}

TEST_F(SlotsTest, GetSlotListCountsTheCardsTheLibraryRecognises)
{
    for (const SlotListCase& test : slotListCases()) {
        SCOPED_TRACE(test.name);
        // Close drops the previous case's library so that load's Init starts clean.
        library.Close();
        load(test.config);
        // 12345 shows whether the call wrote `count` at all, since every case expects some other
        // value.
        CK_ULONG count = 12345;
        // CK_TRUE asks only for slots holding a token, and each of those is checked for the
        // issuer.
        EXPECT_EQ(library.GetSlotList(CK_TRUE, &count), test.status);
        EXPECT_EQ(count, test.count);
        EXPECT_THAT(messagesOf("GetSlotList"), ElementsAreArray(test.messages));
        std::vector<std::string> asked;
        for (const std::string& call : vendor.calls("C_GetTokenInfo"))
            asked.push_back(call.substr(std::string("C_GetTokenInfo ").size(), call.find(' ', 15) - 15));
        EXPECT_THAT(asked, ElementsAreArray(test.tokenInfoCalls));
    }
}

TEST_F(SlotsTest, GetSlotListWithoutTokensCountsEveryReaderUnchecked)
{
    load(readers({card(1), emptyReader(2), otherIssuer(3)}));
    CK_ULONG count = 0;
    EXPECT_EQ(library.GetSlotList(CK_FALSE, &count), 0);
    // CK_FALSE counts all three readers, including the empty one and the other issuer's card, and
    // asks for no token info.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(vendor.callCount("C_GetTokenInfo"), 0u);
    EXPECT_THAT(messagesOf("GetSlotList"), ElementsAre("begin", "end"));
}

TEST_F(SlotsTest, MoreThanAHundredSlotsDoNotFitTheList)
{
    std::vector<tftest::VendorSlot> many;
    // 101 slots, one more than the list holds.
    for (unsigned long id = 1; id <= 101; ++id)
        many.push_back(card(id));
    load(readers(many));
    CK_ULONG count = 0;
    // The module answers CKR_BUFFER_TOO_SMALL, code 336 (0x150), which GetSlotList returns as
    // ECer_TOKEN.
    EXPECT_EQ(library.GetSlotList(CK_FALSE, &count), ECer_TOKEN);
    EXPECT_THAT(messagesOf("GetSlotList"), Contains("CKR error:336 (0x150)"));
    CK_ULONG flags = 0;
    // GetTokenInfoFlag lists the slots the same way, so it fails the same way.
    EXPECT_EQ(library.GetTokenInfoFlag(&flags), ECer_TOKEN);

    // Exactly a hundred fit.
    many.pop_back();
    library.Close();
    load(readers(many));
    EXPECT_EQ(library.GetSlotList(CK_TRUE, &count), 0);
    // With exactly 100 slots all are counted, which makes 100 the list's capacity.
    EXPECT_EQ(count, 100u);
}

TEST_F(SlotsTest, APulledCardIsNoLongerCounted)
{
    load(readers({card(1)}));
    CK_ULONG count = 0;
    EXPECT_EQ(library.GetSlotList(CK_TRUE, &count), 0);
    EXPECT_EQ(count, 1u);
    // update changes the module that is already loaded, so the next call sees the card gone
    // without a reload.
    vendor.update(readers({emptyReader(1)}));
    EXPECT_EQ(library.GetSlotList(CK_TRUE, &count), 0);
    EXPECT_EQ(count, 0u);
    CK_ULONG flags = 0;
    // With no recognised card present, GetTokenInfoFlag returns ECer_NOTOKEN.
    EXPECT_EQ(library.GetTokenInfoFlag(&flags), ECer_NOTOKEN);
}

struct TokenFlagCase {
    const char* name;
    tftest::VendorConfig config;
    HRESULT status;
    CK_ULONG flags;
    std::vector<std::string> errorLines;
};

const std::vector<TokenFlagCase>& tokenFlagCases()
{
    // GetTokenInfoFlag returns the flags of the single recognised present card. Two recognised
    // cards give ECer_MORETOKENS and none gives ECer_NOTOKEN; both leave flags at 0 and write no
    // error line.
    static const std::vector<TokenFlagCase> cases = {
        {"one card", readers({cardWithFlags(1, {"LOGIN_REQUIRED", "TOKEN_INITIALIZED", "USER_PIN_FINAL_TRY"})}), 0,
         CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_FINAL_TRY, {}},
        {"the recognised card behind another issuer's",
         readers({otherIssuer(1), cardWithFlags(2, {"PROTECTED_AUTHENTICATION_PATH", "USER_PIN_LOCKED"})}), 0,
         CKF_PROTECTED_AUTHENTICATION_PATH | CKF_USER_PIN_LOCKED, {}},
        {"two recognised cards", readers({card(1), card(2)}), ECer_MORETOKENS, 0, {}},
        {"no card", readers({emptyReader(1)}), ECer_NOTOKEN, 0, {}},
        {"no reader", readers({}), ECer_NOTOKEN, 0, {}},
        // With no recognised card the first listed slot is asked again.
        {"only another issuer's card", readers({otherIssuer(1)}), ECer_TOKEN, 0,
         {"CKR error:225 (0xe1)", "DefaultError"}},
        {"a session exists", readers({card(1, {"C_GetTokenInfo SESSION_EXISTS"})}), ECer_TOKEN, 0,
         {"CKR error:182 (0xb6)", "DefaultError"}},
        {"the flags cannot be read", readers({card(1, {"C_GetTokenInfo DEVICE_ERROR after 1"})}), ECer_DEVICEERROR,
         0, {"CKR error:48 (0x30)", "nepodarilo se provest LOGIN - device error"}},
        {"the slot list fails", readers({card(1)}, {"C_GetSlotList PIN_LOCKED"}), ECer_PINLOCKED, 0,
         {"CKR error:164 (0xa4)", "nepodarilo se provest LOGIN - PIN uzamcen"}},
    };
    return cases;
}

TEST_F(SlotsTest, GetTokenInfoFlagReadsTheOneRecognisedCard)
{
    for (const TokenFlagCase& test : tokenFlagCases()) {
        SCOPED_TRACE(test.name);
        library.Close();
        load(test.config);
        CK_ULONG flags = 0;
        // Flags stay 0 on every failure. In the "the flags cannot be read" case the failure is
        // scripted "after 1", so the C_GetTokenInfo that fails is not the first one.
        EXPECT_EQ(library.GetTokenInfoFlag(&flags), test.status);
        EXPECT_EQ(flags, test.flags);
        std::vector<std::string> errors;
        for (const std::string& message : messagesOf("GetTokenInfoFlag")) {
            // Dropping the frame lines and the issuer-check line leaves only the error lines,
            // which each case lists in order.
            if (message != "begin" && message != "end" && message != "overuji vydavatele")
                errors.push_back(message);
        }
        EXPECT_THAT(errors, ElementsAreArray(test.errorLines));
    }
}

TEST_F(SlotsTest, IsSignReadyWhenTheCardNeedsNoLogin)
{
    const struct {
        const char* name;
        tftest::VendorConfig config;
        bool ready;
        bool errorLine;
    } cases[] = {
        {"no login needed", readers({cardWithFlags(1, {"TOKEN_INITIALIZED"})}), true, false},
        {"login required", readers({cardWithFlags(1, {"TOKEN_INITIALIZED", "LOGIN_REQUIRED"})}), false, false},
        {"no card", readers({emptyReader(1)}), false, true},
        {"two cards", readers({cardWithFlags(1, {}), cardWithFlags(2, {})}), false, true},
    };
    // IsSignReady is true only when GetTokenInfoFlag succeeds and LOGIN_REQUIRED is clear. When
    // the flag read fails, it also logs one error line.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        library.Close();
        load(test.config);
        EXPECT_EQ(library.IsSignReady(), test.ready);
        // Matches turns the matcher into a predicate, so its result can be compared with the
        // expected bool.
        EXPECT_EQ(testing::Matches(Contains("nepodarilo se precist infoFlag"))(messagesOf("IsSignReady")),
                  test.errorLine);
    }
}

TEST_F(SlotsTest, GetLibVersionReadsTheLibraryInfo)
{
    tftest::VendorConfig config = readers({card(1)});
    // "3.7" gives major 3 and minor 7 in the library version.
    config.version = "3.7";
    load(config);
    CK_VERSION version{};
    EXPECT_EQ(library.GetLibVersion(&version), 0);
    EXPECT_EQ(version.major, 3);
    EXPECT_EQ(version.minor, 7);
    EXPECT_THAT(messagesOf("GetLibVersion"), ElementsAre("begin", "end"));

    config.failures = {"C_GetInfo GENERAL_ERROR"};
    // update takes effect on the library already loaded, with no reload.
    vendor.update(config);
    // C_GetInfo's CKR_GENERAL_ERROR maps to ECer_NOLIBRARY and CKR_DEVICE_ERROR maps to
    // ECer_DEVICEERROR.
    EXPECT_EQ(library.GetLibVersion(&version), ECer_NOLIBRARY);
    config.failures = {"C_GetInfo DEVICE_ERROR"};
    vendor.update(config);
    EXPECT_EQ(library.GetLibVersion(&version), ECer_DEVICEERROR);
}

TEST_F(SlotsTest, NothingIsAskedBeforeTheLibraryIsLoaded)
{
    // This object is never Init'ed, so every call finds no function list.
    clsPKCS11 unloaded;
    CK_ULONG count = 0;
    EXPECT_EQ(unloaded.GetSlotList(CK_TRUE, &count), ECer_NOLIBRARY);
    // GetSlotList still writes 100 into `count` before returning ECer_NOLIBRARY, as it does after
    // a failed C_GetSlotList.
    EXPECT_EQ(count, 100u);
    CK_ULONG flags = 0;
    EXPECT_EQ(unloaded.GetTokenInfoFlag(&flags), ECer_NOLIBRARY);
    CK_VERSION version{};
    EXPECT_EQ(unloaded.GetLibVersion(&version), ECer_NOLIBRARY);
    // IsSignReady returns false here without writing its error line.
    EXPECT_FALSE(unloaded.IsSignReady());
    // No error lines: only the frames.
    for (const std::string& message : log.messages())
        EXPECT_TRUE(message == "begin" || message == "end") << message;
}

}  // namespace
