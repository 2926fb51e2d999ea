// The files that BACKUP and RESTORE must never write, replace or remove:
// those of the instance and of the registry, each with the files SQLite
// keeps beside it, whether these exist at the moment or not.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winplat::embedded {

// The names SQLite gives the files beside a database: its rollback journal,
// its write-ahead log and that log's index. A file at such a name is taken
// for part of the database (a journal there is played back and deleted).
inline constexpr std::array<std::string_view, 3> kSqliteCompanions = {"-journal", "-wal", "-shm"};

// BACKUP's copies of a database are scratch files "<stem>.<random>" in the
// instance's own folder (see Instance::removeLeftoverSnapshots).
inline constexpr std::string_view kBackupSnapshotStem = "backup-snapshot";

class GuardedFiles {
public:
    // Guards `file` and its SQLite companions; `owner` says whose they are
    // ("the instance", "the registry").
    void add(const std::filesystem::path& file, std::string_view owner);
    // Guards every name "<stem>.<anything>" in `folder`.
    void addScratchNames(const std::filesystem::path& folder, std::string_view stem, std::string_view owner);
    // Guards what is known of an instance from its folder alone: its
    // catalog, its service state, the files in its data folder and its
    // backup snapshots.
    void addInstanceFolder(const std::filesystem::path& folder, std::string_view owner);

    // The owner of the guarded file that `path` names, if any.
    std::optional<std::string> ownerOf(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::filesystem::path path;
        std::string owner;
    };
    std::vector<Entry> entries_;
    std::vector<Entry> scratchNames_;  // path: the folder and the stem
};

}  // namespace winplat::embedded
