// Faults in SQLite's file operations, for tests of what a kill at an unlucky
// moment or a full disk leaves behind, whatever code opens the database.
#pragma once

namespace testsupport {

// Installed as SQLite's default file layer for the life of the object (one
// at a time; connections opened meanwhile must be closed before it goes),
// it counts the writes, truncations, syncs and deletions SQLite makes of its
// files (databases, journals, super-journals) and, from the `at`-th on (1
// for the first), either ends the process with SIGKILL right before the
// operation or fails every write and truncation as a full disk does
// (SQLITE_FULL, errno ENOSPC); syncs and deletions then still succeed.
class SqliteFileFaults {
public:
    enum class Fault { kill, diskFull };

    SqliteFileFaults(Fault fault, int at);
    ~SqliteFileFaults();
    SqliteFileFaults(const SqliteFileFaults&) = delete;
    SqliteFileFaults& operator=(const SqliteFileFaults&) = delete;

    // The operations counted so far.
    int operations() const;
};

}  // namespace testsupport
