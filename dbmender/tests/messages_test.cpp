// Both message tables, the login dialog's message box and the main module's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log_capture.h"
#include "messages.h"
#include "program_values.h"
#include "recording_ui.h"
#include "testsupport/environment.h"
#include "winplat/regkey.h"

namespace {

using namespace dbmender;
using dbmender_test::RecordingUserInterface;

// Program-wide values the lookups read, back to their start afterwards.
class MessagesTest : public ::testing::Test {
protected:
    // Each reset undoes a global that the lookups read: the logged-in user, the program language,
    // the command line and the filled patch table. The command line is cleared before the table is
    // reset, so the next test fills the table from an empty switch.
    void TearDown() override
    {
        gobjUser.reset();
        gintLanguage = 0;
        SetProgramCommandLine("");
        ResetPatchMessagesForTests();
    }
    // Sets only languageID, which is all the lookups read from a user, whether it is passed as an
    // argument or put in gobjUser.
    static clsUser userOf(std::int32_t language)
    {
        clsUser user;
        user.languageID = language;
        return user;
    }
};

// The tag is matched in any letter case. The scan does not go back over its own output: in
// "<b<br>r>" only the inner tag goes, and the "<b" + "r>" left behind is not replaced again. Empty
// input gives empty output.
TEST(ReplaceLineBreaks, AnyCase)
{
    EXPECT_EQ(ReplaceLineBreaks("a<br>b<BR>c<Br>d<bR>"), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(ReplaceLineBreaks("<b<br>r> <br <"), "<b\r\nr> <br <");
    EXPECT_EQ(ReplaceLineBreaks(""), "");
}

// The rules the cases trace: 1033 gives English; 0 and 1029 give Czech. With -1 and no user, the
// id comes back unchanged; with a user, -1 takes the user's language. An explicit 1029 beats an
// English user. Language 1031, an id without text in the asked language, and an empty id all come
// back as passed.
TEST_F(MessagesTest, LoginTableLanguageRules)
{
    LoginMessages messages;
    const clsUser english = userOf(1033);
    const struct {
        const char* id;
        std::int32_t language;
        // nullptr is a lookup with no logged-in user, which decides the -1 cases.
        const clsUser* user;
        const char* text;
    } cases[] = {
        {"9007", 1033, nullptr, "Invalid password"},
        {"9007", 0, nullptr, "Nesprávné heslo"},
        {"9007", 1029, nullptr, "Nesprávné heslo"},
        {"9007", -1, nullptr, "9007"},
        {"9007", -1, &english, "Invalid password"},
        {"9007", 1029, &english, "Nesprávné heslo"},
        {"9007", 1031, nullptr, "9007"},
        {"38822", 1033, nullptr, "38822"},
        {"9013", 0, nullptr, "9013"},
        {"TEXTAF", 1033, nullptr, "TEXTAF"},
        {"", 1033, nullptr, ""},
        {"25501", 1033, nullptr, "Failure to verify signature.\r\nReason: "},
        {"25501", 0, nullptr, "Nepodařilo se ověřit Podpis.\r\nDůvod: "},
        {"6101", 1033, nullptr,
         "The selected user has not been created in the local database or the local user’s password is invalid."},
        {"38827", 0, nullptr,
         "Nastala chyba při práci s certifikátem. Opakujte operaci. Podrobnější popis chyby naleznete v aplikačním "
         "logu aplikace. V případě neúspěchu kontaktujte telefonní centrum."},
        {"2622", 1033, nullptr, "Certificates|*.p12|All files|*.*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages.GetMessageFromID(c.id, c.language, c.user), c.text) << c.id << " " << c.language;
}

TEST_F(MessagesTest, WebAddressOfMessage9012IsASetting)
{
    testsupport::WinplatRootScope root;
    // Without the setting, the default address is put at the end of message 9012.
    EXPECT_EQ(LoginMessages().GetMessageFromID("9012", 1033, nullptr),
              "You may have not downloaded certificate from https://ib.corvanta.cz/");
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellaris\\corvanta", KEY_ALL_ACCESS, key),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setString("InternetBankingAddress", "https://banka.example/ib"), ERROR_SUCCESS);
    // The value written above replaces the default address in the Czech text as well.
    EXPECT_EQ(LoginMessages().GetMessageFromID("9012", 0, nullptr),
              "Pravděpodobně jste si ještě nevyzvedl certifikát z adresy https://banka.example/ib");
}

// A missing value and an empty one both fall back to the default address in both languages. Only
// the empty one writes the "neplatne" line, so an absent setting stays silent in the log.
TEST_F(MessagesTest, AnEmptyWebAddressTakesTheDefaultAsAMissingOneDoes)
{
    const struct {
        const char* name;
        const char* value;  // nullptr: no value
        const char* address;
        bool reported;
    } cases[] = {
        {"missing", nullptr, "https://ib.corvanta.cz/", false},
        {"empty", "", "https://ib.corvanta.cz/", true},
        {"set", "https://banka.example/ib", "https://banka.example/ib", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dbmender_test::LogCapture log;  // made in the test program's registry
        testsupport::WinplatRootScope root;
        if (c.value != nullptr) {
            winplat::RegKey key;
            ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellaris\\corvanta", KEY_ALL_ACCESS, key),
                      ERROR_SUCCESS);
            ASSERT_EQ(key.setString("InternetBankingAddress", c.value), ERROR_SUCCESS);
        }
        LoginMessages messages;
        EXPECT_EQ(messages.GetMessageFromID("9012", 0, nullptr),
                  std::string("Pravděpodobně jste si ještě nevyzvedl certifikát z adresy ") + c.address);
        EXPECT_EQ(messages.GetMessageFromID("9012", 1033, nullptr),
                  std::string("You may have not downloaded certificate from ") + c.address);
        // Compares the presence of the line with the case's flag, so the test fails both when the
        // line is missing and when it is unexpected.
        EXPECT_EQ(log.all().find("InternetBankingAddress je neplatne") != std::string::npos, c.reported) << log.all();
    }
}

TEST_F(MessagesTest, PatchTableLanguageRules)
{
    // The string id "13" and the number 13 reach the same table. Language 0 gives the Czech text,
    // as 1029 does.
    EXPECT_EQ(GetMessageFromID(13, 1029), "Probíhá aktualizace corvanty.\r\nStav procesu je : #1%.");
    EXPECT_EQ(GetMessageFromID(13, 0), GetMessageFromID(13, 1029));
    EXPECT_EQ(GetMessageFromID("13", 1033), "Applying application patch ... #1%.");
    EXPECT_EQ(GetMessageFromID(12, 1033), "Application patch cannot be applyed  - application error ! ! !");
    // -1 is the program's language: Czech before the login.
    EXPECT_EQ(GetMessageFromID(4, -1), "Aplikace Dbmender.exe je již spuštěna.");
    // With no user, -1 follows gintLanguage, here set to English.
    gintLanguage = 1033;
    EXPECT_EQ(GetMessageFromID(4, -1), "Application Dbmender.exe is already running.");
    // After the login the user's language holds, whatever is passed.
    gobjUser = std::make_shared<clsUser>(userOf(1033));
    EXPECT_EQ(GetMessageFromID(3, 1029), "Warning");
    gobjUser->languageID = 1029;
    EXPECT_EQ(GetMessageFromID(3, 1033), "Upozornění");
    // An id with no entry gives back its digits.
    EXPECT_EQ(GetMessageFromID(18, 1029), "18");
}

TEST_F(MessagesTest, SuccessMessageCarriesTheTextafSwitch)
{
    // The table fills on first use, with an empty switch here.
    EXPECT_EQ(GetMessageFromID(6, 1033), "Application patch was finished.");
    EXPECT_EQ(GetMessageFromID(6, 1029), "Dbmender Corvanta byl úspěšně proveden ");
    // The lookups above already filled the table. Without this reset it would keep the switch's
    // earlier value, and the lines below would see no appended text.
    ResetPatchMessagesForTests();
    SetProgramCommandLine(R"(/Run=upgrade /TEXTAF="  Verze 1.7 nainstalovana. ")");
    // The switch's text is appended with its quotes and outer spaces removed. The Czech text
    // already ends in a space, and the English one does not.
    EXPECT_EQ(GetMessageFromID(6, 1033), "Application patch was finished.Verze 1.7 nainstalovana.");
    EXPECT_EQ(GetMessageFromID(6, 1029), "Dbmender Corvanta byl úspěšně proveden Verze 1.7 nainstalovana.");
    // The switch is read when the table is filled, not at every lookup.
    SetProgramCommandLine("");
    EXPECT_EQ(GetMessageFromID(6, 1033), "Application patch was finished.Verze 1.7 nainstalovana.");
}

TEST_F(MessagesTest, QxMessageShowsIdsAndTextsThroughTheInterface)
{
    dbmender_test::LogCapture log;
    RecordingUserInterface ui;
    LoginMessages messages;
    const clsUser english = userOf(1033);

    std::int32_t language = -1;
    // The first box answers Cancel. The second call, with no answer queued, returns vbYes here.
    ui.answerNext(vbCancel);
    EXPECT_EQ(messages.qxMessage(9007, 0, 0, "", 5000, 500, language, &english), vbCancel);
    // language is in and out: -1 with an English user comes back as 1033.
    EXPECT_EQ(language, 1033);
    language = -1;
    EXPECT_EQ(messages.qxMessage(std::string(" 38825 "), vbYesNo, vbQuestion, "Titulek", 5000, 500, language, nullptr),
              vbYes);
    // With no user, -1 stays -1. The string id " 38825 " is trimmed, finds no text, and is shown
    // as its digits.
    EXPECT_EQ(language, -1);
    language = 0;
    // Text that is not a number is shown as given, with its line-break tags replaced; "12abc"
    // counts as text. The number 38825 with language 0 finds its Czech text.
    messages.qxMessage(std::string("Ahoj<BR>svete"), 0, vbCritical, "", 5000, 500, language, nullptr);
    messages.qxMessage(std::string("12abc"), 0, 0, "", 5000, 500, language, nullptr);
    messages.qxMessage(38825, 0, 0, "", 5000, 500, language, nullptr);

    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text, "Invalid password");
    EXPECT_EQ(boxes[0].title, "Corvanta");
    EXPECT_EQ(boxes[0].number, 0);
    EXPECT_EQ(boxes[1].text, "38825");
    EXPECT_EQ(boxes[1].title, "Titulek");
    EXPECT_EQ(boxes[1].number, vbYesNo + vbQuestion);
    EXPECT_EQ(boxes[2].text, "Ahoj\r\nsvete");
    EXPECT_EQ(boxes[2].number, vbCritical);
    EXPECT_EQ(boxes[3].text, "12abc");
    EXPECT_EQ(boxes[4].text, "Zbývá Vám poslední pokus o zadání správného PIN, chcete pokračovat?");

    // The log keeps the language as passed (-1) on the qxMessage line, and the resolved 1033 on
    // the GetMessageFromID line that follows it.
    const auto lines = log.texts();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Dbmender[frmLogin](qxMessage)\t9007, 0, 0, \"\", 5000, 500, -1");
    EXPECT_EQ(lines[2], "Dbmender[frmLogin](GetMessageFromID)\t\"9007\", 1033");
}

// An id too large for 32 bits is not looked up. The box shows a fallback text ending with the id,
// and the log line carries error 6, "Overflow".
TEST_F(MessagesTest, QxMessageWithAnIdBeyondThirtyTwoBits)
{
    dbmender_test::LogCapture log;
    RecordingUserInterface ui;
    std::int32_t language = 1033;
    LoginMessages().qxMessage(std::string("99999999999"), 0, 0, "", 5000, 500, language, nullptr);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, "Nepodařilo se načíst text s hláškou:99999999999");
    EXPECT_NE(log.all().find("Dbmender[frmLogin](qxMessage)\tNepodarilo se nacist hlasku.\t6\tDbmender\tOverflow"),
              std::string::npos)
        << log.all();
}

TEST_F(MessagesTest, ShowMessageAndLangText)
{
    RecordingUserInterface ui;
    // The recording interface returns 0 here, and the title is the program's name.
    EXPECT_EQ(ShowMessage("Text", vbOKCancel + vbInformation), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].title, "Dbmender");
    EXPECT_EQ(ui.messageBoxes()[0].number, vbOKCancel + vbInformation);
    // LangText takes the second text unless gintLanguage is 1029. Language 0 thus gives English
    // here, while the message tables give Czech for 0.
    EXPECT_EQ(LangText("cz", "en"), "en");
    gintLanguage = 1029;
    EXPECT_EQ(LangText("cz", "en"), "cz");
}

}  // namespace
