#include "sqlite_db.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <string>
#include <unordered_map>
#include <vector>

namespace winplat::reg {

LONG win32FromSqlite(int rc, bool writing)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // Another writer held the hive for longer than we wait: nothing is
        // wrong with the file, and the call may be tried again.
        return ERROR_BUSY;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PROTOCOL:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    default:
        // NOTADB, CORRUPT, FORMAT, constraint trouble from a foreign
        // schema and the like: the file is not a hive we can trust.
        return ERROR_BADDB;
    }
}

void failFromSqlite(sqlite3* db, int rc, bool writing)
{
    std::string cause;
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL) {
        // What SQLite reports when a write finds no room on the disk.
        cause = std::generic_category().message(ENOSPC);
    } else if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && db != nullptr &&
               sqlite3_system_errno(db) != 0) {
        cause = std::generic_category().message(sqlite3_system_errno(db));
    } else {
        cause = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    fail(win32FromSqlite(rc, writing), std::move(cause));
}

namespace {

bool writingStatement(sqlite3_stmt* stmt) { return stmt != nullptr && !sqlite3_stmt_readonly(stmt); }

// Idle prepared statements by connection and SQL text. A statement is taken
// out while a Statement uses it and put back, reset, when that ends. Never
// destroyed, so the registry stays usable from static destructors at exit.
class StatementCache {
public:
    sqlite3_stmt* take(sqlite3* db, const std::string& sql)
    {
        std::lock_guard lock(mutex_);
        auto connection = idle_.find(db);
        if (connection == idle_.end())
            return nullptr;
        auto entry = connection->second.find(sql);
        if (entry == connection->second.end() || entry->second.empty())
            return nullptr;
        sqlite3_stmt* stmt = entry->second.back();
        entry->second.pop_back();
        return stmt;
    }

    void giveBack(sqlite3* db, const std::string& sql, sqlite3_stmt* stmt)
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        try {
            std::lock_guard lock(mutex_);
            idle_[db][sql].push_back(stmt);
        } catch (...) {
            sqlite3_finalize(stmt);
        }
    }

    void forget(sqlite3* db)
    {
        std::lock_guard lock(mutex_);
        auto connection = idle_.find(db);
        if (connection == idle_.end())
            return;
        for (auto& [sql, statements] : connection->second)
            for (sqlite3_stmt* stmt : statements)
                sqlite3_finalize(stmt);
        idle_.erase(connection);
    }

private:
    std::mutex mutex_;
    std::unordered_map<sqlite3*, std::unordered_map<std::string, std::vector<sqlite3_stmt*>>> idle_;
};

StatementCache& statementCache()
{
    static StatementCache* cache = new StatementCache;
    return *cache;
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const
{
    statementCache().forget(db);
    sqlite3_close_v2(db);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql)
{
    stmt_ = statementCache().take(db_, sql_);
    if (stmt_ != nullptr)
        return;
    int rc = sqlite3_prepare_v3(db_, sql_.data(), static_cast<int>(sql_.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                                nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        failFromSqlite(db_, rc, false);
    }
}

Statement::~Statement()
{
    if (stmt_ != nullptr)
        statementCache().giveBack(db_, sql_, stmt_);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // A zero-length text still needs a non-null pointer, else SQLite binds NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    int rc = sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

Statement& Statement::bindBlob(int index, std::span<const BYTE> data)
{
    int rc = data.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                          : sqlite3_bind_blob(stmt_, index, data.data(), static_cast<int>(data.size()),
                                              SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    failFromSqlite(db_, rc, writingStatement(stmt_));
}

void Statement::run()
{
    while (step()) {
    }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::span<const BYTE> Statement::blob(int column) const
{
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p != nullptr ? std::span<const BYTE>(p, static_cast<std::size_t>(n)) : std::span<const BYTE>();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void execute(sqlite3* db, const char* sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failFromSqlite(db, rc, true);
}

}  // namespace winplat::reg
