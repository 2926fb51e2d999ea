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

class GuardedFiles {
public:
    // Guards `file` and its SQLite companions; `owner` says whose they are
    // ("the instance", "the registry").
    void add(const std::filesystem::path& file, std::string_view owner);
    // Guards what is known of an instance from its folder alone: its
    // catalog, its service state and the files in its data folder.
    void addInstanceFolder(const std::filesystem::path& folder, std::string_view owner);

    // The owner of the guarded file that `path` names, if any.
    std::optional<std::string> ownerOf(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::filesystem::path path;
        std::string owner;
    };
    std::vector<Entry> entries_;
};

}  // namespace winplat::embedded
