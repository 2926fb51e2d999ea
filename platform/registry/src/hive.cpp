#include "hive.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "sqlite_db.h"
#include "winplat/file_output.h"

namespace winplat::reg {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// How long BEGIN IMMEDIATE and COMMIT wait in all for another process's
// write lock, in attempts of at most kBusyTimeoutMs, before the call gives
// up with ERROR_BUSY.
std::atomic<int> busyWaitMs{30000};

int busyAttempts() { return std::max(1, busyWaitMs.load() / kBusyTimeoutMs); }
int busyTimeoutMs() { return std::min(kBusyTimeoutMs, busyWaitMs.load()); }

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    fail(ERROR_CANTOPEN);
}

std::string userConfigFolder()
{
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return config;
    return homeFolder() + "/.config";
}

// True when the path carries a write permission bit and this process may
// write it (see hive.h for why both).
bool mayWrite(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and any missing parents; the folder itself gets exactly
// `mode` when we create it. True when it exists afterwards.
bool ensureFolder(const std::string& folder, mode_t mode)
{
    if (isFolder(folder))
        return true;
    for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1)) {
        std::string parent = folder.substr(0, pos);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (::mkdir(folder.c_str(), mode) == 0)
        ::chmod(folder.c_str(), mode);
    return isFolder(folder);
}

// Creates the hive file with exactly `mode` (no umask), unless another
// process got there first. True when the file exists afterwards.
bool ensureFile(const std::string& file, mode_t mode)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        int rc = ::fchmod(fd, mode);
        ::close(fd);
        return rc == 0;
    }
    return errno == EEXIST;
}

bool busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// One transaction; rolls back unless committed.
class Transaction {
public:
    Transaction(sqlite3* db, TxMode mode) : db_(db)
    {
        const char* begin = mode == TxMode::Write ? "BEGIN IMMEDIATE" : "BEGIN";
        retryWhileBusy(begin, mode == TxMode::Write);
        active_ = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction()
    {
        if (active_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        retryWhileBusy("COMMIT", true);
        active_ = false;
    }

private:
    void retryWhileBusy(const char* sql, bool writing)
    {
        int rc = SQLITE_OK;
        sqlite3_busy_timeout(db_, busyTimeoutMs());
        for (int attempt = 0, attempts = busyAttempts(); attempt < attempts; ++attempt) {
            rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
            if (!busy(rc))
                break;
        }
        if (rc != SQLITE_OK)
            fail(win32FromSqlite(rc, writing));
    }

    sqlite3* db_;
    bool active_ = false;
};

// One call inside a batch: undone alone when it fails, so that a failed call
// leaves the batch as it was, as a failed call outside a batch leaves the hive.
class Savepoint {
public:
    explicit Savepoint(sqlite3* db) : db_(db) { execute(db_, "SAVEPOINT registry_call"); }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint()
    {
        if (!released_) {
            sqlite3_exec(db_, "ROLLBACK TO registry_call", nullptr, nullptr, nullptr);
            sqlite3_exec(db_, "RELEASE registry_call", nullptr, nullptr, nullptr);
        }
    }
    void release()
    {
        execute(db_, "RELEASE registry_call");
        released_ = true;
    }

private:
    sqlite3* db_;
    bool released_ = false;
};

struct OpenedHive {
    SqliteDb db;
    bool writable = false;
    bool missing = false;  // the file is not there yet: an empty stand-in
};

SqliteDb openDatabase(const char* path, int flags)
{
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path, &raw, flags, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK)
        fail(rc == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32FromSqlite(rc, false));
    sqlite3_busy_timeout(db.get(), busyTimeoutMs());
    // The file is outside input: no schema-defined functions or views may
    // run with our rights, and SQL cannot be used to damage the file.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return db;
}

void createKeyPath(sqlite3* db, std::initializer_list<const char*> names)
{
    KeyStore store(db);
    KeyId key = kRootKey;
    for (const char* name : names) {
        auto child = store.findChild(key, name);
        key = child ? *child : store.createChild(key, name);
    }
}

void initializeSchema(sqlite3* db, HiveKind kind)
{
    KeyStore::createSchema(db);
    // HKEY_CLASSES_ROOT is a view of this key, which Windows always has.
    if (kind == HiveKind::Machine)
        createKeyPath(db, {"SOFTWARE", "Classes"});
}

// A hive that is not there and cannot be made: empty, and nobody writes it.
OpenedHive emptyHive(HiveKind kind)
{
    OpenedHive hive{openDatabase(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), false};
    initializeSchema(hive.db.get(), kind);
    return hive;
}

// The nearest folder on the way to `folder` that exists (the folder itself
// when it does).
std::string nearestExistingFolder(std::string folder)
{
    while (!isFolder(folder)) {
        std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return "/";
        folder.resize(slash);
    }
    return folder;
}

// A hive that is not there yet, as a read sees it: empty, without making
// the file (a read must not start a registry where a mistyped root points).
// It counts as writable when the file could be made; the first write makes it.
OpenedHive missingHive(HiveKind kind, const HiveLocation& where)
{
    OpenedHive hive = emptyHive(kind);
    hive.writable = mayWrite(nearestExistingFolder(where.folder));
    hive.missing = true;
    return hive;
}

// The user hive commits to a write-ahead log beside the file, synced only at
// its checkpoints (hive.h says what that keeps): a commit costs no disk sync,
// which the few values a program saves on its way would otherwise pay one by
// one. The log and its index stay when the connection closes, so that an open
// which may not create files in the folder still finds them. The machine
// hive keeps the rollback journal: other users read it without the right to
// write beside it, which the log's shared index would need. While another
// process holds the hive in the other mode it stays as it is; a later open
// switches it.
void useWriteAheadLog(sqlite3* db)
{
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    try {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        if (!mode.step() || mode.text(0) != "wal")
            return;
    } catch (const StoreError& e) {
        if (e.code == ERROR_BUSY)
            return;
        throw;
    }
    execute(db, "PRAGMA synchronous=NORMAL");
}

void checkIntegrity(sqlite3* db)
{
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.step() || check.text(0) != "ok" || !KeyStore::hasSoundRoot(db))
        fail(ERROR_BADDB);
}

