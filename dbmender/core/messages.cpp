/*
 * Looks up and shows the program's texts from two tables keyed by message id and language: the
 * patch table, one per process and filled lazily by the free GetMessageFromID, and the login table
 * held by each LoginMessages and filled by its first lookup. A lookup settles the language first
 * (user object, then -1, then 0), fills the table if it is empty, falls back to the id text on a
 * miss and turns "<br>" into CR LF. qxMessage turns its argument into a table id or a literal text
 * before it shows the box. Every public routine catches all errors, logs them under its tag and
 * returns "" or 0.
 */
#include "messages.h"

#include <charconv>
#include <optional>

#include "log_facade.h"
#include "program_error.h"
#include "program_settings.h"
#include "program_values.h"
#include "user_interface.h"

namespace dbmender {

namespace {

// Each routine's tag opens its entry line and its error lines in the log.
constexpr const char* kTagLoginGetMessage = "[frmLogin](GetMessageFromID)";
constexpr const char* kTagMainGetMessage = "[mdlMain](GetMessageFromID)";
constexpr const char* kTagQxMessage = "[frmLogin](qxMessage)";

// The number that ProgramError carries with "Overflow" when a numeric message text does not fit 32
// bits.
constexpr int kErrorOverflow = 6;

// Language -1 and 0 as the lookups treat them.
constexpr std::int32_t kLanguageOfUser = -1;
constexpr std::int32_t kLanguageDefault = 0;

// Lowers ASCII letters only; every other byte, including each byte of a UTF-8 sequence, passes
// unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `prefix` must already be lower case; `at` must not exceed
// text.size(), or the subtraction below wraps.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    // Fewer characters left than the prefix has means no match, and no read past the end.
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[at + i]) != prefix[i])
            return false;
    return true;
}

// Called only while the table is empty; a second call would replace every text through
// insert_or_assign.
void fillPatchTable(MessageTable& table)
{
    // Read once, at fill time, so a later change to the command line does not reach message 6
    // until the table is refilled.
    const std::string textAfter = GetCommandLineParam(ProgramCommandLine(), "TEXTAF");
    table.add(1,
              "Probíhá aktualizace corvanty. Tato operace může trvat několik minut. Čekejte prosím a nerestartujte "
              "počítač.",
              "Upgrading local database. This may take a while. Please wait and do not restart computer!");
    table.add(2,
              "S aplikací corvanta se stále pracuje. Dokončete, prosím, práci s aplikací a poté ji uzavřete.\r\n"
              "Stiskem tlačítka OK bude PATCH pokračovat.",
              "Corvanta is running. Application must be closed.");
    table.add(3, "Upozornění", "Warning");
    table.add(4, "Aplikace Dbmender.exe je již spuštěna.", "Application Dbmender.exe is already running.");
    table.add(5, "Soubor pro aplikovani patche neexistuje", "Patch file doesn't exists.");
    // The switch's text follows the Czech sentence after a space and the English one straight
    // after its period; with TEXTAF=abc the English text reads "Application patch was
    // finished.abc".
    table.add(6, "Dbmender Corvanta byl úspěšně proveden " + textAfter, "Application patch was finished." + textAfter);
    table.add(7, "Dbmender Corvanta nebyl úspěšně proveden!", "Application patch was not finished.");
    table.add(8,
              "Příprava aplikace Corvanta na upgrade nebyla aplikována. Důvod: Špatné heslo nebo jméno uživatele.",
              "Failure to prepare for upgrading application. Reason: The selected user has not been created in the "
              "local database or the local user's password is invalid.");
    table.add(9,
              "Pro aplikování aktualizace je nutné se přihlásit do operačního systému Windows jako uživatel s "
              "administrátorskými právy.",
              "To run corvanta patch, it is necessary to log in to Windows as a user with administration rights.");
    // "#1", "#2" and "#3" are left for callers to replace with the current and allowed versions.
    table.add(10,
              "Patch nelze aplikovat pro verzi aplikace #1. Patch lze aplikovat pouze pro verzi aplikace #2 ! ! ! ",
              "Application patch cannot be applyed for version #1. Application version must be #2 ! ! ! ");
    table.add(11,
              "Patch nelze aplikovat pro verzi aplikace #1. Patch lze aplikovat pouze v rozsahu verze aplikace od #2 "
              "do #3 ! ! !",
              "Application patch cannot be applyed for version #1. Application version must be between #2 and #3 ! ! !");
    table.add(12, "Patch nelze aplikovat - chyba aplikace ! ! !",
              "Application patch cannot be applyed  - application error ! ! !");
    table.add(13, "Probíhá aktualizace corvanty.\r\nStav procesu je : #1%.", "Applying application patch ... #1%.");
    table.add(14, "Probíhá přesun souborů ...", "Moving files in progress ...");
    table.add(15, "Probíha odstranění souborů ...", "Deleting files in progress ...");
    table.add(16, "Probíha příprava adresáře ...", "Probíha příprava adresáře_EN...");
    table.add(17, "Patch nutno aplikovat v /DMO režimu ...", "Patch nutno aplikovat v /DMO režimu_EN...");
}

