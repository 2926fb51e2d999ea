#include "embedded/guarded_files.h"

#include "winplat/file_output.h"

namespace winplat::embedded {

namespace fs = std::filesystem;

void GuardedFiles::add(const fs::path& file, std::string_view owner)
{
    entries_.push_back({file, std::string(owner)});
    for (std::string_view suffix : kSqliteCompanions)
        entries_.push_back({file.string() + std::string(suffix), std::string(owner)});
}

void GuardedFiles::addScratchNames(const fs::path& folder, std::string_view stem, std::string_view owner)
{
    scratchNames_.push_back({folder / (std::string(stem) + "."), std::string(owner)});
}

void GuardedFiles::addInstanceFolder(const fs::path& folder, std::string_view owner)
{
    add(folder / "master.db", owner);
    add(folder / "service.state", owner);
    addScratchNames(folder, kBackupSnapshotStem, owner);
    std::error_code ec;
    for (const fs::directory_entry& file : fs::directory_iterator(folder / "Data", ec))
        if (file.is_regular_file(ec))
            add(file.path(), owner);
}

std::optional<std::string> GuardedFiles::ownerOf(const fs::path& path) const
{
    for (const Entry& entry : entries_)
        if (SameFileEntry(path, entry.path))
            return entry.owner;
    const std::string name = path.filename().string();
    for (const Entry& scratch : scratchNames_)
        if (name.starts_with(scratch.path.filename().string()) &&
            SameFileEntry(path.parent_path(), scratch.path.parent_path()))
            return scratch.owner;
    return std::nullopt;
}

}  // namespace winplat::embedded