// Opens the hive; a missing one is made only when `create` is set.
OpenedHive openHive(HiveKind kind, bool create)
{
    HiveLocation where = locateHive(kind);
    struct stat st {};
    // The hive file itself, never what a link at its name points at (links
    // in the folders above it are the installation's own).
    if (::lstat(where.file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            fail(ERROR_CANTOPEN);
        if (::faccessat(AT_FDCWD, where.file.c_str(), R_OK, AT_EACCESS) != 0)
            fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN);
    } else if (errno != ENOENT) {
        // Only a hive that is not there is a new hive: one we may not see
        // (a folder of another user) must not read as empty, nor be
        // started afresh by the next write.
        fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN);
    } else if (!create) {
        return missingHive(kind, where);
    } else if (!ensureFolder(where.folder, where.folderMode) || !mayWrite(where.folder) ||
               !ensureFile(where.file, where.fileMode)) {
        return emptyHive(kind);
    }

    bool writable = mayWrite(where.file) && mayWrite(where.folder);
    OpenedHive hive{openDatabase(where.file.c_str(),
                                 (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW),
                    writable};
    sqlite3* db = hive.db.get();
    {
        Transaction tx(db, writable ? TxMode::Write : TxMode::Read);
        if (!KeyStore::isHive(db)) {
            if (!KeyStore::isEmptyDatabase(db))
                fail(ERROR_BADDB);
            if (!writable)
                return emptyHive(kind);
            initializeSchema(db, kind);
        }
        checkIntegrity(db);
        tx.commit();
    }
    if (writable && kind == HiveKind::User)
        useWriteAheadLog(db);
    return hive;
}

struct HiveSlot {
    std::mutex mutex;
    pid_t owner = 0;
    OpenedHive hive;
};

// Never destroyed (see handles() in registry.cpp): the registry stays usable
// from static destructors at exit. Every change is committed by then.
std::size_t slotIndex(HiveKind kind) { return kind == HiveKind::Machine ? 0 : 1; }

HiveSlot& slotFor(HiveKind kind)
{
    static HiveSlot* slots = new HiveSlot[2];
    return slots[slotIndex(kind)];
}

// A batch of this thread: it holds both hives' slots for its life (in one
// order, so two batches cannot deadlock) and the transaction of each hive it
// has touched.
struct Batch {
    std::unique_lock<std::mutex> locks[2];
    std::optional<Transaction> transactions[2];
    LONG failure = ERROR_SUCCESS;
};

thread_local std::unique_ptr<Batch> currentBatch;

// A connection opened before fork() belongs to the parent; SQLite must not
// use or close it in the child. It is kept here, unused (and never freed,
// as the leak checker would otherwise count it).
void abandonInheritedConnection(HiveSlot& slot)
{
    static std::vector<sqlite3*>& inherited = *new std::vector<sqlite3*>;
    if (slot.hive.db)
        inherited.push_back(slot.hive.db.release());
    slot.owner = 0;
}

