/*
 * Keeps the process-wide table of loaded PKCS#11 libraries, keyed by the device and inode of the
 * library file rather than by its name. ofLoaded asks the dynamic loader for the path of the
 * object it opened, and atPath turns a path into that identity with stat. Each table call takes
 * the recursive mutex, so it may also run inside a lock() the caller already holds. add starts an
 * entry at one reference, addReference and release change the count, and release erases the entry
 * when the count reaches zero.
 */
#include "library_table.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>

#include "winplat/text.h"

namespace tokenfell {

std::optional<LibraryFile> LibraryFile::atPath(const std::string& path) noexcept
{
    struct stat status {};
    // stat follows links, so a symlink and its target give the same device and inode; an empty
    // path is refused without calling stat.
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return LibraryFile{status.st_dev, status.st_ino};
}

std::optional<LibraryFile> LibraryFile::ofLoaded(void* module) noexcept
{
    // The loader's own record of the object names the file it opened, also
    // when it found a bare name on its search path.
    link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return std::nullopt;
    // Building the std::string from l_name may throw, and an exception escaping this noexcept
    // function would terminate the process.
    try {
        return atPath(map->l_name);
    } catch (...) {
        return std::nullopt;
    }
}

LibraryTable& LibraryTable::instance() noexcept
{
    // A function-local static is constructed once, on the first call, and its initialisation is
    // thread-safe.
    static LibraryTable table;
    return table;
}

std::vector<LibraryTable::Entry>::iterator LibraryTable::find(const LibraryFile& file) noexcept
{
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.file == file; });
}

std::vector<LibraryTable::Entry>::const_iterator LibraryTable::find(const LibraryFile& file) const noexcept
{
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.file == file; });
}

void* LibraryTable::addReference(const LibraryFile& file) noexcept
{
    const std::lock_guard guard(mutex_);
    const auto entry = find(file);
    if (entry == entries_.end())
        return nullptr;
    ++entry->references;
    return entry->module;
}

void LibraryTable::add(const LibraryFile& file, void* module)
{
    const std::lock_guard guard(mutex_);
    entries_.push_back({1, module, file, false});
}

LibraryTable::Released LibraryTable::release(const LibraryFile& file) noexcept
{
    const std::lock_guard guard(mutex_);
    const auto entry = find(file);
    if (entry == entries_.end())
        return Released::notListed;
    // With two references, the first release leaves one and returns stillUsed; the second reaches
    // zero, erases the entry and returns last.
    if (--entry->references > 0)
        return Released::stillUsed;
    entries_.erase(entry);  // keeps the order of the others
    return Released::last;
}

bool LibraryTable::initialised(const LibraryFile& file) const noexcept
{
    const std::lock_guard guard(mutex_);
    const auto entry = find(file);
    return entry != entries_.end() && entry->initialised;
}

void LibraryTable::markInitialised(const LibraryFile& file) noexcept
{
    const std::lock_guard guard(mutex_);
    const auto entry = find(file);
    if (entry != entries_.end())
        entry->initialised = true;
}

LONG LibraryTable::references(const Name& name) const noexcept
{
    try {
        // An absent name, or a path with no file behind it, gives 0 without taking the lock; a
        // failing conversion is caught below.
        const std::optional<LibraryFile> file = name ? LibraryFile::atPath(winplat::utf16ToUtf8(*name)) : std::nullopt;
        if (!file)
            return 0;
        const std::lock_guard guard(mutex_);
        const auto entry = find(*file);
        return entry == entries_.end() ? 0 : entry->references;
    } catch (...) {
        return 0;
    }
}

}  // namespace tokenfell
