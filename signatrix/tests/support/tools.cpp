#include "support/tools.h"

namespace sxtest {

Bytes readBytes(const std::filesystem::path& path) { return bytesOf(readFile(path)); }

void writeFile(const std::filesystem::path& path, const Bytes& content) { writeFile(path, textOf(content)); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hexOf(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace sxtest
