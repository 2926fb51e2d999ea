/*
 * Logs a user into the client database in one of three ways: a local name and password, a
 * certificate file with its password, or a card with its PIN. It also keeps what belongs to a
 * login: the last choices in the user's registry and the login type in the database. Login checks
 * the input, then loginLocal or loginCertificate derives a database user id and password hash and
 * calls TryDatabaseConection, falling back to older hash forms and user ids while the connection
 * is refused. TryDatabaseConection first has ChangeSQLServerState bring the server's service to
 * running, then retries the connection and lets the OnCheckDBVer hook ask for more rounds. After a
 * connection, OnLogin may refuse the login or ask for one more round before SaveLastLogin and
 * SaveLoginTypeToDB run; every wait goes through the injected clock_, and cardDevice creates the
 * card device once on demand for the card queries.
 */
#include "cls_login.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "crypto_verification.h"
#include "log_facade.h"
#include "password_hash.h"
#include "program_error.h"
#include "program_folder.h"
#include "program_values.h"
#include "registry_access.h"
#include "sqldmo_object.h"
#include "user_interface.h"
#include "winplat/ado.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/sqldmo.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

using namespace std::chrono_literals;

// Message ids of the login's outcomes.
constexpr std::int32_t kMsgUnknownError = 38827;
// Returned when there is no database user id or the connection cannot be opened; together with
// kMsgNotCreated it is what isRefused counts as a refusal that starts the next fallback.
constexpr std::int32_t kMsgUserRefused = 6101;
constexpr std::int32_t kMsgNotCreated = 28141;
constexpr std::int32_t kMsgNoPath = 2612;
constexpr std::int32_t kMsgNoStorage = 38388;
constexpr std::int32_t kMsgLoginFailed = 25500;
constexpr std::int32_t kMsgBadPin = 38824;

// Service states as the server object reports them; only running and stopped can be asked for, and
// paused is only ever met as a current state.
constexpr std::int32_t kServiceRunning = 1;
constexpr std::int32_t kServicePaused = 2;
constexpr std::int32_t kServiceStopped = 3;

// The pause between two status polls of the service and between two connection attempts.
constexpr auto kRetryStep = 500ms;
// How long one connection round keeps retrying while the open fails with E_FAIL.
constexpr auto kConnectDeadline = 30s;
// Rounds start at 1 and the loop goes on while round < 10, so at most nine rounds are made however
// often OnCheckDBVer asks again.
constexpr int kMaxConnectionRounds = 10;
// Only this much of LastLogin.txt is read; anything after the first 64 KiB is ignored.
constexpr std::size_t kOlderFileLimit = 64 * 1024;

// The ProgID of the hashing component that createHashComponent creates for each login.
constexpr char16_t kHashComponentProgId[] = u"Hashwell.clsCrypto";

// For example, tagOf("Login") gives "[clsLogin](Login)", the prefix of this class's log lines.
std::string tagOf(std::string_view procedure)
{
    return "[clsLogin](" + std::string(procedure) + ")";
}

// Upper-case hex without a prefix, e.g. 255 gives "FF"; 16 chars hold the eight digits of any
// 32-bit value.
std::string hexOf(std::uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", number);
    return text;
}

// Only spaces are cut, not tabs or line ends: "  12 34 " becomes "12 34", and a text of nothing
// but spaces becomes empty.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// COM calls take UTF-16 BSTRs, so UTF-8 texts are converted on the way in.
winplat::BStr bstrOf(std::string_view utf8)
{
    return winplat::BStr(winplat::utf8ToUtf16(utf8));
}

// The refusals after which the login tries its next hash form or user id.
bool isRefused(std::int32_t e)
{
    return e == kMsgUserRefused || e == kMsgNotCreated;
}

