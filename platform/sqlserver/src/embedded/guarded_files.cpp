#include "embedded/guarded_files.h"

#include "embedded/instance.h"

namespace winplat::embedded {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b)
{
    const std::optional<FileIdentity> fileA = fileIdentity(a);
    const std::optional<FileIdentity> fileB = fileIdentity(b);
    if (fileA && fileB)
        return fileA == fileB;
    // A name nothing stands at yet is the same entry when it is the same
    // name in the same folder.
    const std::optional<FileIdentity> folderA = fileIdentity(a.parent_path());
    return folderA && folderA == fileIdentity(b.parent_path()) && a.filename() == b.filename();
}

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
        if (sameFile(path, entry.path))
            return entry.owner;
    return std::nullopt;
}

}  // namespace winplat::embedded
