// Small owners of SQLite handles for the embedded engine, and the one way it
// turns a SQLite failure into a server message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/sql_error.h"

namespace winplat::embedded {

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens `path` (read-write; `create` makes a missing file) with a busy
// timeout of 30 s, so that other processes of the instance wait instead of
// failing (the connection of a login's SQL then takes the data source's own,
// see setLockTimeout).
// Throws SqlError of `kind` with SQLite's reason when it cannot.
SqliteDb openSqlite(const std::string& path, bool create, SqlErrorKind kind);

// The SQL Server error number that stands for a SQLite result code and message.
LONG serverNumberFor(int sqliteCode, std::string_view text);

// Whether a SQLite result code says that a lock was not granted in time
// (another connection holds the database or a table locked).
bool isLockError(int sqliteCode);

// The server's message for a lock not granted in time (1222).
SqlMessage lockTimeoutMessage();

// A SqlError of `kind` from the last failure on `db`; a lock not granted in
// time gives the server's lock time-out message.
[[noreturn]] void throwSqlite(sqlite3* db, SqlErrorKind kind, std::string_view context = {});

// A prepared statement that is finalized with its owner. Bind and read
// helpers count parameters and columns as SQLite does (from 1 and from 0).
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);  // throws SqlError (statement)
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, const void* data, int size);
    // Steps once: true while a row is there. Throws SqlError (statement) on failure.
    bool step();
    void run() { while (step()) {} }

    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace winplat::embedded