bool isStorageFault(LONG code)
{
    return code == ERROR_BADDB || code == ERROR_CANTOPEN || code == ERROR_CANTREAD || code == ERROR_CANTWRITE;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes sure this process has the hive open; `create` (for a write) makes a
// missing hive's file. A missing hive is looked for again at each call, as
// another process may have made it meanwhile.
void openSlot(HiveSlot& slot, HiveKind kind, bool create)
{
    if (slot.hive.db && slot.owner != ::getpid())
        abandonInheritedConnection(slot);
    if (slot.hive.db && slot.hive.missing && (create || fileExists(locateHive(kind).file)))
        slot.hive = OpenedHive{};
    if (!slot.hive.db) {
        slot.hive = openHive(kind, create);
        slot.owner = ::getpid();
    }
}

LONG runLocked(HiveSlot& slot, HiveKind kind, TxMode mode,
               const std::function<LONG(KeyStore&, bool writable)>& work)
{
    openSlot(slot, kind, mode == TxMode::Write);
    if (mode == TxMode::Write && !slot.hive.writable)
        return ERROR_ACCESS_DENIED;
    Transaction tx(slot.hive.db.get(), mode);
    KeyStore store(slot.hive.db.get());
    LONG rc = work(store, slot.hive.writable);
    if (rc == ERROR_SUCCESS)
        tx.commit();
    return rc;
}

// A call inside this thread's batch: the hive's transaction is begun at the
// batch's first call on it (for writing when the hive may be written) and
// each call is a savepoint in it.
LONG runInBatch(Batch& batch, HiveKind kind, TxMode mode, const std::function<LONG(KeyStore&, bool writable)>& work)
{
    if (batch.failure != ERROR_SUCCESS)
        return batch.failure;
    HiveSlot& slot = slotFor(kind);
    std::optional<Transaction>& transaction = batch.transactions[slotIndex(kind)];
    try {
        if (!transaction) {
            // A batch is there to write: its hive is made at its first call.
            openSlot(slot, kind, true);
            transaction.emplace(slot.hive.db.get(), slot.hive.writable ? TxMode::Write : TxMode::Read);
        }
        if (mode == TxMode::Write && !slot.hive.writable)
            return ERROR_ACCESS_DENIED;
        Savepoint call(slot.hive.db.get());
        KeyStore store(slot.hive.db.get());
        LONG rc = work(store, slot.hive.writable);
        if (rc == ERROR_SUCCESS)
            call.release();
        return rc;
    } catch (const StoreError& e) {
        if (isStorageFault(e.code)) {
            // The batch is lost with the connection; commit reports it.
            transaction.reset();
            slot.hive = OpenedHive{};
            batch.failure = e.code;
        }
        throw;
    }
}

}  // namespace

HiveLocation locateHive(HiveKind kind)
{
    const char* fileName = kind == HiveKind::Machine ? "machine.hive" : "user.hive";
    mode_t fileMode = kind == HiveKind::Machine ? 0644 : 0600;
    if (const char* root = std::getenv("WINPLAT_ROOT"); root != nullptr && *root != '\0') {
        // A relative root would put the registry wherever the program
        // happens to run, and quietly start an empty one there.
        if (root[0] != '/')
            fail(ERROR_BAD_PATHNAME);
        return {std::string(root) + "/" + fileName, root, 0700, fileMode};
    }
    if (kind == HiveKind::Machine)
        return {"/var/lib/winplat/machine.hive", "/var/lib/winplat", 0755, fileMode};
    std::string folder = userConfigFolder() + "/winplat";
    return {folder + "/" + fileName, folder, 0700, fileMode};
}

// SQLite's own files beside a database: the rollback journal, the
// write-ahead log and its index. Writing any of them damages the hive as
// surely as writing the hive itself.
constexpr const char* kCompanionSuffixes[] = {"", "-journal", "-wal", "-shm"};

bool isHiveFile(const std::string& path) noexcept
{
    try {
        for (HiveKind kind : {HiveKind::Machine, HiveKind::User}) {
            HiveLocation where;
            try {
                where = locateHive(kind);
            } catch (const StoreError&) {
                continue;
            }
            for (const char* suffix : kCompanionSuffixes)
                if (winplat::SameFileEntry(path, where.file + suffix))
                    return true;
        }
        return false;
    } catch (...) {
        return true;  // out of memory: refusing is the safe answer
    }
}

LONG runInHive(HiveKind kind, TxMode mode, const std::function<LONG(KeyStore&, bool writable)>& work)
{
    if (currentBatch)
        return runInBatch(*currentBatch, kind, mode, work);
    HiveSlot& slot = slotFor(kind);
    std::lock_guard lock(slot.mutex);
    try {
        return runLocked(slot, kind, mode, work);
    } catch (const StoreError& e) {
        // Trouble with the file: open it afresh next time.
        if (isStorageFault(e.code))
            slot.hive = OpenedHive{};
        throw;
    }
}

void closeHives()
{
    for (HiveKind kind : {HiveKind::Machine, HiveKind::User}) {
        HiveSlot& slot = slotFor(kind);
        std::lock_guard lock(slot.mutex);
        if (slot.hive.db && slot.owner != ::getpid())
            abandonInheritedConnection(slot);
        slot.hive = OpenedHive{};
    }
}

bool beginBatch()
{
    if (currentBatch)
        return false;
    auto batch = std::make_unique<Batch>();
    batch->locks[0] = std::unique_lock(slotFor(HiveKind::Machine).mutex);
    batch->locks[1] = std::unique_lock(slotFor(HiveKind::User).mutex);
    currentBatch = std::move(batch);
    return true;
}

LONG commitBatch()
{
    std::unique_ptr<Batch> batch = std::move(currentBatch);
    if (!batch)
        return ERROR_INVALID_PARAMETER;
    if (batch->failure != ERROR_SUCCESS)
        return batch->failure;
    try {
        for (auto& transaction : batch->transactions)
            if (transaction)
                transaction->commit();
        return ERROR_SUCCESS;
    } catch (const StoreError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void abandonBatch() noexcept { currentBatch.reset(); }

void setBusyWait(int milliseconds) { busyWaitMs = std::max(0, milliseconds); }

}  // namespace winplat::reg
