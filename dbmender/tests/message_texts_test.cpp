// Every text of both message tables, in both languages, as the program's
// users are to read them. The texts are written out here once more on
// purpose: a text changed by mistake in the program shows up as a
// difference. Texts that end in a value (the web address of 9012, the
// "TEXTAF" switch of 6) are checked with their default: the address's
// default and no switch.
#include <gtest/gtest.h>

#include <string>

#include "messages.h"
#include "program_settings.h"
#include "program_values.h"
#include "testsupport/environment.h"

namespace {

// One expected row: the id and its text in each language, with the login table's "<BR>" markers
// still raw.
struct MessageText {
    int id;
    const char* czech;
    const char* english;
};

// A "<br>" in a text is shown as a line break.
std::string shown(std::string text)
{
    // The search is case-sensitive and matches "<BR>" only. It resumes at the replaced position,
    // and "\r\n" holds no "<BR>", so the loop ends. Example: "Důvod<BR>X" becomes "Důvod\r\nX".
    for (std::size_t at = text.find("<BR>"); at != std::string::npos; at = text.find("<BR>", at))
        text.replace(at, 4, "\r\n");
    // The text is returned with every "<BR>" replaced by "\r\n", ready to compare with what
    // GetMessageFromID returns.
    return text;
}

TEST(MessageTexts, LoginTableInBothLanguages)
{
    // The root scope stays in force until the test ends, so every lookup below, 9012 included,
    // runs against the same settings root.
    testsupport::WinplatRootScope root;  // no InternetBankingAddress: the default
    // The ids are listed in ascending order, and each has both a Czech and an English text. Row
    // 25501 carries a "<BR>" marker that shown turns into "\r\n" before the comparison.
    const MessageText texts[] = {
        {1, "Probíhá hledání čtecího zařízení ...", "Probing for a card reader ..."},
        {2, "Stiskněte tlačítko POKRAČOVAT a zadejte PIN na čtecím zařízení.",
         "Press the CONTINUE button and enter PIN on PINPad."},
        {1666, "Jméno", "Name"},
        {2612, "Není vyplněna cesta k certifikátu", "No path to certificate was entered"},
        {2620, "Cesta k certifikátu", "Path to certificate"},
        {2622, "Certifikáty|*.p12|Všechny soubory|*.*", "Certificates|*.p12|All files|*.*"},
        {2700, "Uživatel je blokován", "User is blocked"},
        {4100, "Pokračovat", "Continue"},
        {6101, "Zvolený uživatel není založen v lokální databázi nebo špatné heslo lokálního uživatele.",
         "The selected user has not been created in the local database or the local user’s password is invalid."},
        {9001, "Nastala neznámá chyba.", "Unknown error has occurred."},
        {9002, "Chyba pro získání Crypto provider.", "Error getting Crypto provider."},
        {9005, "Soubor neexistuje", "File does not exist"},
        {9006, "Nelze otevřít certifikát", "Failure to open certificate"},
        {9007, "Nesprávné heslo", "Invalid password"},
        {9008, "Úložiště neobsahuje certifikát", "Storage does not contain certificate"},
        {9009, "Úložiště neobsahuje privátní klíč", "Storage does not contain private key"},
        {9010, "Úložiště neobsahuje veřejný klíč", "Storage does not contain public key"},
        {9012, "Pravděpodobně jste si ještě nevyzvedl certifikát z adresy ",
         "You may have not downloaded certificate from "},
        {9016, "Chyba při verifikaci podpisu", "Error during verifying signature"},
        {9017, "Neúspěšná verifikace", "Verification failed"},
        {16023, "Název", "Name"},
        {16079, "Příkazy", "Orders"},
        {16160, "Konec", "Exit"},
        {20273, "Globální uživatel", "Global user"},
        {20274, "Lokální uživatel", "Local user"},
        {20276, "Heslo", "Password"},
        {20432, "OK", "OK"},
        {20471, "Pole s heslem nesmí být prázdné.", "Field with password must not be empty."},
        {20505, "Procházet", "Browse"},
        {20593, "Storno", "Cancel"},
        {25500, "Nepodařilo se přihlásit. Důvod: ", "Failure to log in. Reason: "},
        {25501, "Nepodařilo se ověřit Podpis.<BR>Důvod: ", "Failure to verify signature.<BR>Reason: "},
        {25510, "Kal.", "Cal."},
        {28054, "Zadané datum splatnosti je mimo povolený rozsah (maximálně 364 dní dopředu)!",
         "Entered value date is out of allowed range (up to 364 days advance)!"},
        {28121, "Neplatný formát datumu - zadejte datum ve správném formátu, např. ",
         "Invalid date format - enter date in correct format such as "},
        {28141, "Nejste založen jako uživatel ve vlastní aplikaci!",
         "You have not been created as a user in your own application!"},
        {28339, "Certifikát", "Certificate"},
        {28371, "Soubor", "File"},
        {38388, "Nepodařilo se otevřít bezpečné úložiště", "Failure to open safe storage"},
        {38687, "Corvanta", "Corvanta"},
        {38821, "PIN:", "PIN:"},
        {38823, "Vložte čipovou kartu do čtecího zařízení.", "Insert chip card in the reader."},
        {38824, "Zadaný PIN je neplatný, opakujte prosím zadání.", "Entered PIN is not valid, try again."},
        {38825, "Zbývá Vám poslední pokus o zadání správného PIN, chcete pokračovat?",
         "You have the last chance to enter correct PIN - continue?"},
        {38826, "Vaše čipová karta s certifikátem je zablokovaná, dostavte se prosím na svoji pobočku.",
         "Your chip card with certificate is blocked - visit your bank branch."},
        {38827,
         "Nastala chyba při práci s certifikátem. Opakujte operaci. Podrobnější popis chyby naleznete v aplikačním "
         "logu aplikace. V případě neúspěchu kontaktujte telefonní centrum.",
         "Error during working with certificate. Repeat the operation. See the application log for details of error. "
         "If you do not succeed, contact call center..."},
        {38858, "v souboru", "in file"},
        {38859, "na čipové kartě", "on chip card"},
    };
    // The login table is looked up by the id as a string, a numeric language code and a third
    // argument passed here as null.
    dbmender::LoginMessages messages;
    for (const MessageText& text : texts) {
        std::string czech = text.czech, english = text.english;
        // Text 9012 ends in a value, so the address constant is appended to both languages'
        // prefixes; the prefixes end in a space, so the address follows after that space.
        if (text.id == 9012) {
            czech += dbmender::kDefaultInternetBankingAddress;
            english += dbmender::kDefaultInternetBankingAddress;
        }
        // The id is converted to a string for the lookup and also streamed into each failure
        // message, so a failing row names its id.
        const std::string id = std::to_string(text.id);
        // Language code 1029 is checked against the Czech column and 1033 against the English one.
        // Both expectations pass through shown, so only their line breaks differ from the table as
        // written.
        EXPECT_EQ(messages.GetMessageFromID(id, 1029, nullptr), shown(czech)) << text.id;
        EXPECT_EQ(messages.GetMessageFromID(id, 1033, nullptr), shown(english)) << text.id;
    }
}

TEST(MessageTexts, PatchTableInBothLanguages)
{
    // With no global user, the language code passed to each lookup decides the text, and no user
    // setting can override it.
    dbmender::gobjUser.reset();  // else the user's language would hold
    // An empty program command line gives the patch table no switches, so every text is compared
    // in its plain form.
    dbmender::SetProgramCommandLine("");
    // The reset runs before the loop and again after it, so this test neither reads patch-message
    // state left by another test nor leaves its own behind.
    dbmender::ResetPatchMessagesForTests();
    // The ids run 1 to 17 without gaps. "#1", "#2" and "#3" are compared unfilled, and some
    // English entries are Czech text ending in "_EN", compared exactly as written.
    const MessageText texts[] = {
        {1,
         "Probíhá aktualizace corvanty. Tato operace může trvat několik minut. Čekejte prosím a nerestartujte počítač.",
         "Upgrading local database. This may take a while. Please wait and do not restart computer!"},
        {2,
         "S aplikací corvanta se stále pracuje. Dokončete, prosím, práci s aplikací a poté ji uzavřete.\r\nStiskem "
         "tlačítka OK bude PATCH pokračovat.",
         "Corvanta is running. Application must be closed."},
        {3, "Upozornění", "Warning"},
        {4, "Aplikace Dbmender.exe je již spuštěna.", "Application Dbmender.exe is already running."},
        {5, "Soubor pro aplikovani patche neexistuje", "Patch file doesn't exists."},
        {6, "Dbmender Corvanta byl úspěšně proveden ", "Application patch was finished."},
        {7, "Dbmender Corvanta nebyl úspěšně proveden!", "Application patch was not finished."},
        {8, "Příprava aplikace Corvanta na upgrade nebyla aplikována. Důvod: Špatné heslo nebo jméno uživatele.",
         "Failure to prepare for upgrading application. Reason: The selected user has not been created in the local "
         "database or the local user's password is invalid."},
        {9,
         "Pro aplikování aktualizace je nutné se přihlásit do operačního systému Windows jako uživatel s "
         "administrátorskými právy.",
         "To run corvanta patch, it is necessary to log in to Windows as a user with administration rights."},
        {10, "Patch nelze aplikovat pro verzi aplikace #1. Patch lze aplikovat pouze pro verzi aplikace #2 ! ! ! ",
         "Application patch cannot be applyed for version #1. Application version must be #2 ! ! ! "},
        {11,
         "Patch nelze aplikovat pro verzi aplikace #1. Patch lze aplikovat pouze v rozsahu verze aplikace od #2 do #3 "
         "! ! !",
         "Application patch cannot be applyed for version #1. Application version must be between #2 and #3 ! ! !"},
        {12, "Patch nelze aplikovat - chyba aplikace ! ! !",
         "Application patch cannot be applyed  - application error ! ! !"},
        {13, "Probíhá aktualizace corvanty.\r\nStav procesu je : #1%.", "Applying application patch ... #1%."},
        {14, "Probíhá přesun souborů ...", "Moving files in progress ..."},
        {15, "Probíha odstranění souborů ...", "Deleting files in progress ..."},
        {16, "Probíha příprava adresáře ...", "Probíha příprava adresáře_EN..."},
        {17, "Patch nutno aplikovat v /DMO režimu ...", "Patch nutno aplikovat v /DMO režimu_EN..."},
    };
    // These texts skip shown: any "\r\n" is already part of the expected text, as in rows 2 and
    // 13.
    for (const MessageText& text : texts) {
        // The patch table takes the id as an int plus the language code, unlike the login table's
        // string id and third argument.
        EXPECT_EQ(dbmender::GetMessageFromID(text.id, 1029), text.czech) << text.id;
        EXPECT_EQ(dbmender::GetMessageFromID(text.id, 1033), text.english) << text.id;
    }
    // The second reset keeps state built under this test's empty command line from reaching later
    // tests.
    dbmender::ResetPatchMessagesForTests();
}

}  // namespace
