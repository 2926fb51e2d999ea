// Whole-file reads and writes with clear errors, for the kit's callers
// (certificate, CRL and data files) and the kit itself.
#pragma once

#include <cstddef>
#include <filesystem>

#include "certkit/bytes.h"

namespace certkit {

// The largest file readFile() reads unless told otherwise.
inline constexpr std::size_t kMaxReadSize = 256 * 1024 * 1024;

// The whole contents of a regular file. Throws KitException
// (error::kFileError) with the path and the reason for an empty path, a
// missing file, a folder or other non-regular file (a FIFO or device is never
// opened for reading in a way that could block), no permission, a file larger
// than `maxSize`, or a read error.
Bytes readFile(const std::filesystem::path& path, std::size_t maxSize = kMaxReadSize);

// Creates or replaces the file with exactly `data`. Throws KitException
// (error::kFileError) for an empty path, a missing folder, a path that is a
// folder, no permission, or a write error (disk full).
void writeFile(const std::filesystem::path& path, ByteView data);

}  // namespace certkit
