// The protections of the SQLite connection that runs a login's SQL. A
// login reaches its current database and nothing else: never the catalog,
// a registry hive or another file, whatever its SQL says.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/sql_error.h"

namespace winplat::embedded {

// What the authorizer refused last: the permission and its object.
struct LoginSqlRefusal {
    std::string permission;
    std::string object;
};

// When the statement that a login runs must stop: the connection sets `at`
// before each statement (its query time-out); SQLite stops the statement
// (SQLITE_INTERRUPT) once `at` has passed, and `passed` tells why it stopped.
struct StatementDeadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
    bool passed = false;
};

// Sets on `db`, which runs nothing but a login's SQL from now on:
// - an authorizer that refuses ATTACH and DETACH, load_extension and every
//   pragma but those that only read or change this connection's own checks
//   (table_info, foreign_keys, ...); it writes each refusal into `refusal`,
//   which must outlive `db`;
// - defensive mode (no writable_schema, no raw page or shadow-table writes),
//   an untrusted schema, no extension loading, no attached database at all
//   (also VACUUM INTO's own attach), no fts3_tokenizer pointers;
// - a progress handler that stops a statement once `deadline` has passed
//   (`deadline` must outlive `db` as well);
// - SQLite's memory in the whole process bounded to 512 MB (a statement
//   that needs more fails with "out of memory");
// - TEMP objects in memory, 64 MB at most ("database or disk is full"
//   beyond), LIKE and GLOB patterns of 1,000 characters at most, instr()
//   and replace() in linear time and trim() with a list of characters
//   stopped at `deadline` (bounded_text_functions.h), so that no single step
//   of a statement outlasts its time-out by much.
// Deep nesting and long preparations are bounded where the statement runs
// (sqlite_work_guard.h); this refuses a connection in a process where that
// guard could not be installed.
// Throws SqlError (statement) when SQLite refuses a setting.
void confineToLoginSql(sqlite3* db, LoginSqlRefusal& refusal, StatementDeadline& deadline);

// Bounds `db`, an in-memory database (master's) that a login may fill, to
// 64 MB of the process's memory: a write beyond fails as "database or disk
// is full", as it would on a full disk. Called before confineToLoginSql.
void limitInMemoryDatabase(sqlite3* db);

// The message of a statement that its deadline stopped after `timeout`.
SqlMessage queryTimeoutExpired(std::chrono::milliseconds timeout);

// The message of a statement that nests too deeply for the stack (views,
// common table expressions or triggers within one another).
SqlMessage stackLimitReached();

// The server's "permission denied" message (229) for a refusal in `database`.
SqlMessage permissionDenied(const LoginSqlRefusal& refusal, std::string_view database);

// How long a login's statement waits for a lock that another connection
// holds: the query time-out of `dataSource` (HKLM kSqlQueryTimeoutsKey, a
// value named after the data source, else the key's default value; decimal
// seconds, default 1800, "0" for no limit). Throws SqlError (configuration)
// for a value that is not a number of seconds.
std::chrono::milliseconds lockTimeoutFor(std::string_view dataSource);

// Makes `db` wait up to `timeout` for a lock (0: without limit).
void setLockTimeout(sqlite3* db, std::chrono::milliseconds timeout);

}  // namespace winplat::embedded
