// instr() and replace() as SQLite defines them, in time that grows with the
// length of their arguments instead of its square. The query time-out stops
// a statement only between two of its steps, never inside one call of a
// function: SQLite's own forms compare the pattern at every byte of the text,
// so a login's instr(zeroblob(2000000), zeroblob(1000000) || x'01') would
// run for half a minute whatever the time-out.
#pragma once

#include <sqlite3.h>

namespace winplat::embedded {

// Puts the linear instr(X, Y) and replace(X, Y, Z) in place of SQLite's on
// `db`, with the same results (positions in characters for text, in bytes
// when both arguments are blobs). Throws SqlError (statement) when SQLite
// refuses them.
void addLinearTextFunctions(sqlite3* db);

}  // namespace winplat::embedded
