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

void GuardedFiles::addInstanceFolder(const fs::path& folder, std::string_view owner)
{
    add(folder / "master.db", owner);
    add(folder / "service.state", owner);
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
    return std::nullopt;
}

}  // namespace winplat::embedded
