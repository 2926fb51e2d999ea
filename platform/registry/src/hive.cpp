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
#include <string_view>
#include <system_error>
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
    fail(ERROR_CANTOPEN, "the home folder of this account is not known");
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
            failFromSqlite(db_, rc, writing);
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
        failFromSqlite(db.get(), rc, false);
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

// Both hives keep SQLite's rollback journal: a commit across both is then
// one (SQLite's super-journal), and other users read the machine hive
// without the right to write beside it, which a write-ahead log's shared
// index would need. A hive that earlier versions switched to a write-ahead
// log is switched back; while another process holds it in that mode it
// stays so, and a batch then writes only one hive (batchConnection).
bool inWriteAheadLogMode(sqlite3* db, const std::string& schema)
{
    Statement mode(db, "PRAGMA " + schema + ".journal_mode");
    return mode.step() && mode.text(0) == "wal";
}

void useRollbackJournal(sqlite3* db)
{
    if (!inWriteAheadLogMode(db, "main"))
        return;
    try {
        execute(db, "PRAGMA journal_mode=DELETE");
    } catch (const StoreError& e) {
        if (e.code != ERROR_BUSY)
            throw;
    }
}

void checkIntegrity(sqlite3* db)
{
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.step())
        fail(ERROR_BADDB, "SQLite's integrity check gives no answer");
    if (std::string_view found = check.text(0); found != "ok") {
        // The first finding, without the line that names the schema.
        if (found.rfind("*** ", 0) == 0 && found.find('\n') != std::string_view::npos)
            found.remove_prefix(found.find('\n') + 1);
        fail(ERROR_BADDB, "SQLite's integrity check finds: " + std::string(found.substr(0, found.find('\n'))));
    }
    if (!KeyStore::hasSoundRoot(db))
        fail(ERROR_BADDB, "its root key is missing or has a parent key");
}

// What stands at a hive's name instead of a file, for messages.
std::string entryKind(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "a device";
}

