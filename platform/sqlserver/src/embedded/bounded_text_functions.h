// Text functions of SQLite whose own forms take time in the square of their
// input, with the same results but bounded. The query time-out stops a
// statement only between two of its steps, never inside one call of a
// function: SQLite's instr compares the pattern at every byte of the text, so
// a login's instr(zeroblob(2000000), zeroblob(1000000) || x'01') would run
// for half a minute whatever the time-out. instr() and replace() here search
// in linear time; trim(), ltrim() and rtrim() with a list of characters
// compare as SQLite does (each character of the text with each of the list)
// but stop at the statement's deadline.
#pragma once

#include <sqlite3.h>

#include "embedded/login_sql_guard.h"

namespace winplat::embedded {

// Puts instr(X, Y), replace(X, Y, Z) and trim/ltrim/rtrim(X, Y) in place of
// SQLite's on `db`, with the same results (instr counts characters for text,
// bytes when both arguments are blobs). A trim that is still running at
// `deadline` fails and sets `deadline.passed`; `deadline` must outlive `db`.
// Throws SqlError (statement) when SQLite refuses them.
void addBoundedTextFunctions(sqlite3* db, StatementDeadline& deadline);

}  // namespace winplat::embedded
