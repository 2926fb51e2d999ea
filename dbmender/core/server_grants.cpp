/*
 * Grants an account server rights (a login, sysadmin membership) through statements run by
 * RunMDOScript, and takes them back. Each grant is recorded in the registry under
 * kServerGrantsKey, one value per account named by it, before its statement runs;
 * RevokeServerRights runs the revoke and then drops the record. NeededGrant turns the server's
 * rights answer into the grant still missing, which the caller hands to GrantServerRights and
 * later to RevokeServerRights. TakeBackRecordedGrants walks the records left behind, compares each
 * with what the server now shows, revokes what is still granted and forgets the record.
 */
#include "server_grants.h"

#include <vector>

#include "log_facade.h"
#include "program_values.h"
#include "sqldmo_procedures.h"
#include "winplat/regkey.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_engine.h"

namespace dbmender {

namespace {

constexpr const char* kTagTakeBack = "[mdlMain](TakeBackRecordedGrants)";

constexpr const char* kLoginRecord = "login";
constexpr const char* kSysadminRecord = "sysadmin";

// One statement as a plain command; False after an error line that shows
// `logText` (and `extra`).
bool runAccountStatement(const char* tag, const std::string& statement, const std::string& logText,
                         const std::string& extra)
{
    // Only success counts; whatever RunMDOScript writes into result is discarded.
    std::string result(kDefaultMarker);
    if (RunMDOScript(statement, result)) return true;
    LogError(tag, logText, extra);
    return false;
}

// The role and revoke statements as their error lines show them: the
// account name in square brackets, a role statement ending with ", sysadmin".
std::string loggedStatement(const char* procedure, const std::string& account, bool role)
{
    return std::string(procedure) + " " + winplat::bracketIdentifier(account) + (role ? ", sysadmin" : "");
}

// The account's rights: 0 no login, 1 a login outside sysadmin, 2 sysadmin;
// none after an error line.
std::optional<int> readServerRights(const char* tag, const winplat::SqlDialect& dialect, const std::string& account)
{
    const std::string query = dialect.serverRightsQuery(account);
    std::string answer;
    // The answer must be exactly one digit from 0 to 2: "1" gives 1, while "", "3" or "12" fall
    // through to the error line.
    if (RunMDOScript(query, answer) && answer.size() == 1 && answer[0] >= '0' && answer[0] <= '2')
        return answer[0] - '0';
    LogError(tag, "RunMDOScript(SQL) ", query);
    return std::nullopt;
}

const char* recordText(ServerGrant grant) { return grant == ServerGrant::login ? kLoginRecord : kSysadminRecord; }

// The record of a grant, written (and synced by the registry) before the
// grant; false after an error line.
bool recordGrant(const char* tag, const std::string& account, ServerGrant grant)
{
    // create opens the key or makes it; the value named by the account is overwritten, so an
    // account holds one record at a time, its latest grant.
    winplat::RegKey key;
    LONG code = winplat::RegKey::create(HKEY_LOCAL_MACHINE, kServerGrantsKey, KEY_ALL_ACCESS, key);
    if (code == ERROR_SUCCESS) code = key.setString(account, recordText(grant));
    if (code == ERROR_SUCCESS) {
        LogMessage(tag, std::string("Zaznam o udeleni prav (") + recordText(grant) + "): " + account, kLogInfo);
        return true;
    }
    LogMessage(tag,
               "Udeleni prav nelze zaznamenat do registru (" + winplat::registryErrorMessage(code) + "): " + account,
               kLogError);
    return false;
}

// Removes the record of `account`'s grant; false after an error line.
bool forgetGrant(const char* tag, const std::string& account)
{
    winplat::RegKey key;
    LONG code = winplat::RegKey::open(HKEY_LOCAL_MACHINE, kServerGrantsKey, KEY_ALL_ACCESS, key);
    if (code == ERROR_SUCCESS) code = key.deleteValue(account);
    // A record already gone counts as forgotten, so forgetting the same account twice succeeds.
    if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) return true;
    LogMessage(tag,
               "Zaznam o udeleni prav nelze odstranit (" + winplat::registryErrorMessage(code) + "): " + account,
               kLogError);
    return false;
}

// Takes `grant` back from `account`: the statement only, no record.
bool revokeGrant(const char* tag, const winplat::SqlDialect& dialect, const std::string& account, ServerGrant grant)
{
    // A login grant is taken back by revoking the login alone; its sysadmin membership gets no
    // statement of its own here.
    if (grant == ServerGrant::login)
        return runAccountStatement(tag, dialect.revokeLogin(account), "RunMDOScript(SQL) ",
                                   loggedStatement("sp_revokelogin", account, false));
    if (grant == ServerGrant::sysadmin)
        return runAccountStatement(tag, dialect.dropSysadmin(account), "RunMDOScript(SQL) ",
                                   loggedStatement("sp_dropsrvrolemember", account, true));
    return true;
}

}  // namespace

