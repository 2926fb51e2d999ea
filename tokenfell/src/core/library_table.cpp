#include "library_table.h"

#include <algorithm>

namespace tokenfell {

LibraryTable& LibraryTable::instance() noexcept
{
    static LibraryTable table;
    return table;
}

std::vector<LibraryTable::Entry>::iterator LibraryTable::find(const Name& name) noexcept
{
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.name == name; });
}

std::vector<LibraryTable::Entry>::const_iterator LibraryTable::find(const Name& name) const noexcept
{
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.name == name; });
}

void* LibraryTable::addReference(const Name& name) noexcept
{
    const auto entry = find(name);
    if (entry == entries_.end())
        return nullptr;
    ++entry->references;
    return entry->module;
}

void LibraryTable::add(const Name& name, void* module)
{
    entries_.push_back({1, module, name, false});
}

LibraryTable::Released LibraryTable::release(const Name& name) noexcept
{
    const auto entry = find(name);
    if (entry == entries_.end())
        return Released::notListed;
    if (--entry->references > 0)
        return Released::stillUsed;
    entries_.erase(entry);  // keeps the order of the others
    return Released::last;
}

bool LibraryTable::initialised(const Name& name) const noexcept
{
    const auto entry = find(name);
    return entry != entries_.end() && entry->initialised;
}

void LibraryTable::markInitialised(const Name& name) noexcept
{
    const auto entry = find(name);
    if (entry != entries_.end())
        entry->initialised = true;
}

LONG LibraryTable::references(const Name& name) const noexcept
{
    const auto entry = find(name);
    return entry == entries_.end() ? 0 : entry->references;
}

}  // namespace tokenfell
