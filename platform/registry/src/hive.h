// The two hive files and the process's connections to them. A hive is one
// SQLite file: HKEY_LOCAL_MACHINE in machine.hive, HKEY_CURRENT_USER in
// user.hive, both in $WINPLAT_ROOT when it is set, else the machine hive in
// /var/lib/winplat and the user hive in the user's XDG config folder.
//
// Whether a hive may be written is decided when it is first opened: the file
// (or, before it exists, its folder) must carry at least one write
// permission bit and be writable for this process, and the folder too (the
// journal or write-ahead log lives beside the file). The permission-bit test
// keeps a read-only hive read-only for root as well, the way a read-only file
// stays read-only for an administrator. A hive that does not exist reads as
// empty and is made by the first write (a read makes no file, so that a
// mistyped WINPLAT_ROOT starts no registry); one that cannot be made stays
// empty and read-only. One that is there but may not be read, or lies in
// a folder this process may not search, gives ERROR_ACCESS_DENIED. Writes to
// a read-only hive fail with ERROR_ACCESS_DENIED; reads still work. A relative
// WINPLAT_ROOT gives ERROR_BAD_PATHNAME.
//
// Durability: both hives keep SQLite's rollback journal, and a commit is
// synced before the call returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "key_store.h"

namespace winplat::reg {

enum class HiveKind { Machine, User };
enum class TxMode { Read, Write };

struct HiveLocation {
    std::string file;
    std::string folder;
    unsigned folderMode;  // for a folder we create
    unsigned fileMode;    // for a file we create
};

// Where the hive lives, read from the environment at each call.
HiveLocation locateHive(HiveKind kind);

// True when `path` names the file of either hive or one of the files SQLite
// keeps beside it (-journal, -wal, -shm): the same file where both exist,
// else the same folder and name. Nothing throws; a hive that cannot be
// located (a relative WINPLAT_ROOT) is no match.
bool isHiveFile(const std::string& path) noexcept;

// Runs `work` in one transaction of the hive, opening the hive first when
// this process has not yet done so. The transaction commits when `work`
// returns ERROR_SUCCESS and rolls back otherwise. Write transactions take
// the write lock at once and wait while another process holds it, so
// concurrent writers never lose each other's changes. `work` learns whether
// the hive may be written at all. Failures of the store arrive as StoreError.
LONG runInHive(HiveKind kind, TxMode mode, const std::function<LONG(KeyStore&, bool writable)>& work);

// Closes the cached connections, so the next call reads WINPLAT_ROOT and
// the file permissions again. Not while this thread has a batch open.
void closeHives();

// A batch makes this thread's runInHive calls one transaction until it is
// committed or abandoned; each call stays a unit of its own inside it (a
// failed call is undone alone). The batch holds both hives for its life:
// other threads of the process wait. beginBatch is false when this thread
// has one open already. commitBatch commits what the batch wrote in both
// hives as one (or, when another process keeps the hives from being joined,
// the one hive it was let write; a write to the other one gets ERROR_BUSY)
// and ends the batch; abandonBatch rolls back.
bool beginBatch();
LONG commitBatch();
void abandonBatch() noexcept;

// What made the last runInHive or commitBatch of this thread fail when the
// cause lay in a hive file (ERROR_BADDB, ERROR_CANTOPEN, ERROR_CANTREAD,
// ERROR_CANTWRITE): the code, the file or files concerned (both for a
// commit across the two) and the cause; code ERROR_SUCCESS when it did not.
struct HiveFault {
    LONG code = ERROR_SUCCESS;
    std::vector<std::string> files;
    std::string cause;
};
HiveFault lastHiveFault();

// How long a write waits for another process's lock before ERROR_BUSY.
void setBusyWait(int milliseconds);

}  // namespace winplat::reg
