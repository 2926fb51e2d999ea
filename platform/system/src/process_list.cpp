// The process list from /proc.
#include "winplat/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <string_view>

namespace winplat {

namespace {

// Deleter for the unique_ptr that holds the /proc listing, so closedir runs on every return from
// processImageNames.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool isProcessId(const char* name)
{
    // An empty name is no process id; otherwise every character must be a digit, so "1234" passes
    // and "self" or "12a" do not.
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
    }
    return true;
}

std::string fileNameOf(std::string_view path)
{
    // With no slash the whole path is the name; "/usr/bin/bash" gives "bash".
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The target of /proc/<pid>/exe; the kernel appends " (deleted)" when the
// program file is gone since it started.
std::string executableName(const std::string& processFolder)
{
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink((processFolder + "/exe").c_str(), buffer.data(), buffer.size());
    // A length that fills the buffer may be a cut-off target, so it is treated like a failed read
    // and gives the empty name.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    return fileNameOf(target);
}

std::string firstLineOf(const std::string& path, char end)
{
    // A missing or unreadable file leaves text empty.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text, end);
    return text;
}

std::string imageNameOf(const std::string& processFolder)
{
    // Falls back in order: the exe link, then the file name of the first NUL-ended cmdline
    // argument, then comm up to its newline.
    std::string name = executableName(processFolder);
    if (name.empty()) name = fileNameOf(firstLineOf(processFolder + "/cmdline", '\0'));
    if (name.empty()) name = firstLineOf(processFolder + "/comm", '\n');
    return name;
}

}  // namespace

std::vector<std::string> processImageNames()
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) return names;
    while (const dirent* entry = readdir(proc.get())) {
        if (!isProcessId(entry->d_name)) continue;
        std::string name = imageNameOf(std::string("/proc/") + entry->d_name);
        // An entry for which all three sources give nothing is left out, so the list can be
        // shorter than the count of process folders.
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace winplat
