/*
 * Whole-file helpers for tests: reading a file as text or bytes, writing one with truncation, and
 * listing a folder's entry names in sorted order.
 */
#include "testsupport/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string readFile(const std::filesystem::path& path)
{
    // A missing or unreadable file gives an empty string without throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<unsigned char> readBytes(const std::filesystem::path& path)
{
    const std::string content = readFile(path);
    return {content.begin(), content.end()};
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // close() flushes first, so an error that only shows when the buffer is flushed is also caught
    // by the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> entryNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable folder stops the listing without throwing, and the names read so far
    // (possibly none) come back.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
