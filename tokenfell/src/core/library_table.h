// LibraryTable: the process-wide list of PKCS#11 libraries that clsPKCS11
// objects have loaded, so that objects naming the same file share one loaded
// and initialised library. Each entry counts the objects that hold it.
//
// Entries are keyed by the identity of the library file (device and inode of
// the file the loader opened), not by the name it was given: two spellings of
// one file ("dir/lib.so", "dir/./lib.so", a link to it) are one library, which
// must be initialised once and finalised once. Objects on several threads
// may load and give back libraries at once: every call takes the table's
// lock, and a sequence that must not be interleaved (list a library and
// initialise it; give back the last reference and finalise it) holds lock()
// throughout. When the module is unloaded the table's own storage goes, but
// libraries still listed are not unloaded.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winplat/wintypes.h"

namespace tokenfell {

// The identity of a library file.
struct LibraryFile {
    dev_t device = 0;
    ino_t inode = 0;

    // The file of a library loaded with dlopen; nothing when it cannot be
    // told.
    static std::optional<LibraryFile> ofLoaded(void* module) noexcept;
    // The file at `path` (links followed); nothing when there is none.
    static std::optional<LibraryFile> atPath(const std::string& path) noexcept;

    bool operator==(const LibraryFile&) const = default;
};

class LibraryTable {
public:
    // A library name as clsPKCS11::Init takes it (absent for a NULL name).
    using Name = std::optional<std::u16string>;

    // The one table of the module.
    static LibraryTable& instance() noexcept;

    // Holds the table for a sequence of calls; the calls below may be made
    // while it is held.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

    // The module handle of `file` after adding one reference, or NULL (no
    // change) when the file is not listed.
    void* addReference(const LibraryFile& file) noexcept;
    // Lists `file` with one reference; the library was just loaded.
    void add(const LibraryFile& file, void* module);
    // Whether C_Initialize of the listed library succeeded; a library whose
    // initialisation failed is initialised by the next object that uses it.
    bool initialised(const LibraryFile& file) const noexcept;
    void markInitialised(const LibraryFile& file) noexcept;
    enum class Released { notListed, stillUsed, last };
    // Takes one reference away; at the last one the entry goes.
    Released release(const LibraryFile& file) noexcept;

    // For tests: the references of the file that the path `name` names, 0
    // when it is no file or not listed.
    LONG references(const Name& name) const noexcept;

private:
    struct Entry {
        LONG references;
        void* module;
        LibraryFile file;
        bool initialised;
    };
    std::vector<Entry>::iterator find(const LibraryFile& file) noexcept;
    std::vector<Entry>::const_iterator find(const LibraryFile& file) const noexcept;

    mutable std::recursive_mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tokenfell