// A function-local static: built on first call and shared by every caller in the process until
// ResetPatchMessagesForTests clears it.
MessageTable& patchTable()
{
    static MessageTable table;
    return table;
}

// The id of a message given as a number or as a text holding a whole
// number (blanks around it allowed); none for any other text. A number
// outside 32 bits is an overflow.
std::optional<std::string> messageId(const MessageArg& message)
{
    if (const auto* number = std::get_if<std::int32_t>(&message))
        return std::to_string(*number);
    std::string_view text = std::get<std::string>(message);
    // An empty or all-blank text has no id and is shown as a literal.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::string_view digits = text;
    // One leading sign is allowed, then only digits: "12a" and a lone "+" give no id, " -5 " gives
    // "-5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars accepts a leading '-' but not a '+', so the '+' is dropped here.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int32_t number = 0;
    // Digits beyond 32 bits, such as "3000000000", give result_out_of_range and throw instead of
    // returning no id.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        throw ProgramError(kErrorOverflow, "Overflow");
    // Reprinting normalizes the id, so "007" becomes "7" and matches the key that add(7, ...)
    // stored.
    return std::to_string(number);
}

std::string messageText(const MessageArg& message)
{
    if (const auto* number = std::get_if<std::int32_t>(&message))
        return std::to_string(*number);
    return std::get<std::string>(message);
}

// Keeps the argument's own type, so the entry line logs a number as a number.
LogArg messageLogArg(const MessageArg& message)
{
    if (const auto* number = std::get_if<std::int32_t>(&message))
        return LogArg(*number);
    return LogArg(std::get<std::string>(message));
}

}  // namespace

// The box's result is dropped; callers that need the button call messageBox themselves.
int ShowMessage(std::string_view prompt, int buttons)
{
    GetUserInterface().messageBox(prompt, buttons, kProgramTitle);
    return 0;
}

std::string LangText(std::string_view czech, std::string_view english)
{
    // Any value other than Czech, not only English, gives the English text.
    return std::string(gintLanguage == kLanguageCzech ? czech : english);
}

