/*
 * Writes byte vectors to files by handing their text form to the text writer.
 */
#include "support/tools.h"

namespace sxtest {

// Throws std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path& path, const Bytes& content) { writeFile(path, textOf(content)); }

}  // namespace sxtest
