#include "embedded/catalog.h"

#include <system_error>

#include "embedded/guarded_files.h"
#include "winplat/file_output.h"
#include "winplat/sql_embedded.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSchema = R"sql(
CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE databases(name TEXT PRIMARY KEY COLLATE NOCASE, data_path TEXT NOT NULL, log_path TEXT NOT NULL,
                       dbo_use_only INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL);
CREATE TABLE logins(name TEXT PRIMARY KEY COLLATE NOCASE, kind TEXT NOT NULL CHECK(kind IN ('S', 'W')),
                    salt BLOB, hash BLOB, iterations INTEGER, created TEXT NOT NULL);
CREATE TABLE role_members(role TEXT NOT NULL COLLATE NOCASE, login TEXT NOT NULL COLLATE NOCASE,
                          PRIMARY KEY(role, login));
CREATE TABLE database_files(name TEXT PRIMARY KEY COLLATE NOCASE, device INTEGER NOT NULL, inode INTEGER NOT NULL);
CREATE TABLE login_types(login TEXT PRIMARY KEY COLLATE NOCASE, type INTEGER NOT NULL, saved TEXT NOT NULL);
)sql";

// Catalogs made before the instance kept its files' identities gain the
// table on their first change.
constexpr const char* kFileTable =
    "CREATE TABLE IF NOT EXISTS database_files(name TEXT PRIMARY KEY COLLATE NOCASE, device INTEGER NOT NULL, "
    "inode INTEGER NOT NULL)";

void exec(sqlite3* db, const char* sql, SqlErrorKind kind)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throwSqlite(db, kind);
}

// One write transaction of the catalog, taken at once, so that what a change
// checks cannot change under it before it commits; undone unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE", SqlErrorKind::statement); }
    ~WriteTransaction()
    {
        if (db_ != nullptr)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit()
    {
        exec(db_, "COMMIT", SqlErrorKind::statement);
        db_ = nullptr;
    }

private:
    sqlite3* db_;
};

}  // namespace

Catalog::Catalog(const Instance& instance, SqlErrorKind kind) : instanceName_(instance.name())
{
    const fs::path path = instance.catalogPath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw SqlError(kind, {17, 16, 1, 1,
                              "The master catalog of instance " + instance.name() + " is missing (" + path.string() +
                                  ")."});
    db_ = openSqlite(path.string(), false, kind);
    // Reading the schema fails at once on a file that is not a catalog.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT value FROM settings WHERE name = 'password_iterations'", -1, &probe,
                           nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_.get());
        throw SqlError(kind, {824, 16, 1, 1,
                              "The master catalog of instance " + instance.name() + " is damaged (" + why + ")."});
    }
    sqlite3_finalize(probe);
    exec(db_.get(), "PRAGMA foreign_keys = ON", kind);
}

void Catalog::create(const Instance& instance, int passwordIterations, const std::string& creator)
{
    // Made aside and renamed into place, so that a failed set-up leaves no
    // half catalog; the new file needs no journal for that.
    ScratchFile temporary(instance.folder(), "master.db.new", 0644);
    const auto fail = [&instance](const std::string& why) {
        throw SqlError(SqlErrorKind::configuration,
                       {0, 16, 1, 1, "The master catalog of instance " + instance.name() + " cannot be written in \"" +
                                        instance.folder().string() + "\": " + why});
    };
    if (!temporary)
        fail(temporary.error().message());
    {
        SqliteDb db = openSqlite(temporary.path().string(), false, SqlErrorKind::configuration);
        exec(db.get(), "PRAGMA journal_mode = OFF", SqlErrorKind::configuration);
        exec(db.get(), "BEGIN", SqlErrorKind::configuration);
        exec(db.get(), kSchema, SqlErrorKind::configuration);
        Statement(db.get(), "INSERT INTO settings(name, value) VALUES ('password_iterations', ?)")
            .bind(1, static_cast<std::int64_t>(passwordIterations))
            .run();
        if (!creator.empty()) {
            Statement(db.get(), "INSERT INTO logins(name, kind, created) VALUES (?, 'W', ?)")
                .bind(1, creator)
                .bind(2, timestampNow())
                .run();
            Statement(db.get(), "INSERT INTO role_members(role, login) VALUES ('sysadmin', ?)").bind(1, creator).run();
        }
        exec(db.get(), "COMMIT", SqlErrorKind::configuration);
    }
    if (!temporary.renameTo(instance.catalogPath()))
        fail("it cannot be put in place.");
}