// Throws when the ProgID cannot be resolved or the object cannot be created; on success the
// component logs into the program's own log object.
winplat::ComPtr<_ICCryptoUtil> createHashComponent()
{
    winplat::ComPtr<_ICCryptoUtil> hasher;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kHashComponentProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, _ICCryptoUtil::iid, hasher.putVoid())) || !hasher)
        throw ProgramError(kErrorCannotCreateObject, "ActiveX component can't create object: Hashwell.clsCrypto");
    hasher->SetLogger(GetLogObject().get());
    return hasher;
}

// The older hash form of a certificate user, who has no password, so the password hashed is empty.
std::string olderHash(_ICCryptoUtil& hasher, std::string_view userId)
{
    winplat::BStr hash;
    const HRESULT hr = hasher.HashPasswordOld(bstrOf(userId).get(), bstrOf("").get(), hash.put());
    if (FAILED(hr)) throw ProgramError(hr, "HashPasswordOld failed", "Hashwell.clsCrypto");
    return winplat::utf16ToUtf8(hash.view());
}

// Turns a failed ADO call into the program's error, with the description of
// the connection's first error record.
void checkAdo(HRESULT hr, const winplat::AdoConnection& connection)
{
    if (SUCCEEDED(hr)) return;
    // With no error record the description is left empty.
    throw ProgramError(hr, connection.errors().empty() ? std::string() : connection.errors().front().description,
                       "ADODB");
}

// The four items of the older last-login file: texts in double quotes,
// separated by commas or line ends.
std::vector<std::string> sequentialItems(std::string_view text)
{
    // Example: "Jan","#TRUE#" CR LF "loc",1029 gives Jan, #TRUE#, loc and 1029. A line end after
    // the last item adds no empty item.
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string item;
        if (i < text.size() && text[i] == '"') {
            const std::size_t end = text.find('"', i + 1);
            // A quote that is never closed takes the rest of the text as its item.
            item = std::string(text.substr(i + 1, (end == std::string_view::npos ? text.size() : end) - i - 1));
            // Whatever follows the closing quote up to the next separator is skipped, not added to
            // the item.
            i = end == std::string_view::npos ? text.size() : end + 1;
            while (i < text.size() && text[i] != ',' && text[i] != '\n') ++i;
        } else {
            const std::size_t start = i;
            while (i < text.size() && text[i] != ',' && text[i] != '\n') ++i;
            item = trimmed(text.substr(start, i - start));
            // An unquoted item at a CR LF line end still holds the CR after trimming; it is cut
            // here.
            if (!item.empty() && item.back() == '\r') item.pop_back();
        }
        items.push_back(item);
        if (i < text.size()) ++i;  // the separator
        if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') ++i;
    }
    return items;
}

}  // namespace

// clock_ is held by reference, so the clock must outlive this object; the last-login values live
// under kClientKey until registryPath_ is changed.
clsLogin::clsLogin(LoginClock& clock) : clock_(clock), registryPath_(kClientKey) {}

clsLogin::~clsLogin()
{
    LogProcEntry(tagOf("Class_Terminate"));
}

_ICDeviceCfg* clsLogin::cardDevice()
{
    // Created once and kept; when creation fails card_ is reset, so the next call tries again and
    // callers get null.
    if (!card_) {
        CLSID clsid{};
        if (SUCCEEDED(CLSIDFromProgID(kCardDeviceProgId, &clsid)) &&
            SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, _ICDeviceCfg::iid, card_.putVoid())) &&
            card_)
            card_->putref_LogObject(GetLogObject().get());
        else
            card_.reset();
    }
    return card_.get();
}

std::int32_t clsLogin::CheckCardState()
{
    _ICDeviceCfg* device = cardDevice();
    LONG state = 0;
    // 0 stands for both "no device" and "state not readable" as well as a real state 0.
    if (!device || FAILED(device->get_State(&state))) return 0;
    return state;
}

