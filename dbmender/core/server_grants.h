// The server rights that the service-pack path gives for an installation,
// and taking them back. The path gives an account only what it lacks (a
// login, or the sysadmin role to a login it has) and afterwards takes back
// only that. What it is about to give is recorded first, in the registry
// (HKEY_LOCAL_MACHINE, the client's key, subkey "ServicePackGrants": one
// REG_SZ value per account, named by the account and holding "login" or
// "sysadmin"), and the record goes once the grant has been taken back. A
// grant that a run could not take back (the program killed while the
// installer ran, a revoke that failed) is thus still on record, and the next
// start takes it back; rights an account had before a run are never on
// record, so they are never taken away.
#pragma once

#include <optional>
#include <string>

namespace winplat {
class SqlDialect;
}

namespace dbmender {

// The registry key of the record, under the client's key.
inline constexpr const char* kServerGrantsKey = "SOFTWARE\\Tellaris\\corvanta\\ServicePackGrants";

// What the service-pack path gives one account.
enum class ServerGrant {
    none,      // the account is sysadmin already
    login,     // a login, put into sysadmin: taken back by revoking the login
    sysadmin,  // sysadmin for the login it had: taken back by dropping it from the role
};

// What `account` lacks for the installer, from its rights as the server
// tells them; none after an error line (tagged `tag`) when they cannot be
// read.
std::optional<ServerGrant> NeededGrant(const char* tag, const winplat::SqlDialect& dialect, const std::string& account);

// Records `grant` for `account`, then gives it (the login as `loginName`).
// False after an error line when the record cannot be written (nothing is
// given then) or a statement fails.
bool GrantServerRights(const char* tag, const winplat::SqlDialect& dialect, const std::string& account,
                       const std::string& loginName, ServerGrant grant);

// Takes back what GrantServerRights gave `account`, then removes its record.
// False after an error line when a statement fails; the record stays then.
bool RevokeServerRights(const char* tag, const winplat::SqlDialect& dialect, const std::string& account,
                        ServerGrant grant);

// Takes back every grant on record (a grant the server no longer shows is
// only removed from the record), with a log line for each, through the
// run's data source and login. True when no record is left; a grant that
// cannot be taken back stays on record, after an error line.
bool TakeBackRecordedGrants();

}  // namespace dbmender