// A hive that cannot be reached for the system's reason `error`.
[[noreturn]] void failFromErrno(int error)
{
    fail(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN, std::generic_category().message(error));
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
            fail(ERROR_CANTOPEN, "it is " + entryKind(st) + ", not a file");
        if (::faccessat(AT_FDCWD, where.file.c_str(), R_OK, AT_EACCESS) != 0)
            failFromErrno(errno);
    } else if (errno != ENOENT) {
        // Only a hive that is not there is a new hive: one we may not see
        // (a folder of another user) must not read as empty, nor be
        // started afresh by the next write.
        failFromErrno(errno);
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
                fail(ERROR_BADDB, "it is a SQLite database of another program");
            if (!writable)
                return emptyHive(kind);
            initializeSchema(db, kind);
        }
        checkIntegrity(db);
        tx.commit();
    }
    if (writable)
        useRollbackJournal(db);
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
// order, so two batches cannot deadlock). When both hives may be written,
// its calls run in one connection that holds both (the machine hive as
// "main", the user hive attached as "user") and in one transaction over
// both, whose commit SQLite makes atomic across the two files with a
// super-journal beside the machine hive: after a kill or a power loss at
// any point both hives are as before or both as after, also for a process
// that opens only one of them (SQLite rolls a hot journal back while its
// super-journal is there). Otherwise each hive it touches gets a transaction
// in its own connection, and it may write only one of them.
struct Batch {
    std::unique_lock<std::mutex> locks[2];
    bool started = false;
    SqliteDb joined;
    std::optional<Transaction> joinedTransaction;
    std::optional<Transaction> transactions[2];
    std::optional<HiveKind> written;  // without `joined`: the hive it writes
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

thread_local HiveFault lastFault;

// Keeps what a hive file's failure was, for the message of the call.
void noteFault(const StoreError& e, std::initializer_list<HiveKind> kinds) noexcept
{
    if (!isStorageFault(e.code))
        return;
    try {
        HiveFault fault{e.code, {}, e.cause};
        for (HiveKind kind : kinds) {
            try {
                fault.files.push_back(locateHive(kind).file);
            } catch (const StoreError&) {
                // A hive without a place: the message names no file for it.
            }
        }
        lastFault = std::move(fault);
    } catch (...) {
        lastFault = HiveFault{e.code, {}, {}};
    }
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

HiveKind otherHive(HiveKind kind) { return kind == HiveKind::Machine ? HiveKind::User : HiveKind::Machine; }

const char* schemaOf(HiveKind kind) { return kind == HiveKind::Machine ? "main" : "user"; }

// Both hive files in one connection, the user hive attached to the machine
// hive; nothing when either is not in the rollback-journal mode that an
// atomic commit across files needs (useRollbackJournal).
SqliteDb joinHives()
{
    SqliteDb db = openDatabase(locateHive(HiveKind::Machine).file.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    Statement(db.get(), "ATTACH ?1 AS user").bind(1, locateHive(HiveKind::User).file).run();
    for (HiveKind kind : {HiveKind::Machine, HiveKind::User})
        if (inWriteAheadLogMode(db.get(), schemaOf(kind)))
            return {};
    return db;
}

// The batch's first call opens both hives (making a missing one, as a batch
// is there to write) and, when both may be written, joins them. Trouble
// with the hive the call is not about is reported when the batch uses it.
// A start that fails is tried again at the next call.
void startBatch(Batch& batch, HiveKind first)
{
    openSlot(slotFor(first), first, true);
    HiveSlot& other = slotFor(otherHive(first));
    bool joinable = true;
    try {
        openSlot(other, otherHive(first), true);
    } catch (const StoreError&) {
        other.hive = OpenedHive{};
        joinable = false;
    }
    if (joinable && slotFor(HiveKind::Machine).hive.writable && slotFor(HiveKind::User).hive.writable) {
        SqliteDb joined = joinHives();
        if (joined)
            batch.joinedTransaction.emplace(joined.get(), TxMode::Write);
        batch.joined = std::move(joined);
    }
    batch.started = true;
}

// The connection of this batch for a call on `kind`, after the checks a
// call that is not joined needs; ERROR_SUCCESS or why the call may not run.
LONG batchConnection(Batch& batch, HiveKind kind, TxMode mode, sqlite3*& db, bool& writable)
{
    if (batch.joined) {
        db = batch.joined.get();
        writable = true;
        return ERROR_SUCCESS;
    }
    HiveSlot& slot = slotFor(kind);
    std::optional<Transaction>& transaction = batch.transactions[slotIndex(kind)];
    if (!transaction) {
        openSlot(slot, kind, true);
        transaction.emplace(slot.hive.db.get(), slot.hive.writable ? TxMode::Write : TxMode::Read);
    }
    db = slot.hive.db.get();
    writable = slot.hive.writable;
    if (mode != TxMode::Write)
        return ERROR_SUCCESS;
    if (!writable)
        return ERROR_ACCESS_DENIED;
    // Two commits of their own could land one without the other: the
    // second hive waits for the process that keeps it from being joined.
    if (batch.written && *batch.written != kind)
        return ERROR_BUSY;
    batch.written = kind;
    return ERROR_SUCCESS;
}

// A call inside this thread's batch: each call is a savepoint in the
// batch's transaction.
LONG runInBatch(Batch& batch, HiveKind kind, TxMode mode, const std::function<LONG(KeyStore&, bool writable)>& work)
{
    if (batch.failure != ERROR_SUCCESS)
        return batch.failure;
    try {
        if (!batch.started)
            startBatch(batch, kind);
        sqlite3* db = nullptr;
        bool writable = false;
        if (LONG refused = batchConnection(batch, kind, mode, db, writable); refused != ERROR_SUCCESS)
            return refused;
        Savepoint call(db);
        KeyStore store(db, batch.joined ? schemaOf(kind) : "main");
        LONG rc = work(store, writable);
        if (rc == ERROR_SUCCESS)
            call.release();
        return rc;
    } catch (const StoreError& e) {
        if (isStorageFault(e.code)) {
            // The batch is lost with the connection; commit reports it.
            batch.joinedTransaction.reset();
            batch.joined.reset();
            batch.transactions[slotIndex(kind)].reset();
            slotFor(kind).hive = OpenedHive{};
            batch.failure = e.code;
            noteFault(e, {kind});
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
    lastFault = HiveFault{};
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
        noteFault(e, {kind});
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
    lastFault = HiveFault{};
    HiveKind committing = HiveKind::Machine;
    try {
        if (batch->joinedTransaction)
            batch->joinedTransaction->commit();
        for (HiveKind kind : {HiveKind::Machine, HiveKind::User}) {
            committing = kind;
            if (auto& transaction = batch->transactions[slotIndex(kind)])
                transaction->commit();
        }
        return ERROR_SUCCESS;
    } catch (const StoreError& e) {
        if (batch->joined)
            noteFault(e, {HiveKind::Machine, HiveKind::User});
        else
            noteFault(e, {committing});
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void abandonBatch() noexcept { currentBatch.reset(); }

HiveFault lastHiveFault() { return lastFault; }

void setBusyWait(int milliseconds) { busyWaitMs = std::max(0, milliseconds); }

}  // namespace winplat::reg