void Catalog::check(SqlErrorKind kind)
{
    Statement quick(db_.get(), "PRAGMA quick_check");
    if (!quick.step() || quick.text(0) != "ok")
        throw SqlError(kind, {824, 16, 1, 1, "The master catalog of instance " + instanceName_ + " is damaged."});
}

void removeOwnDatabaseFiles(const DatabaseRecord& record)
{
    if (!record.dataFile || regularFileIdentity(record.dataPath) != record.dataFile)
        return;
    std::error_code ec;
    fs::remove(record.dataPath, ec);
    // SQLite's journal and log files beside it go with it; a link there is
    // removed as the link it is.
    for (std::string_view suffix : kSqliteCompanions)
        fs::remove(record.dataPath + std::string(suffix), ec);
}

bool Catalog::keepsFileIdentities()
{
    Statement query(db_.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'database_files'");
    return query.step();
}

std::optional<FileIdentity> Catalog::dataFileOf(std::string_view name)
{
    if (!keepsFileIdentities())
        return std::nullopt;
    Statement query(db_.get(), "SELECT device, inode FROM database_files WHERE name = ?");
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(query.integer(0)), static_cast<std::uint64_t>(query.integer(1))};
}

std::optional<DatabaseRecord> Catalog::findDatabase(std::string_view name)
{
    Statement query(db_.get(), "SELECT name, data_path, log_path, dbo_use_only FROM databases WHERE name = ?");
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    DatabaseRecord record{query.text(0), query.text(1), query.text(2), query.integer(3) != 0, std::nullopt};
    record.dataFile = dataFileOf(record.name);
    return record;
}

std::vector<DatabaseRecord> Catalog::databases()
{
    Statement query(db_.get(), "SELECT name, data_path, log_path, dbo_use_only FROM databases");
    std::vector<DatabaseRecord> records;
    while (query.step())
        records.push_back({query.text(0), query.text(1), query.text(2), query.integer(3) != 0, std::nullopt});
    return records;
}

std::optional<DatabaseRecord> Catalog::databaseUsingFile(const FileIdentity& file)
{
    std::vector<std::string> names;
    {
        Statement query(db_.get(), "SELECT name FROM databases ORDER BY name");
        while (query.step())
            names.push_back(query.text(0));
    }
    for (const std::string& name : names) {
        std::optional<DatabaseRecord> record = findDatabase(name);
        // The file its path leads to now, and the file the instance made for it.
        if (record && (fileIdentity(record->dataPath) == file || record->dataFile == file))
            return record;
    }
    return std::nullopt;
}

void Catalog::addDatabase(const DatabaseRecord& record)
{
    WriteTransaction transaction(db_.get());
    exec(db_.get(), kFileTable, SqlErrorKind::statement);
    if (record.dataFile)
        Statement(db_.get(), "INSERT OR REPLACE INTO database_files(name, device, inode) VALUES (?, ?, ?)")
            .bind(1, record.name)
            .bind(2, static_cast<std::int64_t>(record.dataFile->device))
            .bind(3, static_cast<std::int64_t>(record.dataFile->inode))
            .run();
    else
        Statement(db_.get(), "DELETE FROM database_files WHERE name = ?").bind(1, record.name).run();
    Statement(db_.get(),
              "INSERT OR REPLACE INTO databases(name, data_path, log_path, dbo_use_only, created) "
              "VALUES (?, ?, ?, ?, ?)")
        .bind(1, record.name)
        .bind(2, record.dataPath)
        .bind(3, record.logPath)
        .bind(4, std::int64_t{record.dboUseOnly ? 1 : 0})
        .bind(5, timestampNow())
        .run();
    transaction.commit();
}

void Catalog::removeDatabase(std::string_view name)
{
    if (keepsFileIdentities())
        Statement(db_.get(), "DELETE FROM database_files WHERE name = ?").bind(1, name).run();
    Statement(db_.get(), "DELETE FROM databases WHERE name = ?").bind(1, name).run();
}

void Catalog::setDboUseOnly(std::string_view name, bool on)
{
    Statement(db_.get(), "UPDATE databases SET dbo_use_only = ? WHERE name = ?")
        .bind(1, std::int64_t{on ? 1 : 0})
        .bind(2, name)
        .run();
}

