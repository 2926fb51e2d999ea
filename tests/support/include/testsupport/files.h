// Whole-file reads and writes for test fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it is missing or cannot be read (a test that
// must tell the two apart checks the file's existence itself).
std::string readFile(const std::filesystem::path& path);

// The same as bytes.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);

// Replaces the file's content with `content`; throws std::runtime_error when
// the file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view content);

// The names of the folder's entries, sorted; empty when it cannot be listed.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace testsupport