std::optional<ServerGrant> NeededGrant(const char* tag, const winplat::SqlDialect& dialect, const std::string& account)
{
    const std::optional<int> rights = readServerRights(tag, dialect, account);
    if (!rights) return std::nullopt;
    // Rights 0 need a login (and then the role), 1 only the role, 2 nothing; e.g. rights 1 give
    // ServerGrant::sysadmin.
    return *rights == 0 ? ServerGrant::login : *rights == 1 ? ServerGrant::sysadmin : ServerGrant::none;
}

bool GrantServerRights(const char* tag, const winplat::SqlDialect& dialect, const std::string& account,
                       const std::string& loginName, ServerGrant grant)
{
    if (grant == ServerGrant::none) return true;
    // Recorded first so that a run that stops after the statement still leaves the record
    // TakeBackRecordedGrants needs; a record whose statement never ran is later found ungranted
    // and just forgotten.
    if (!recordGrant(tag, account, grant)) return false;
    if (grant == ServerGrant::login) {
        const std::string statement = dialect.grantLogin(loginName);
        // The login statement takes loginName, while the role statement and the record take
        // account; a failed login grant stops before the role statement and leaves its record in
        // place.
        if (!runAccountStatement(tag, statement, "RunMDOScript(SQL) " + statement, {})) return false;
    }
    return runAccountStatement(tag, dialect.addSysadmin(account), "RunMDOScript(SQL) ",
                               loggedStatement("sp_addsrvrolemember", account, true));
}

bool RevokeServerRights(const char* tag, const winplat::SqlDialect& dialect, const std::string& account,
                        ServerGrant grant)
{
    if (grant == ServerGrant::none) return true;
    if (!revokeGrant(tag, dialect, account, grant)) return false;
    // A record that cannot be removed is logged but does not fail the revoke; a later
    // TakeBackRecordedGrants finds the rights gone and forgets it.
    forgetGrant(tag, account);
    return true;
}

bool TakeBackRecordedGrants()
{
    try {
        winplat::RegKey key;
        const LONG opened = winplat::RegKey::open(HKEY_LOCAL_MACHINE, kServerGrantsKey, KEY_READ, key);
        // No key means no grant was ever recorded, so there is nothing to take back.
        if (opened == ERROR_FILE_NOT_FOUND) return true;
        std::vector<winplat::RegValue> records;
        // A failed open passes its own code on, so both failures share the error line below.
        const LONG listed = opened == ERROR_SUCCESS ? key.values(records) : opened;
        // Closed before any statement runs; forgetGrant opens the key again with write access for
        // each record.
        key.close();
        if (listed != ERROR_SUCCESS) {
            LogMessage(kTagTakeBack, "Zaznam o udeleni prav nelze cist: " + winplat::registryErrorMessage(listed),
                       kLogError);
            return false;
        }
        if (records.empty()) return true;
        // The engine is opened only when records exist; its dialect builds every rights query and
        // revoke below.
        const auto engine = winplat::openSqlEngine(gstrDataSource);
        const winplat::SqlDialect& dialect = engine->dialect();
        bool allTakenBack = true;
        for (const winplat::RegValue& record : records) {
            const std::string& account = record.name;
            std::string text;
            if (record.type == REG_SZ) text.assign(record.data.begin(), record.data.end());
            // Registry string data may carry its terminating null; the text ends at the first one,
            // or stays whole when there is none. Data of any other type stays empty and counts as
            // an unknown record.
            text = text.substr(0, text.find('\0'));
            const ServerGrant grant = text == kLoginRecord      ? ServerGrant::login
                                      : text == kSysadminRecord ? ServerGrant::sysadmin
                                                                : ServerGrant::none;
            if (grant == ServerGrant::none) {
                // Not a record of this program's: left for the administrator.
                LogMessage(kTagTakeBack, "Neznamy zaznam o udeleni prav: " + account, kLogError);
                allTakenBack = false;
                continue;
            }
            // An unreadable rights answer keeps the record for a later pass.
            const std::optional<int> rights = readServerRights(kTagTakeBack, dialect, account);
            if (!rights) {
                allTakenBack = false;
                continue;
            }
            // A grant the server no longer shows (the run ended before it,
            // or someone took it back) has nothing left to take back.
            const bool granted = grant == ServerGrant::login ? *rights != 0 : *rights == 2;
            // A failed revoke keeps the record and the pass goes on with the next account.
            if (granted && !revokeGrant(kTagTakeBack, dialect, account, grant)) {
                allTakenBack = false;
                continue;
            }
            if (!forgetGrant(kTagTakeBack, account)) allTakenBack = false;
            LogMessage(kTagTakeBack,
                       std::string(granted ? "Odebrana prava (" : "Prava uz nejsou udelena (") + text +
                           "), ktera udelil nedokonceny beh instalace service packu: " + account,
                       kLogInfo);
        }
        return allTakenBack;
    } catch (...) {
        LogError(kTagTakeBack);
        return false;
    }
}

}  // namespace dbmender
