// Backup files of the embedded engine. A file is a sequence of backup sets,
// each appended by one BACKUP DATABASE; a set is
//
//   "WPSQLBAK"            8 bytes, the set's mark
//   version               uint32 little-endian, 1
//   header length         uint32 little-endian, at most 64 KiB
//   header                UTF-8 "key=value" lines: database, name, finished,
//                         data_logical, data_path, log_logical, log_path, dbo_use_only
//   data length           uint64 little-endian
//   data                  the database's SQLite file
//   digest                SHA-256 of header and data, 32 bytes
//
// A set is appended with the mark "WPSQLTMP", flushed, and only then given
// its mark "WPSQLBAK", flushed again: a BACKUP cut off by a kill or a power
// loss leaves a torn tail that readers pass over (the sets before it stay
// readable) and that the next append cuts off first. Files that earlier
// builds wrote hold "WPSQLBAK" sets only and read as before.
//
// Readers trust nothing in a file: marks, lengths and digests are checked and
// a file that is not a backup gives a clear SqlError (restoreFailed); so does
// one cut short anywhere but in a set being appended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "winplat/file_output.h"
#include "winplat/wintypes.h"

namespace winplat::embedded {

struct BackupSet {
    LONG position = 0;           // counted from 1
    std::string database;
    std::string name;
    std::string finished;        // "YYYY-MM-DD hh:mm:ss" UTC
    std::string dataLogical;
    std::string dataPath;
    std::string logLogical;
    std::string logPath;
    bool dboUseOnly = false;
    std::uint64_t headerOffset = 0;  // where the header starts in the file
    std::uint32_t headerSize = 0;
    std::uint64_t dataOffset = 0;    // where the data starts in the file
    std::uint64_t dataSize = 0;
};

// The complete sets of `file`, in order. Throws SqlError (restoreFailed)
// when the file cannot be read, is not a backup file or holds no complete set.
std::vector<BackupSet> readBackupSets(const std::filesystem::path& file);

// Appends a set made of `set`'s description and the database file
// `databaseFile` to `file` (`startOver`: the file holds only this set),
// locked against other appends, and returns once the set is flushed and read
// back. An existing file must read as a backup file (3266 otherwise) and a
// torn tail is cut off first. A new file is made with the rights `mode`
// (less the umask); an existing one loses, before the set goes in, every
// right that neither its owner nor `mode` has. On failure the file is as it
// was before (less a torn tail, and rights narrowed), and a file that the
// call made is removed again. Throws SqlError (restoreFailed).
void appendBackupSet(const std::filesystem::path& file, bool startOver, const BackupSet& set,
                     const std::filesystem::path& databaseFile, mode_t mode);

// Copies the data of `set` from `file` into the new file `target` (made
// for the purpose, see ScratchFile), checking its digest. `progress` gets
// the bytes copied so far after every chunk. Throws SqlError (restoreFailed).
void extractBackupSet(const std::filesystem::path& file, const BackupSet& set, ScratchFile& target,
                      const std::function<void(std::uint64_t done)>& progress);

}  // namespace winplat::embedded
