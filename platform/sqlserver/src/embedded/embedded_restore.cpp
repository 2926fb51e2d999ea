// Reading backup files and restoring a backup set: the restore half of an
// embedded connection.
#include <system_error>

#include "embedded/backup_file.h"
#include "embedded/embedded_connection.h"
#include "embedded/guarded_files.h"
#include "winplat/file_output.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(LONG number, std::string text)
{
    throw SqlError(SqlErrorKind::restoreFailed, {number, 16, 1, 1, std::move(text)});
}

// A path in one spelling: absolute and without "." or "..". Links are
// kept as they are: a restore target is the entry its path names, never
// what a link there points to.
fs::path plainPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

const BackupSet& setAt(const std::vector<BackupSet>& sets, LONG fileNumber, std::string_view file)
{
    if (fileNumber < 1 || static_cast<std::size_t>(fileNumber) > sets.size())
        fail(4305, "The backup set " + std::to_string(fileNumber) + " does not exist in \"" + std::string(file) +
                       "\", which holds " + std::to_string(sets.size()) + " backup set(s).");
    return sets[static_cast<std::size_t>(fileNumber - 1)];
}

// Sends the progress events due at `percent`, in steps of `step`, and
// remembers the next one due.
class ProgressSteps {
public:
    ProgressSteps(LONG step, const SqlProgressCallback& callback)
        : step_(step > 0 && step <= 100 ? step : 0), next_(step_), callback_(callback)
    {
    }

    void reached(LONG percent)
    {
        if (step_ == 0 || !callback_)
            return;
        while (next_ <= percent && next_ <= 100) {
            callback_(next_, std::to_string(next_) + " percent processed.");
            next_ += step_;
        }
    }

    // The end: the remaining steps and 100 itself, once.
    void done()
    {
        reached(100);
        if (step_ != 0 && callback_ && 100 % step_ != 0)
            callback_(100, "100 percent processed.");
    }

private:
    LONG step_;
    LONG next_;
    const SqlProgressCallback& callback_;
};

}  // namespace

SqlResultSet EmbeddedConnection::readBackupHeader(std::string_view backupFile)
{
    ensureOpen();
    requireSysadmin(SqlErrorKind::restoreFailed);
    const std::vector<BackupSet> sets = readBackupSets(instance_.backupPath(backupFile));
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const BackupSet& set : sets)
        rows.push_back({set.name, std::string("1"), set.database, std::to_string(set.position),
                        std::to_string(set.dataSize), set.finished});
    return SqlResultSet({"BackupName", "BackupType", "DatabaseName", "Position", "BackupSize", "BackupFinishDate"},
                        std::move(rows));
}

SqlResultSet EmbeddedConnection::readFileList(std::string_view backupFile, LONG fileNumber)
{
    ensureOpen();
    requireSysadmin(SqlErrorKind::restoreFailed);
    const std::vector<BackupSet> sets = readBackupSets(instance_.backupPath(backupFile));
    const BackupSet& set = setAt(sets, fileNumber, backupFile);
    return SqlResultSet({"LogicalName", "PhysicalName", "Type", "FileGroupName", "Size"},
                        {{set.dataLogical, set.dataPath, std::string("D"), std::string("PRIMARY"),
                          std::to_string(set.dataSize)},
                         {set.logLogical, set.logPath, std::string("L"), std::nullopt, std::string("0")}});
}

void EmbeddedConnection::restoreDatabase(const SqlRestoreRequest& request, const SqlProgressCallback& progress)
{
    ensureOpen();
    try {
        requireReachable(request.database, "RESTORE DATABASE");
        requireUnconfined("RESTORE DATABASE", "write files outside the database");
        restore(request, progress);
    } catch (const SqlError& error) {
        if (error.kind() == SqlErrorKind::restoreFailed)
            throw;
        throw SqlError(SqlErrorKind::restoreFailed, error.message());
    }
}

