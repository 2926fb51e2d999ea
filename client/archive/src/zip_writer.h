// Writes a zip archive of a list of files through libzip.
#pragma once

#include <string>
#include <vector>

namespace archive {

// Writes `archivePath` (replacing an archive already there) holding each of
// `files` under its file name without folders; a later file of the same name
// replaces an earlier one. The archive is written to a temporary file first
// and renamed into place, so a failure leaves no half-written archive.
// Each file is opened before the archive is begun and zipped from that
// handle; a link at a file's name is not followed.
// Throws std::runtime_error (with libzip's reason) when a file is not a
// readable regular file (a link, a pipe, a device) or the archive cannot be
// written.
void writeZip(const std::string& archivePath, const std::vector<std::string>& files);

}  // namespace archive
