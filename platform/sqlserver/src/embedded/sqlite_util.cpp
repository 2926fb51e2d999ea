#include "embedded/sqlite_util.h"

namespace winplat::embedded {

namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr LONG kLockTimeoutNumber = 1222;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

SqliteDb openSqlite(const std::string& path, bool create, SqlErrorKind kind)
{
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        const std::string why = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw SqlError(kind, {serverNumberFor(rc, why), 16, 1, 1, "Cannot open the file \"" + path + "\": " + why + "."});
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

LONG serverNumberFor(int sqliteCode, std::string_view text)
{
    switch (sqliteCode & 0xFF) {
    case SQLITE_CONSTRAINT:
        return 2627;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return kLockTimeoutNumber;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return 824;
    case SQLITE_READONLY:
        return 3906;
    case SQLITE_CANTOPEN:
        return 5120;
    case SQLITE_NOMEM:
        return 701;
    default:
        break;
    }
    if (contains(text, "no such table"))
        return 208;
    if (contains(text, "no such column"))
        return 207;
    if (contains(text, "syntax error") || contains(text, "incomplete input"))
        return 102;
    return 50000;
}

bool isLockError(int sqliteCode)
{
    const int primary = sqliteCode & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqlMessage lockTimeoutMessage() { return {kLockTimeoutNumber, 16, 1, 1, "Lock request time out period exceeded."}; }

void throwSqlite(sqlite3* db, SqlErrorKind kind, std::string_view context)
{
    const int rc = sqlite3_extended_errcode(db);
    if (isLockError(rc))
        throw SqlError(kind, lockTimeoutMessage());
    std::string text = sqlite3_errmsg(db);
    if (!context.empty())
        text = std::string(context) + ": " + text;
    throw SqlError(kind, {serverNumberFor(rc, text), 16, 1, 1, std::move(text)});
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        throwSqlite(db, SqlErrorKind::statement);
}

Statement& Statement::bind(int index, std::string_view text)
{
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bindBlob(int index, const void* data, int size)
{
    sqlite3_bind_blob(stmt_, index, data, size, SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(db_, SqlErrorKind::statement);
}

std::string Statement::text(int column) const { return optionalText(column).value_or(std::string()); }

std::optional<std::string> Statement::optionalText(int column) const
{
    const auto* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data == nullptr ? std::string()
                           : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

}  // namespace winplat::embedded
