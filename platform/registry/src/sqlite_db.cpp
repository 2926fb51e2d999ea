#include "sqlite_db.h"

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
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    default:
        // NOTADB, CORRUPT, FORMAT, constraint trouble from a foreign
        // schema and the like: the file is not a hive we can trust.
        return ERROR_BADDB;
    }
}

namespace {

bool writingStatement(sqlite3_stmt* stmt) { return stmt != nullptr && !sqlite3_stmt_readonly(stmt); }

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    stmt_.reset(raw);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
}

Statement& Statement::bind(int index, std::int64_t value)
{
    int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // A zero-length text still needs a non-null pointer, else SQLite binds NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    int rc = sqlite3_bind_text(stmt_.get(), index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

Statement& Statement::bindBlob(int index, std::span<const BYTE> data)
{
    int rc = data.empty() ? sqlite3_bind_zeroblob(stmt_.get(), index, 0)
                          : sqlite3_bind_blob(stmt_.get(), index, data.data(), static_cast<int>(data.size()),
                                              SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, false));
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(win32FromSqlite(rc, writingStatement(stmt_.get())));
}

void Statement::run()
{
    while (step()) {
    }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string_view Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    int n = sqlite3_column_bytes(stmt_.get(), column);
    return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::span<const BYTE> Statement::blob(int column) const
{
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_.get(), column));
    int n = sqlite3_column_bytes(stmt_.get(), column);
    return p != nullptr ? std::span<const BYTE>(p, static_cast<std::size_t>(n)) : std::span<const BYTE>();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

void execute(sqlite3* db, const char* sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(win32FromSqlite(rc, true));
}

}  // namespace winplat::reg