std::int32_t clsLogin::IsReaderPINPad()
{
    _ICDeviceCfg* device = cardDevice();
    winplat::BStr value;
    // -1 when there is no device or the query fails, 1 when the parameter is "1", 0 otherwise;
    // Login treats only 1 as a PIN pad.
    if (!device || FAILED(device->get_Param(ECdp_PKCS11PINPAD, value.put()))) return -1;
    return value.view() == u"1" ? 1 : 0;
}

bool clsLogin::GetIsLastTry()
{
    // A state of 1 comes only from an existing device, so card_ is set when the parameter is read.
    if (CheckCardState() != 1) return false;
    winplat::BStr value;
    return SUCCEEDED(card_->get_Param(ECdp_PKCS11PINLASTTRY, value.put())) && value.view() == u"1";
}

// Counts the certificates with the filter off ("0") and on ("1"); differing counts give true. The
// counts stay 0 when a call fails, and the filter is left on afterwards.
bool clsLogin::IsSelfSignCert(std::string_view pin)
{
    _ICDeviceCfg* device = cardDevice();
    winplat::ComPtr<_ICDevice> certificates;
    if (!device || FAILED(card_.queryInterface(certificates))) return false;
    const winplat::BStr secret = bstrOf(pin);
    LONG all = 0;
    LONG usable = 0;
    device->put_Param(ECdp_PKCS11CERTIFICATEFILTER, winplat::BStr(u"0").get());
    certificates->get_CertificateCount(secret.get(), &all);
    device->put_Param(ECdp_PKCS11CERTIFICATEFILTER, winplat::BStr(u"1").get());
    certificates->get_CertificateCount(secret.get(), &usable);
    return all != usable;
}

// An unknown kind gives an empty name, for which GetLastLoginValue returns the caller's default.
std::string clsLogin::LastLoginValueName(std::int32_t kind)
{
    switch (kind) {
        case kLastType: return "LastType";
        case kGlobalName: return "GlobalName";
        case kLocalName: return "LocalName";
        case kLanguage: return "Language";
        case kCardLanguage: return "CardLanguage";
        case kLocalLanguage: return "LocalLanguage";
        case kIsAutoRepl: return "IsAutoRepl";
        case kIsCardAutoRepl: return "IsCardAutoRepl";
        default: return {};
    }
}

// Exactly four ASCII digits: "0123" gives 0, while "123a" and "12345" give the bad-PIN message.
std::int32_t clsLogin::CheckPINFormat(std::string_view pin) noexcept
{
    if (pin.size() != 4) return kMsgBadPin;
    for (const char c : pin)
        if (c < '0' || c > '9') return kMsgBadPin;
    return 0;
}

std::string clsLogin::GetSQLServer(std::string_view connectionString)
{
    const std::string tag = tagOf("GetSQLServer");
    // Read by the rules the string was built by: a quoted data source may hold ";".
    std::string server;
    try {
        // A string that cannot be parsed counts as one without a data source.
        server = winplat::parseAdoConnectionString(connectionString).dataSource;
    } catch (const winplat::SqlError&) {
        server.clear();
    }
    if (server.empty()) {
        LogMessage(tag, " Connection string neobsahuje Data Source!", kLogError);
        return {};
    }
    LogProcEntry(tag, {server});
    return server;
}

std::string clsLogin::GetLastLoginValue(std::int32_t kind, std::string_view defaultValue)
{
    const std::string name = LastLoginValueName(kind);
    // An empty registry value cannot be told from a missing one; both fall through to the default.
    if (registryPath_.empty() || name.empty()) return std::string(defaultValue);
    std::string value = GetSettingNew(registryPath_, name, HKEY_CURRENT_USER);
    if (!value.empty()) return value;
    if (!defaultValue.empty()) return std::string(defaultValue);
    // Only the kinds up to kLanguage have an item in the older file; the card and local languages
    // and the auto-replication flags do not.
    if (kind > kLanguage) return {};
    return readOlderLastLogin(kind);
}

