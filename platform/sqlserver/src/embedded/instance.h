// One instance of the embedded engine on disk: its folder, its service
// state file and the names it accepts (see winplat/sql_embedded.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/sql_engine.h"

namespace winplat::embedded {

class Instance {
public:
    // The instance that serves `dataSource`; throws SqlError for a bad name.
    explicit Instance(std::string_view dataSource);

    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::filesystem::path catalogPath() const { return folder_ / "master.db"; }
    std::filesystem::path dataFolder() const { return folder_ / "Data"; }
    std::filesystem::path backupFolder() const { return folder_ / "Backup"; }
    bool exists() const;
    // The first of the instance's folder, its service state and its catalog
    // that this account may not read (permission denied), if any: such an
    // instance is neither missing nor stopped, and must not be reported so.
    std::optional<std::filesystem::path> unreadablePath() const;

    // A relative database file path is taken inside Data/, a relative
    // backup file path inside Backup/.
    std::filesystem::path dataPath(std::string_view path) const;
    std::filesystem::path backupPath(std::string_view path) const;

    // The service state file; a missing one reads as stopped. One that
    // cannot be read or holds no state throws SqlError of `kind` naming the
    // file and the cause: a damaged instance is never taken for stopped.
    ServiceStatus readStatus(SqlErrorKind kind) const;
    void writeStatus(ServiceStatus status) const;

    // The rights of a backup file, which holds a database's data: the
    // owner's, and the group's read where the instance's folder and its Data
    // folder let the group reach the databases; never any for others.
    mode_t backupFileMode() const;

    // Removes the database copies that BACKUPs cut off by a kill left in the
    // instance's folder: only regular files of this account named
    // "<kBackupSnapshotStem>.<letters and digits>" there, and none that a
    // living BACKUP holds locked.
    void removeLeftoverSnapshots() const;

private:
    std::string name_;
    std::filesystem::path folder_;
};

// Which file a path names, whatever its spelling: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry `path` names (the link itself, never what a
// link points to), when it is a regular file.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);
// The identity of the file `path` leads to, links followed; any kind of file.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Throws SqlError (invalidArgument) unless `name` can name a database: 1 to
// 123 characters of letters, digits and _ @ # $ -, so that it is also a
// safe file name.
void checkDatabaseName(std::string_view name);

// Whether two names are the same without regard to (ASCII) case, as names
// of databases, logins and keywords compare.
bool equalsNoCase(std::string_view a, std::string_view b);

// The current time as "YYYY-MM-DD hh:mm:ss" (UTC).
std::string timestampNow();

}  // namespace winplat::embedded
