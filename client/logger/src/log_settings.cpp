#include "log_settings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "winplat/unique_fd.h"

namespace qxlog {

namespace {

constexpr std::size_t kMaxSettingsSize = 64 * 1024;

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<LONG> parseLevel(std::string_view value)
{
    LONG level = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), level);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return level;
}

}  // namespace

bool isValidPrefix(std::string_view prefix) noexcept
{
    return prefix.find('/') == std::string_view::npos && prefix.find('\0') == std::string_view::npos;
}

LogSettings parseLogSettings(std::string_view text, const std::filesystem::path& base)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());

    LogSettings settings;
    bool inLogSection = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inLogSection = line.back() == ']' && sameName(trim(line.substr(1, line.size() - 2)), "Log");
            continue;
        }
        const auto equals = line.find('=');
        if (!inLogSection || equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = unquote(trim(line.substr(equals + 1)));
        if (sameName(key, "Level")) {
            if (const auto level = parseLevel(value))
                settings.level = level;
        } else if (sameName(key, "Directory")) {
            if (!value.empty() && value.find('\0') == std::string_view::npos)
                settings.directory = base / std::filesystem::path(value);
        } else if (sameName(key, "Prefix")) {
            if (isValidPrefix(value))
                settings.prefix = std::string(value);
        }
    }
    return settings;
}

std::optional<LogSettings> readLogSettings(const std::filesystem::path& path)
{
    // Non-blocking, so that a FIFO cannot hold the caller; only a regular
    // file of a sensible size is read.
    const winplat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxSettingsSize)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return parseLogSettings(text, path.parent_path());
}

}  // namespace qxlog
