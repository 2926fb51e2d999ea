// Small owners around the SQLite C API for the hive store: the connection,
// prepared statements with bound parameters, and the mapping of SQLite
// result codes to the Win32 codes the registry functions return.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat::reg {

// Thrown inside the registry implementation and turned into the function's
// return code at the API boundary; it never leaves the library. `cause`
// says what went wrong with a hive file, for messages ("No space left on
// device", "file is not a database"); it may be empty.
struct StoreError {
    LONG code;
    std::string cause;
};

[[noreturn]] inline void fail(LONG code, std::string cause = {}) { throw StoreError{code, std::move(cause)}; }

// The Win32 code for a failed SQLite call. `writing` tells a failed write
// (ERROR_CANTWRITE) from a failed read (ERROR_CANTREAD) for I/O trouble.
LONG win32FromSqlite(int rc, bool writing);

// Fails with the Win32 code of SQLite's result `rc` on `db` (which may be
// null) and the cause: the system's error for I/O trouble, else SQLite's.
[[noreturn]] void failFromSqlite(sqlite3* db, int rc, bool writing);

// Closes a connection together with the statements cached for it.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement. Every failure throws StoreError, so the key
// store reads as a sequence of plain steps. Prepared statements are kept per
// connection and SQL text and reused: preparing is most of the cost of a
// registry read.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, std::span<const BYTE> data);

    // True while a row is available, false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    std::string_view text(int column) const;
    std::span<const BYTE> blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs SQL text without parameters (schema, pragmas, transaction control).
void execute(sqlite3* db, const char* sql);

}  // namespace winplat::reg
