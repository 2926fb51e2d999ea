/*
 * Wraps SQLite's default file layer (VFS) in one that counts writes, truncations, syncs and
 * deletes. Once the count reaches a chosen number, the layer either kills the process or makes
 * writes and truncations fail as on a full disk. The constructor copies the default VFS, swaps in
 * its own open, delete, access and full-path functions, and registers the copy as the default.
 * Each opened file holds the layer's header followed by the real file, and kMethods forwards every
 * file call to it. All state sits in one global, so only one instance may exist at a time, and the
 * destructor makes the real layer the default again.
 */
#include "testsupport/sqlite_file_faults.h"

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace testsupport {

namespace {

// The layer's state: SQLite calls it through plain function pointers.
struct State {
    // Null while no SqliteFileFaults exists; the constructor checks this to refuse a second
    // instance.
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs layer{};
    SqliteFileFaults::Fault fault = SqliteFileFaults::Fault::kill;
    // The 1-based number of the first faulting operation: with at = 3, the first two go through.
    int at = 0;
    int operations = 0;
};
State state;

// Counts an operation; false when it is to fail as on a full disk (only
// asked for writes and truncations).
bool proceed(bool canFillTheDisk)
{
    // Once the count is reached every later counted operation faults too, so with full disk at 3,
    // writes 3, 4 and 5 all fail.
    if (++state.operations < state.at) return true;
    // SIGKILL cannot be caught, so the process ends before SQLite finishes the operation.
    if (state.fault == SqliteFileFaults::Fault::kill) ::raise(SIGKILL);
    // Syncs and deletes pass false, so for them only the kill fault takes effect.
    return !canFillTheDisk;
}

// A file of the layer: its own header, then the real layer's file.
struct LayerFile {
    sqlite3_file base;
    // Correct only because szOsFile reserves sizeof(LayerFile) plus the real file's size, so the
    // bytes right after the header belong to the real file.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->real(); }

int fullDisk()
{
    // errno is set the way a real full disk would leave it.
    errno = ENOSPC;
    return SQLITE_FULL;
}

int layerClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int layerRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xRead(realOf(f), data, amount, offset);
}
int layerWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    return proceed(true) ? realOf(f)->pMethods->xWrite(realOf(f), data, amount, offset) : fullDisk();
}
int layerTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return proceed(true) ? realOf(f)->pMethods->xTruncate(realOf(f), size) : fullDisk();
}
int layerSync(sqlite3_file* f, int flags)
{
    // proceed's result is ignored: a sync is only ever counted or killed, never failed.
    proceed(false);
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int layerFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int layerLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int layerUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int layerCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int layerFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int layerSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int layerDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int layerShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int layerShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void layerShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int layerShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int layerFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int layerUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, page);
}

// Version 3 methods: the real layer of this platform (unix) has them all.
const sqlite3_io_methods kMethods = {
    3,           layerClose,     layerRead,     layerWrite,           layerTruncate,       layerSync,
    layerFileSize, layerLock,    layerUnlock,   layerCheckReservedLock, layerFileControl, layerSectorSize,
    layerDeviceCharacteristics, layerShmMap, layerShmLock, layerShmBarrier, layerShmUnmap, layerFetch,
    layerUnfetch,
};

int layerOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* mine = reinterpret_cast<LayerFile*>(file);
    // pMethods stays null until the real open succeeds, because SQLite calls xClose on a file only
    // when pMethods is set.
    mine->base.pMethods = nullptr;
    const int rc = state.real->xOpen(state.real, name, mine->real(), flags, outFlags);
    if (rc == SQLITE_OK) mine->base.pMethods = &kMethods;
    return rc;
}

int layerDelete(sqlite3_vfs*, const char* name, int syncFolder)
{
    // A delete is counted like a sync and can only trigger the kill fault.
    proceed(false);
    return state.real->xDelete(state.real, name, syncFolder);
}

int layerAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return state.real->xAccess(state.real, name, flags, out);
}

int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return state.real->xFullPathname(state.real, name, size, out);
}

}  // namespace

SqliteFileFaults::SqliteFileFaults(Fault fault, int at)
{
    if (state.real != nullptr) throw std::logic_error("one SqliteFileFaults at a time");
    // Initialization makes sure the default VFS exists before it is looked up.
    sqlite3_initialize();
    state.real = sqlite3_vfs_find(nullptr);
    // The copy below carries over the real layer's version 3 functions unchanged.
    if (state.real == nullptr || state.real->iVersion < 3) throw std::runtime_error("no SQLite file layer to wrap");
    state.fault = fault;
    state.at = at;
    state.operations = 0;
    // The real layer's other functions do not look at the layer they are
    // handed (time, randomness, libraries, system calls).
    state.layer = *state.real;
    state.layer.pNext = nullptr;
    state.layer.zName = "testsupport-file-faults";
    // Each file gets room for the layer's header and, right after it, the real layer's file.
    state.layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + state.real->szOsFile;
    state.layer.xOpen = layerOpen;
    state.layer.xDelete = layerDelete;
    state.layer.xAccess = layerAccess;
    state.layer.xFullPathname = layerFullPathname;
    // The 1 makes the layer the default, so connections that name no VFS go through it.
    sqlite3_vfs_register(&state.layer, 1);
}

SqliteFileFaults::~SqliteFileFaults()
{
    // Unregistering the wrapper and registering the real layer again makes the real layer the
    // default.
    sqlite3_vfs_unregister(&state.layer);
    sqlite3_vfs_register(state.real, 1);
    // Clearing real allows a new instance afterwards.
    state.real = nullptr;
}

// The count so far; a test can run once without faults to learn how many operations exist and
// choose at from that.
int SqliteFileFaults::operations() const { return state.operations; }

}  // namespace testsupport