std::string clsLogin::readOlderLastLogin(std::int32_t kind)
{
    const std::string tag = tagOf("GetLastLoginValue");
    // programFolder_, when set, replaces the program's folder as the place of html/Forms/Login.
    const std::string folder = programFolder_.empty() ? ProgramFolder() : programFolder_;
    LogMessage(tag, "pokus o otevreni souboru LastLogin.txt", kLogInfo);
    std::ifstream file(folder + "/html/Forms/Login/LastLogin.txt", std::ios::binary);
    if (!file) {
        LogMessage(tag, "Chyba pri otevirani souboru LastLogin.txt", kLogError);
        return {};
    }
    LogMessage(tag, "Soubor LastLogin.txt otevren", kLogInfo);
    std::string text(kOlderFileLimit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    const std::vector<std::string> items = sequentialItems(text);
    // Items by position: 0 the global name, 1 the type flag, 2 the local name, 3 the language; a
    // missing item reads as empty.
    const auto item = [&items](std::size_t index) { return index < items.size() ? items[index] : std::string(); };
    switch (kind) {
        // "#TRUE#" gives the type "0", anything else, even a missing item, gives "2".
        case kLastType: return item(1) == "#TRUE#" ? "0" : "2";
        case kGlobalName: return item(0);
        case kLocalName: return item(2);
        default: {
            // A 16-bit language id in decimal; anything else reads as nothing.
            const std::string language = item(3);
            // At most six characters, so "-32768" still fits. "1029" gives "1029", "70000" is out
            // of range and "12ab" stops after two characters; both give nothing.
            if (language.empty() || language.size() > 6) return {};
            try {
                std::size_t used = 0;
                const int number = std::stoi(language, &used);
                return used == language.size() && number >= -32768 && number <= 32767 ? std::to_string(number)
                                                                                      : std::string();
            } catch (const std::exception&) {
                return {};
            }
        }
    }
}

bool clsLogin::SaveLastLogin(std::int32_t loginType, std::string_view name, std::int32_t languageId, bool autoRepl)
{
    const std::string tag = tagOf("SaveLastLogin");
    LogProcEntry(tag);
    // Types outside certificate file to local are refused; an empty registryPath_ saves nothing
    // and still counts as saved.
    if (loginType < kLoginCertificateFile || loginType > kLoginLocal) return false;
    if (registryPath_.empty()) return true;
    try {
        const auto set = [this](std::string_view value, std::string_view data) {
            SetRegValue(HKEY_CURRENT_USER, registryPath_, value, data);
        };
        const std::string language = std::to_string(languageId);
        const char* const flag = autoRepl ? "True" : "False";
        set("LastType", std::to_string(loginType));
        // Each type keeps its own name, language and flag values, so one kind of login does not
        // overwrite what another one saved.
        if (loginType == kLoginCertificateFile) {
            set("GlobalName", name);
            set("Language", language);
            set("IsAutoRepl", flag);
        } else if (loginType == kLoginCard) {
            set("CardLanguage", language);
            set("IsCardAutoRepl", flag);
        } else {
            set("LocalName", name);
            set("LocalLanguage", language);
        }
        return true;
    } catch (const std::exception&) {
        LogError(tag);
        return false;
    }
}

bool clsLogin::SaveLoginTypeToDB(std::int32_t loginType, const clsUser& user)
{
    const std::string tag = tagOf("SaveLoginTypeToDB");
    LogProcEntry(tag, {loginType, user.Full_name});
    try {
        // A connection of its own, opened with the user's database id and hash; Login ignores the
        // result, so a failure here only leaves a log entry.
        winplat::AdoConnection connection;
        checkAdo(connection.open(connectionString_, user.DBUserID, user.DBPassword), connection);
        checkAdo(connection.execute("exec sp_login_save_type " + std::to_string(loginType)), connection);
        connection.close();
        return true;
    } catch (const std::exception&) {
        LogError(tag);
        return false;
    }
}

// seconds of -1 waits without limit, 0 sends the command and returns without waiting for the new
// state, and any other value is a deadline. Failures, the timeout among them, are logged and give
// false.
bool clsLogin::ChangeSQLServerState(std::string_view server, std::int32_t newStatus, std::int32_t seconds)
{
    const std::string tag = tagOf("ChangeSQLServerState");
    LogProcEntry(tag, {server, newStatus, seconds});
    try {
        if (newStatus != kServiceRunning && newStatus != kServiceStopped)
            throw ProgramError(vbObjectError, "Unsupported new status");
        std::string name(server);
        // The server name is upper-cased before the server object is given it.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const winplat::ComPtr<_SQLServer> dmo = createDmoObject<_SQLServer>(CLSID_SQLServer);
        _SQLServer* const service = dmo.get();
        checkDmo(service->put_Name(bstrOf(name).get()), service);
        const auto status = [service] {
            LONG state = 0;
            checkDmo(service->get_Status(&state), service);
            return static_cast<std::int32_t>(state);
        };
        LogProcEntry(tag + "Getting current server state");
        std::int32_t state = status();
        LogProcEntry(tag + "Current server state is " + std::to_string(state));
        // Already in the asked-for state: no command is sent.
        if (state == newStatus) return true;

        // The deadline counts from after the first status read. Example: 30 s for a stopped server
        // sends Start once, then polls every 500 ms until running or until 30 s have passed.
        const LoginClock::time_point deadline = clock_.now() + std::chrono::seconds(seconds);
        bool sent = false;
        for (;;) {
            state = status();
            if (state == newStatus) break;
            // Only one command is ever sent; later rounds only watch the status change.
            if (!sent) {
                // A running server, or a paused one that is to stop, gets Stop; a paused one that
                // is to run gets Continue.
                if (state == kServiceRunning || (state == kServicePaused && newStatus == kServiceStopped)) {
                    checkDmo(service->Stop(), service);
                    sent = true;
                } else if (state == kServicePaused) {
                    checkDmo(service->Continue(), service);
                    sent = true;
                } else if (state == kServiceStopped) {
                    const winplat::BStr none(u"");
                    checkDmo(service->Start(VARIANT_FALSE, none.get(), none.get(), none.get()), service);
                    sent = true;
                }
            }
            if (seconds == 0 && sent) break;
            if (seconds != -1 && seconds != 0 && clock_.now() > deadline) throw ProgramError(vbObjectError, "Timeout");
            clock_.sleep(kRetryStep);
            // The user interface keeps answering while this waits.
            GetUserInterface().processPendingMessages();
        }
        LogProcEntry(tag + "Current server state is " + std::to_string(state));
        return true;
    } catch (const std::exception&) {
        LogError(tag);
        return false;
    }
}

std::int32_t clsLogin::TryDatabaseConection(clsUser& user)
{
    const std::string tag = "[clsLogin](TryDatabaseConection) ";
    LogProcEntry(tag, {user.languageID});
    std::int32_t result = kMsgUnknownError;
    try {
        // The service is asked to be running within 30 s; the result is not checked, and a failure
        // shows up as a failed connection.
        ChangeSQLServerState(GetSQLServer(connectionString_), kServiceRunning, 30);
        bool tryAgain = false;
        int round = 1;
        std::string reason;
        // Each round's connection stays until the next round makes its own.
        std::unique_ptr<winplat::AdoConnection> connection;
        do {
            LogMessage(tag, "Pokus o pripojení databáze cislo:" + std::to_string(round), kLogInfo);
            // The previous round's connection is released before the next one is made; the last
            // one is released when this method returns.
            connection.reset();
            if (user.DBUserID.empty()) {
                LogMessage(tag, "Neni zadane uzivatelske ID do DB, nelze se pripojit k SQL", kLogInfo);
                // An empty database user id is refused before any connection is tried.
                return kMsgUserRefused;
            }
            connection = std::make_unique<winplat::AdoConnection>();
            const LoginClock::time_point deadline = clock_.now() + kConnectDeadline;
            HRESULT error = S_OK;
            const auto open = [&] {
                error = connection->open(connectionString_, user.DBUserID, user.DBPassword);
                // A success leaves no error record, and the reason as it was.
                if (!connection->errors().empty())
                    reason = "ErrNumber=" + hexOf(static_cast<std::uint32_t>(error)) +
                             ", SQL Err:" + std::to_string(connection->errors().front().nativeError);
            };
            open();
            // A server that is not reached yet (still starting) is asked again.
            while (error == E_FAIL && clock_.now() <= deadline) {
                clock_.sleep(kRetryStep);
                open();
            }
            // Any error other than E_FAIL, or E_FAIL still after 30 s, ends the login as refused.
            if (error != S_OK) {
                LogMessage(tag, "Databaze nepripojena, duvod:" + reason, kLogInfo);
                return kMsgUserRefused;
            }
            LogMessage(tag, "Databáze pripojena", kLogInfo);
            result = 0;
            std::int32_t errorMessage = 0;
            tryAgain = false;
            // The hook may set tryAgain to ask for another round; the message it sets is not used
            // here.
            if (OnCheckDBVer) OnCheckDBVer(errorMessage, tryAgain, user);
            ++round;
        } while (round < kMaxConnectionRounds && tryAgain);
    } catch (const std::exception&) {
        LogError(tag);
        result = kMsgUnknownError;
    }
    return result;
}

std::string clsLogin::decimalSerial(_ICCertificate& certificate, _ICCryptoUtil& hasher)
{
    winplat::BStr serial;
    // The serial number comes as hex text and is converted to decimal by the hashing component.
    const HRESULT hr = certificate.GetCertificateInfo(ECcd_SERIALNUMBER, serial.put());
    if (FAILED(hr)) throw ProgramError(hr, "GetCertificateInfo failed", "Cryptalon.clsCertificateX509");
    winplat::BStr decimal;
    LONG status = 0;
    hasher.ConvertNumberBase(serial.get(), 16, decimal.put(), 10, &status);
    // A failed conversion is only logged; whatever the output holds is still returned as the user
    // id.
    if (status != 0)
        LogMessage(tagOf("Login"), "Chyba pri prevodu HEX->DEC:" + hexOf(static_cast<std::uint32_t>(status)), kLogError);
    return winplat::utf16ToUtf8(decimal.view());
}

std::int32_t clsLogin::loginLocal(clsUser& user, std::string_view password, _ICCryptoUtil& hasher)
{
    const std::string tag = tagOf("Login");
    LogMessage(tag, "pokus o hash hesla", kLogDetail);
    // IsNewHash tells which hash form the last attempt used: true for GetHashPassword, false for
    // the older form.
    user.IsNewHash = true;
    user.DBPassword = GetHashPassword(user.DBUserID, password);
    LogMessage(tag, "pokus o pripojeni k databazi", kLogDetail);
    std::int32_t e = TryDatabaseConection(user);
    if (user.IsNewHash && isRefused(e)) {
        user.IsNewHash = false;
        const std::int32_t first = e;
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci stare hash ", kLogDetail);
        LogMessage(tag, "pokus o hash hesla", kLogDetail);
        winplat::BStr hash;
        const HRESULT hr =
            hasher.HashPasswordOld(bstrOf(user.DBUserID).get(), bstrOf(password).get(), hash.put());
        if (FAILED(hr)) throw ProgramError(hr, "HashPasswordOld failed", "Hashwell.clsCrypto");
        user.DBPassword = winplat::utf16ToUtf8(hash.view());
        LogMessage(tag, "hash hesla proveden", kLogDetail);
        e = TryDatabaseConection(user);
        // When the older form is refused as well, the first attempt's error is kept.
        if (e == kMsgUserRefused) e = first;
    }
    return e;
}

std::int32_t clsLogin::Login(std::int32_t loginType, std::string_view userName, std::string_view password,
                             std::int32_t languageId, bool autoRepl, std::shared_ptr<clsUser>& userOut,
                             LoginErrorMessage& message)
{
    const std::string tag = tagOf("Login");
    LogProcEntry(tag, {userName});
    std::int32_t result = -1;
    message = LoginErrorMessage{};
    // Any language other than Czech or English falls back to Czech.
    if (languageId != kLanguageCzech && languageId != kLanguageEnglish) languageId = kLanguageCzech;
    std::string usedPassword(password);
    try {
        auto user = std::make_shared<clsUser>();
        user->languageID = languageId;
        user->LoginType = loginType;
        LogMessage(tag, "Pokus o login", kLogInfo);

        std::int32_t e = 0;
        if (loginType == kLoginLocal) {
            user->IsGlobal = false;
            LogMessage(tag, "prihlaseni lokalniho uzivatele", kLogDetail);
            LogMessage(tag, "pokus o ziskani hash hesla", kLogDetail);
            const winplat::ComPtr<_ICCryptoUtil> hasher = createHashComponent();
            user->DBUserID = std::string(userName);
            e = loginLocal(*user, password, *hasher.get());
            if (e != 0) {
                LogMessage(tag, "pripojeni k DB se nepodarilo", kLogError);
                message.id = e;
                return e;
            }
            LogMessage(tag, "Pripojeni k DB Overeno", kLogInfo);
        } else if (loginType == kLoginCertificateFile || loginType == kLoginCard) {
            user->IsGlobal = true;
            LogMessage(tag, "Globalni uzivatel", kLogDetail);
            winplat::ComPtr<_ICDevice> device;
            winplat::ComPtr<_ICCertificate> certificate;
            std::int32_t status = 0;
            if (loginType == kLoginCard) {
                user->IsReaderPINPad = IsReaderPINPad() == 1;
                // The PIN is trimmed; it is also what OnLogin is given as the password.
                usedPassword = trimmed(password);
                // Without a PIN pad the typed PIN must be four digits; with one the reader asks
                // for the PIN itself.
                if (!user->IsReaderPINPad) {
                    if (const std::int32_t format = CheckPINFormat(usedPassword)) {
                        message.id = format;
                        return format;
                    }
                }
                status = Crypto_ValidateCertPass(kDeviceKindCard, device, certificate, usedPassword, "");
            } else {
                user->PathToCetificate = std::string(userName);
                // An all-space path counts as empty, but the existence check below is given the
                // path as typed.
                if (trimmed(userName).empty()) {
                    LogMessage(tag, "Neni vyplnena cesta k certifikatu", kLogError);
                    message.id = kMsgNoPath;
                    return kMsgNoPath;
                }
                if (!FileExists(userName)) {
                    LogMessage(tag, "Soubor s certifikatem nebyl nalezen", kLogError);
                    message.id = kMsgNoStorage;
                    return kMsgNoStorage;
                }
                status = Crypto_ValidateCertPass(kDeviceKindPkcs12File, device, certificate, password, userName);
            }
            // The device is kept on the user even when the certificate is not verified.
            user->CryptoDevice = device;
            LogMessage(tag, "kontrola na existenci certifikatu", kLogDetail);
            if (status != 0) {
                LogMessage(tag, "certifikat NEOVEREN", kLogInfo);
                message.id = kMsgLoginFailed;
                // message.reason gives the crypto status as a message id of its own.
                message.reason = CryptoErrorToMessageID(status);
                return kMsgLoginFailed;
            }
            LogMessage(tag, "Certifikat overen", kLogDetail);
            user->Certificate = certificate;
            LogMessage(tag, "podpis uspesne overen", kLogDetail);
            const winplat::ComPtr<_ICCryptoUtil> hasher = createHashComponent();
            e = loginCertificate(*user, *hasher.get());
            if (e != 0) {
                LogMessage(tag, "Pripojeni k DB se nezdarilo", kLogDetail);
                message.id = e;
                return e;
            }
            LogMessage(tag, "pripojeni k DB overeno", kLogInfo);
        } else {
            message.id = kMsgUnknownError;
            return kMsgUnknownError;
        }

        // Success: the caller's hooks may refuse the login or ask for
        // another connection round.
        std::int32_t errorMessage = 0;
        bool tryAgain = false;
        if (OnLogin) OnLogin(errorMessage, tryAgain, usedPassword, autoRepl, *user);
        // Only one more round is made: tryAgain from the second OnLogin call is not acted on.
        if (errorMessage == 0 && tryAgain) {
            e = TryDatabaseConection(*user);
            if (e != 0) {
                message.id = e;
                return e;
            }
            if (OnLogin) OnLogin(errorMessage, tryAgain, usedPassword, autoRepl, *user);
        }
        if (errorMessage != 0) {
            message.id = errorMessage;
            return errorMessage;
        }
        // Both saves are done only after every hook accepted the login; their results do not
        // change it.
        SaveLastLogin(loginType, userName, languageId, autoRepl);
        SaveLoginTypeToDB(loginType, *user);
        userOut = user;
        result = 0;
    } catch (const std::exception&) {
        LogError(tag);
        result = -1;
    }
    return result;
}

std::int32_t clsLogin::loginCertificate(clsUser& user, _ICCryptoUtil& hasher)
{
    const std::string tag = tagOf("Login");
    winplat::BStr identifier;
    // An identifier that cannot be read or is empty sends the login to the serial number, with
    // only the new hash tried.
    if (FAILED(user.Certificate->GetCertificateInfo(ECcd_UID, identifier.put())) || identifier.length() == 0) {
        // No client identifier: the login is named by the serial number.
        user.IsIDDI = false;
        user.DBUserID = decimalSerial(*user.Certificate.get(), hasher);
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci SN", kLogDetail);
    } else {
        user.IsIDDI = true;
        user.DBUserID = winplat::utf16ToUtf8(identifier.view());
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci IDzID bez prefixu", kLogDetail);
    }
    LogMessage(tag, "pokus o hash hesla", kLogDetail);
    user.IsNewHash = true;
    user.DBPassword = GetHashPassword(user.DBUserID, "");
    LogMessage(tag, "hash hesla proveden", kLogDetail);
    std::int32_t e = TryDatabaseConection(user);

    // The older forms, each tried only while the previous one was refused.
    const auto withOlderHash = [&](bool announce) {
        if (announce) LogMessage(tag, "pokus o hash hesla", kLogDetail);
        user.DBPassword = olderHash(hasher, user.DBUserID);
        LogMessage(tag, "hash hesla proveden", kLogDetail);
        const std::int32_t before = e;
        e = TryDatabaseConection(user);
        if (e == kMsgUserRefused) e = before;
    };
    // Example for identifier ABC: first ABC with the new hash, then ABC with the older one, then
    // IDDI:ABC, and last the decimal serial, each step only after a refusal.
    if (user.IsIDDI && isRefused(e) && user.IsNewHash) {
        user.IsNewHash = false;
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci stare hash bez prefixu", kLogDetail);
        withOlderHash(true);
    }
    if (user.IsIDDI && isRefused(e) && !user.IsNewHash) {
        user.DBUserID = "IDDI:" + user.DBUserID;
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci IDzID s prefixem", kLogDetail);
        withOlderHash(true);
    }
    if (user.IsIDDI && isRefused(e) && !user.IsNewHash) {
        // From here the user is marked as logged in by serial number, matching DBUserID.
        user.IsIDDI = false;
        user.DBUserID = decimalSerial(*user.Certificate.get(), hasher);
        LogMessage(tag, "pokus o overeni pripojeni k DB pomoci SN, prihlaseni pomoci IDzDI se nepovedlo", kLogDetail);
        withOlderHash(false);
    }
    return e;
}

}  // namespace dbmender