std::optional<LoginRecord> Catalog::findLogin(std::string_view name)
{
    Statement query(db_.get(), "SELECT name, kind, salt, hash, iterations FROM logins WHERE name = ?");
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    LoginRecord record;
    record.name = query.text(0);
    record.kind = query.text(1) == "W" ? LoginKind::windows : LoginKind::sql;
    record.password.salt = query.blob(2);
    record.password.hash = query.blob(3);
    const std::int64_t iterations = query.integer(4);
    record.password.iterations = iterations > 0 && iterations <= 0x7FFFFFFF ? static_cast<int>(iterations) : 0;
    return record;
}

std::optional<std::int64_t> Catalog::loginId(std::string_view name)
{
    Statement query(db_.get(), "SELECT rowid FROM logins WHERE name = ?");
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

int Catalog::passwordIterations()
{
    Statement settings(db_.get(), "SELECT value FROM settings WHERE name = 'password_iterations'");
    const std::int64_t configured = settings.step() ? settings.integer(0) : 0;
    return configured > 0 && configured <= 0x7FFFFFFF ? static_cast<int>(configured) : kDefaultPasswordIterations;
}

void Catalog::addSqlLogin(std::string_view name, std::string_view password)
{
    const PasswordHash hash = hashPassword(password, passwordIterations());
    Statement(db_.get(), "INSERT INTO logins(name, kind, salt, hash, iterations, created) VALUES (?, 'S', ?, ?, ?, ?)")
        .bind(1, name)
        .bindBlob(2, hash.salt.data(), static_cast<int>(hash.salt.size()))
        .bindBlob(3, hash.hash.data(), static_cast<int>(hash.hash.size()))
        .bind(4, static_cast<std::int64_t>(hash.iterations))
        .bind(5, timestampNow())
        .run();
}

void Catalog::addWindowsLogin(std::string_view name)
{
    Statement(db_.get(), "INSERT OR IGNORE INTO logins(name, kind, created) VALUES (?, 'W', ?)")
        .bind(1, name)
        .bind(2, timestampNow())
        .run();
}

void Catalog::removeLogin(std::string_view name)
{
    WriteTransaction transaction(db_.get());
    Statement(db_.get(), "DELETE FROM role_members WHERE login = ?").bind(1, name).run();
    Statement(db_.get(), "DELETE FROM login_types WHERE login = ?").bind(1, name).run();
    Statement(db_.get(), "DELETE FROM logins WHERE name = ?").bind(1, name).run();
    keepAnAdministrator("drop the login '" + std::string(name) + "'");
    transaction.commit();
}

std::vector<std::string> Catalog::administrators()
{
    Statement query(db_.get(),
                    "SELECT l.name FROM role_members r JOIN logins l ON l.name = r.login "
                    "WHERE r.role = 'sysadmin' ORDER BY l.name");
    std::vector<std::string> names;
    while (query.step())
        names.push_back(query.text(0));
    return names;
}

void Catalog::keepAnAdministrator(const std::string& change)
{
    if (!administrators().empty())
        return;
    const std::string text = "Cannot " + change + ": the sysadmin role would have no member left, and nobody could "
                             "administer instance " + instanceName_ + ".";
    throw SqlError(SqlErrorKind::statement, {15405, 16, 1, 1, text});
}

bool Catalog::isRoleMember(std::string_view login, std::string_view role)
{
    Statement query(db_.get(), "SELECT 1 FROM role_members WHERE role = ? AND login = ?");
    query.bind(1, role).bind(2, login);
    return query.step();
}

void Catalog::addRoleMember(std::string_view login, std::string_view role)
{
    Statement(db_.get(), "INSERT OR IGNORE INTO role_members(role, login) VALUES (?, ?)")
        .bind(1, role)
        .bind(2, login)
        .run();
}

void Catalog::removeRoleMember(std::string_view login, std::string_view role)
{
    WriteTransaction transaction(db_.get());
    Statement(db_.get(), "DELETE FROM role_members WHERE role = ? AND login = ?").bind(1, role).bind(2, login).run();
    keepAnAdministrator("remove the login '" + std::string(login) + "' from the " + std::string(role) + " role");
    transaction.commit();
}

void Catalog::saveLoginType(std::string_view login, std::int64_t type)
{
    Statement(db_.get(), "INSERT OR REPLACE INTO login_types(login, type, saved) VALUES (?, ?, ?)")
        .bind(1, login)
        .bind(2, type)
        .bind(3, timestampNow())
        .run();
}

std::optional<std::int64_t> Catalog::loginType(std::string_view login)
{
    Statement query(db_.get(), "SELECT type FROM login_types WHERE login = ?");
    query.bind(1, login);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

}  // namespace winplat::embedded