std::optional<FileIdentity> EmbeddedConnection::checkRestoreTarget(const fs::path& dataTarget,
                                                                    const SqlRestoreRequest& request,
                                                                    const std::optional<DatabaseRecord>& existing,
                                                                    const fs::path& backupFile)
{
    const auto refuse = [&dataTarget](const std::string& why) {
        fail(1834, "The file \"" + dataTarget.string() + "\" " + why);
    };
    // The target is a regular file or nothing: a restore never writes
    // through a link, nor onto a device or pipe.
    std::error_code ec;
    const bool targetExists = fs::symlink_status(dataTarget, ec).type() != fs::file_type::not_found;
    const std::optional<FileIdentity> target = regularFileIdentity(dataTarget);
    if (targetExists && !target)
        refuse("is not a regular file.");
    // Files are told apart by identity, whatever their paths' spelling: the
    // backup itself is never a target, nor another database's file.
    if (target && fileIdentity(backupFile) == target)
        refuse("cannot be overwritten by a restore.");
    const std::optional<DatabaseRecord> owner =
        target ? catalog_->databaseUsingFile(*target) : std::optional<DatabaseRecord>();
    if (owner && !equalsNoCase(owner->name, request.database))
        refuse("cannot be overwritten. It is being used by database '" + owner->name + "'.");
    // Nor is the target, or a file at its journals' names (cleared before it
    // is put in place), a file of the instance or of the registry, existing
    // or not yet. The replaced database's file may be replaced, by that
    // name only.
    const GuardedFiles guarded = guardedFiles(existing ? existing->name : std::string());
    std::vector<fs::path> touched{dataTarget};
    for (std::string_view suffix : kSqliteCompanions)
        touched.push_back(dataTarget.string() + std::string(suffix));
    for (const fs::path& file : touched)
        if (const std::optional<std::string> whose = guarded.ownerOf(file))
            refuse("cannot be overwritten by a restore: \"" + file.string() + "\" is a file of " + *whose + ".");
    for (std::string_view suffix : kSqliteCompanions)
        if (existing && SameFileEntry(dataTarget, existing->dataPath + std::string(suffix)))
            refuse("cannot be overwritten by a restore: it is a file of the instance.");
    if (target && !owner && !request.replaceDatabase)
        refuse("already exists; restore with ReplaceDatabase set to overwrite it.");
    return target;
}

void EmbeddedConnection::restore(const SqlRestoreRequest& request, const SqlProgressCallback& progress)
{
    requireSysadmin(SqlErrorKind::restoreFailed);
    checkDatabaseName(request.database);
    if (equalsNoCase(request.database, "master"))
        fail(3108, "The master catalog cannot be restored from a backup.");
    const fs::path backupFile = instance_.backupPath(request.backupFile);
    const std::vector<BackupSet> sets = readBackupSets(backupFile);
    const BackupSet& set = setAt(sets, request.fileNumber, request.backupFile);

    const std::optional<DatabaseRecord> existing = catalog_->findDatabase(request.database);
    if (existing && !request.replaceDatabase)
        fail(3154, "Database '" + existing->name + "' already exists; restore it with ReplaceDatabase set.");
    if (existing && equalsNoCase(existing->name, current_))
        fail(3101, "Exclusive access could not be obtained because the database '" + existing->name +
                       "' is in use by this connection.");

    // Where the files go: a relocation, else the existing database's files,
    // else the data folder.
    fs::path dataTarget = existing ? fs::path(existing->dataPath) : instance_.dataFolder() / (request.database + ".mdf");
    fs::path logTarget =
        existing ? fs::path(existing->logPath) : instance_.dataFolder() / (request.database + "_log.ldf");
    for (const auto& [logical, physical] : request.relocateFiles) {
        if (equalsNoCase(logical, set.dataLogical))
            dataTarget = instance_.dataPath(physical);
        else if (equalsNoCase(logical, set.logLogical))
            logTarget = instance_.dataPath(physical);
        else
            fail(3234, "Logical file '" + logical + "' is not part of the backup set of database '" + set.database +
                           "'. Use ReadFileList to list the logical file names.");
    }
    dataTarget = plainPath(dataTarget);
    logTarget = plainPath(logTarget);
    std::error_code ec;
    if (!fs::is_directory(dataTarget.parent_path(), ec))
        fail(5133, "Directory lookup for the file \"" + dataTarget.string() + "\" failed.");
    const std::optional<FileIdentity> target = checkRestoreTarget(dataTarget, request, existing, backupFile);

    ProgressSteps steps(request.percentCompleteNotification, progress);
    ScratchFile restoring(dataTarget.parent_path(), "restoring", 0666);
    extractBackupSet(backupFile, set, restoring, [&](std::uint64_t done) {
        steps.reached(set.dataSize == 0 ? 100 : static_cast<LONG>(done * 100 / set.dataSize));
    });
    {
        SqliteDb check = openSqlite(restoring.path().string(), false, SqlErrorKind::restoreFailed);
        Statement quick(check.get(), "PRAGMA quick_check");
        if (!quick.step() || quick.text(0) != "ok")
            fail(3183, "Backup set " + std::to_string(set.position) + " does not hold a sound database.");
    }
    // The replaced database's own file goes when the restore puts it elsewhere.
    if (existing && (!target || existing->dataFile != target))
        removeOwnDatabaseFiles(*existing);
    // Journals left at the target's names would be played back into the
    // restored file.
    for (std::string_view suffix : kSqliteCompanions)
        fs::remove(dataTarget.string() + std::string(suffix), ec);
    // A rename replaces the entry itself: whatever stood there is not written.
    const bool placed = restoring.renameTo(dataTarget);
    const std::optional<FileIdentity> made = regularFileIdentity(dataTarget);
    if (!placed || !made)
        fail(3634, "The restore cannot put the file \"" + dataTarget.string() + "\" in place.");
    catalog_->addDatabase({existing ? existing->name : request.database, dataTarget.string(), logTarget.string(),
                           set.dboUseOnly, made});
    steps.done();
}

}  // namespace winplat::embedded