std::string ReplaceLineBreaks(std::string_view text)
{
    constexpr std::string_view kBreak = "<br>";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The first-character test avoids a full comparison at every position; "<BR>" and "<Br>"
        // match as well, so "a<Br>b" becomes "a", CR LF, "b".
        if (text[i] == '<' && startsWithNoCase(text, i, kBreak)) {
            result += "\r\n";
            i += kBreak.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Each id gets two keys, one per language; adding an id again replaces both of its texts.
void MessageTable::add(int id, std::string_view czech, std::string_view english)
{
    const std::string number = std::to_string(id);
    texts_.insert_or_assign(number + "_" + std::to_string(kLanguageCzech), std::string(czech));
    texts_.insert_or_assign(number + "_" + std::to_string(kLanguageEnglish), std::string(english));
}

std::string MessageTable::lookup(std::string_view id, std::int32_t langId) const
{
    std::string key(id);
    key += "_" + std::to_string(langId);
    const auto found = texts_.find(key);
    // A miss, whether of the id or of a language the table does not hold, returns the id, so an
    // unknown id 99 shows as "99".
    return found != texts_.end() ? found->second : std::string(id);
}

std::string GetMessageFromID(std::string_view id, std::int32_t langId)
{
    try {
        // Once a user object exists, its language replaces whatever the caller passed, an explicit
        // language included.
        if (gobjUser)
            langId = gobjUser->languageID;
        LogProcEntry(kTagMainGetMessage, {id, langId});
        // This runs before the 0 test, so a program language of 0 still ends up as Czech.
        if (langId == kLanguageOfUser)
            langId = gintLanguage;
        MessageTable& table = patchTable();
        if (table.empty())
            fillPatchTable(table);
        if (langId == kLanguageDefault)
            langId = kLanguageCzech;
        return ReplaceLineBreaks(table.lookup(id, langId));
    } catch (...) {
        LogError(kTagMainGetMessage);
        return {};
    }
}

// Turns the number into the same decimal form that add uses in its keys.
std::string GetMessageFromID(std::int32_t id, std::int32_t langId) { return GetMessageFromID(std::to_string(id), langId); }

void ResetPatchMessagesForTests() { patchTable().clear(); }

std::string LoginMessages::GetMessageFromID(std::string_view id, std::int32_t langId, const clsUser* user)
{
    try {
        // Unlike the patch table's lookup, an explicit language is kept even when there is a user;
        // only -1 gives way to the user's language.
        if (langId == kLanguageOfUser && user != nullptr)
            langId = user->languageID;
        LogProcEntry(kTagLoginGetMessage, {id, langId});
        // Each LoginMessages fills its own table, once, at its first lookup.
        if (table_.empty())
            fill();
        if (langId == kLanguageDefault)
            langId = kLanguageCzech;
        return ReplaceLineBreaks(table_.lookup(id, langId));
    } catch (...) {
        LogError(kTagLoginGetMessage);
        return {};
    }
}

std::int32_t LoginMessages::qxMessage(const MessageArg& message, std::int32_t buttons, std::int32_t icon,
                                      std::string_view title, std::int32_t number1, std::int32_t number2,
                                      std::int32_t& langId, const clsUser* user)
{
    try {
        LogProcEntry(kTagQxMessage, {messageLogArg(message), buttons, icon, title, number1, number2, langId});
        const std::string caption = title.empty() ? std::string(kClientTitle) : std::string(title);
        std::string text;
        try {
            // A numeric text that overflows throws here and is caught by the inner handler, which
            // then shows the fallback text.
            if (const auto id = messageId(message)) {
                // The language is written back to the caller only when the message turned out to
                // be an id.
                if (langId == kLanguageOfUser && user != nullptr)
                    langId = user->languageID;
                // Unqualified, this names the member, so the id is looked up in the login table
                // and not in the patch table.
                text = GetMessageFromID(*id, langId, user);
            } else {
                text = messageText(message);
            }
        } catch (...) {
            LogError(kTagQxMessage, "Nepodarilo se nacist hlasku.");
            // The fallback text ends with the original message, so the user still sees which
            // message it was.
            text = "Nepodařilo se načíst text s hláškou:" + messageText(message);
        }
        // Texts from the table are already converted; this pass converts literal texts too. The
        // box style is the sum of the button and icon values.
        return GetUserInterface().messageBox(ReplaceLineBreaks(text), buttons + icon, caption);
    } catch (...) {
        LogError(kTagQxMessage);
        // Zero reports that no button closed the box.
        return 0;
    }
}

void LoginMessages::fill()
{
    // All the texts are stored in the member table through this alias.
    MessageTable& t = table_;
    t.add(1, "Probíhá hledání čtecího zařízení ...", "Probing for a card reader ...");
    t.add(2, "Stiskněte tlačítko POKRAČOVAT a zadejte PIN na čtecím zařízení.",
          "Press the CONTINUE button and enter PIN on PINPad.");
    t.add(1666, "Jméno", "Name");
    t.add(2612, "Není vyplněna cesta k certifikátu", "No path to certificate was entered");
    t.add(2620, "Cesta k certifikátu", "Path to certificate");
    // Filter pairs separated by "|": a description and then its pattern.
    t.add(2622, "Certifikáty|*.p12|Všechny soubory|*.*", "Certificates|*.p12|All files|*.*");
    t.add(2700, "Uživatel je blokován", "User is blocked");
    t.add(4100, "Pokračovat", "Continue");
    t.add(6101, "Zvolený uživatel není založen v lokální databázi nebo špatné heslo lokálního uživatele.",
          "The selected user has not been created in the local database or the local user’s password is invalid.");
    t.add(9001, "Nastala neznámá chyba.", "Unknown error has occurred.");
    t.add(9002, "Chyba pro získání Crypto provider.", "Error getting Crypto provider.");
    t.add(9005, "Soubor neexistuje", "File does not exist");
    t.add(9006, "Nelze otevřít certifikát", "Failure to open certificate");
    t.add(9007, "Nesprávné heslo", "Invalid password");
    t.add(9008, "Úložiště neobsahuje certifikát", "Storage does not contain certificate");
    t.add(9009, "Úložiště neobsahuje privátní klíč", "Storage does not contain private key");
    t.add(9010, "Úložiště neobsahuje veřejný klíč", "Storage does not contain public key");
    // Read once, when the table is filled, so the address stays in message 9012 for the life of
    // this object.
    const std::string address = InternetBankingAddress();
    t.add(9012, "Pravděpodobně jste si ještě nevyzvedl certifikát z adresy " + address,
          "You may have not downloaded certificate from " + address);
    t.add(9016, "Chyba při verifikaci podpisu", "Error during verifying signature");
    t.add(9017, "Neúspěšná verifikace", "Verification failed");
    t.add(16023, "Název", "Name");
    t.add(16079, "Příkazy", "Orders");
    t.add(16160, "Konec", "Exit");
    t.add(20273, "Globální uživatel", "Global user");
    t.add(20274, "Lokální uživatel", "Local user");
    t.add(20276, "Heslo", "Password");
    t.add(20432, "OK", "OK");
    t.add(20471, "Pole s heslem nesmí být prázdné.", "Field with password must not be empty.");
    t.add(20505, "Procházet", "Browse");
    t.add(20593, "Storno", "Cancel");
    t.add(25500, "Nepodařilo se přihlásit. Důvod: ", "Failure to log in. Reason: ");
    // The upper-case "<BR>" becomes a line break only because ReplaceLineBreaks ignores case.
    t.add(25501, "Nepodařilo se ověřit Podpis.<BR>Důvod: ", "Failure to verify signature.<BR>Reason: ");
    t.add(25510, "Kal.", "Cal.");
    t.add(28054, "Zadané datum splatnosti je mimo povolený rozsah (maximálně 364 dní dopředu)!",
          "Entered value date is out of allowed range (up to 364 days advance)!");
    t.add(28121, "Neplatný formát datumu - zadejte datum ve správném formátu, např. ",
          "Invalid date format - enter date in correct format such as ");
    t.add(28141, "Nejste založen jako uživatel ve vlastní aplikaci!",
          "You have not been created as a user in your own application!");
    t.add(28339, "Certifikát", "Certificate");
    t.add(28371, "Soubor", "File");
    t.add(38388, "Nepodařilo se otevřít bezpečné úložiště", "Failure to open safe storage");
    t.add(38687, "Corvanta", "Corvanta");
    t.add(38821, "PIN:", "PIN:");
    t.add(38823, "Vložte čipovou kartu do čtecího zařízení.", "Insert chip card in the reader.");
    t.add(38824, "Zadaný PIN je neplatný, opakujte prosím zadání.", "Entered PIN is not valid, try again.");
    t.add(38825, "Zbývá Vám poslední pokus o zadání správného PIN, chcete pokračovat?",
          "You have the last chance to enter correct PIN - continue?");
    t.add(38826, "Vaše čipová karta s certifikátem je zablokovaná, dostavte se prosím na svoji pobočku.",
          "Your chip card with certificate is blocked - visit your bank branch.");
    t.add(38827,
          "Nastala chyba při práci s certifikátem. Opakujte operaci. Podrobnější popis chyby naleznete v aplikačním "
          "logu aplikace. V případě neúspěchu kontaktujte telefonní centrum.",
          "Error during working with certificate. Repeat the operation. See the application log for details of "
          "error. If you do not succeed, contact call center...");
    t.add(38858, "v souboru", "in file");
    t.add(38859, "na čipové kartě", "on chip card");
}

}  // namespace dbmender
