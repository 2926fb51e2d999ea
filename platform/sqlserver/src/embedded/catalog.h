// The master catalog of an embedded instance (master.db): its databases,
// logins, server-role members, login types and settings. Names compare
// without regard to case, as on a default SQL Server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedded/instance.h"
#include "embedded/password_hash.h"
#include "embedded/sqlite_util.h"

namespace winplat::embedded {

struct DatabaseRecord {
    std::string name;
    std::string dataPath;
    std::string logPath;
    bool dboUseOnly = false;
    // The data file the instance made for the database (by a create or a
    // restore); none for a record of an older catalog that did not keep it.
    std::optional<FileIdentity> dataFile;
};

// Deletes the database's data file and SQLite's files beside it, but only
// when `dataPath` still names the regular file the instance made for it:
// never a link, never another file put in its place.
void removeOwnDatabaseFiles(const DatabaseRecord& record);

enum class LoginKind { sql, windows };

struct LoginRecord {
    std::string name;
    LoginKind kind = LoginKind::sql;
    PasswordHash password;  // SQL logins only
};

class Catalog {
public:
    // Opens the catalog of `instance`. A missing or damaged catalog throws
    // SqlError of `kind` with a text that says so.
    Catalog(const Instance& instance, SqlErrorKind kind);

    // Makes a new catalog for `instance` with the given settings and
    // `creator` as a sysadmin Windows login (none when empty).
    static void create(const Instance& instance, int passwordIterations, const std::string& creator);

    // SQLite's quick integrity check of the catalog file; throws SqlError of `kind`.
    void check(SqlErrorKind kind);

    std::optional<DatabaseRecord> findDatabase(std::string_view name);
    std::vector<DatabaseRecord> databases();
    void addDatabase(const DatabaseRecord& record);     // replaces a record of the same name
    void removeDatabase(std::string_view name);
    void setDboUseOnly(std::string_view name, bool on);
    // The database whose data file is `file` (compared by identity).
    std::optional<DatabaseRecord> databaseUsingFile(const FileIdentity& file);

    std::optional<LoginRecord> findLogin(std::string_view name);
    // The login's number in the catalog (as SUSER_ID gives it).
    std::optional<std::int64_t> loginId(std::string_view name);
    // The PBKDF2 iteration count of new SQL logins (the instance's setting).
    int passwordIterations();
    void addSqlLogin(std::string_view name, std::string_view password);
    void addWindowsLogin(std::string_view name);
    // Removing a login or a role member never leaves the instance without a
    // member of sysadmin: the change that would is undone and throws SqlError
    // (statement, 15405).
    void removeLogin(std::string_view name);
    bool isRoleMember(std::string_view login, std::string_view role);
    void addRoleMember(std::string_view login, std::string_view role);
    void removeRoleMember(std::string_view login, std::string_view role);
    // The logins that are members of sysadmin, in name order.
    std::vector<std::string> administrators();

    void saveLoginType(std::string_view login, std::int64_t type);
    std::optional<std::int64_t> loginType(std::string_view login);

    sqlite3* handle() const noexcept { return db_.get(); }

private:
    bool keepsFileIdentities();
    // Throws (15405) when no login is left in the sysadmin role; `change`
    // names what would have done it.
    void keepAnAdministrator(const std::string& change);
    std::optional<FileIdentity> dataFileOf(std::string_view name);

    SqliteDb db_;
    std::string instanceName_;
};

}  // namespace winplat::embedded
