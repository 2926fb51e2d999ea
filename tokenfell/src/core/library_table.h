// LibraryTable: the process-wide list of PKCS#11 libraries that clsPKCS11
// objects have loaded, so that objects naming the same file share one loaded
// and initialised library. Each entry counts the objects that hold it.
//
// Names compare exactly (case-sensitive UTF-16); an absent name equals only
// an absent name. The table takes no lock: its users run on their
// apartment's thread. When the module is unloaded the table's own storage
// goes, but libraries still listed are not unloaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winplat/wintypes.h"

namespace tokenfell {

class LibraryTable {
public:
    using Name = std::optional<std::u16string>;

    // The one table of the module.
    static LibraryTable& instance() noexcept;

    // The module handle of `name` after adding one reference, or NULL (no
    // change) when the name is not listed.
    void* addReference(const Name& name) noexcept;
    // Lists `name` with one reference; the library was just loaded.
    void add(const Name& name, void* module);
    // Whether C_Initialize of the listed library succeeded; a library whose
    // initialisation failed is initialised by the next object that uses it.
    bool initialised(const Name& name) const noexcept;
    void markInitialised(const Name& name) noexcept;
    enum class Released { notListed, stillUsed, last };
    // Takes one reference away; at the last one the entry goes.
    Released release(const Name& name) noexcept;

    // For tests: the references of `name`, 0 when not listed.
    LONG references(const Name& name) const noexcept;

private:
    struct Entry {
        LONG references;
        void* module;
        Name name;
        bool initialised;
    };
    std::vector<Entry>::iterator find(const Name& name) noexcept;
    std::vector<Entry>::const_iterator find(const Name& name) const noexcept;

    std::vector<Entry> entries_;
};

}  // namespace tokenfell
