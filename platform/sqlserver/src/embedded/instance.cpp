#include "embedded/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "embedded/guarded_files.h"
#include "winplat/file_output.h"
#include "winplat/sql_embedded.h"
#include "winplat/unique_fd.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxInstanceName = 16;
constexpr std::size_t kMaxDatabaseName = 123;

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$' || c == '-';
}

bool isPlainName(std::string_view name, std::size_t maxLength)
{
    if (name.empty() || name.size() > maxLength)
        return false;
    for (char c : name)
        if (!isNameChar(c))
            return false;
    return true;
}

[[noreturn]] void throwBadName(const std::string& text)
{
    throw SqlError(SqlErrorKind::invalidArgument, {15006, 16, 1, 1, text});
}

fs::path instancesRoot()
{
    if (const char* root = std::getenv("WINPLAT_ROOT"); root != nullptr && *root != '\0') {
        // A relative root would put the instances wherever the program runs.
        if (root[0] != '/')
            throw SqlError(SqlErrorKind::configuration, {0, 16, 1, 0, "WINPLAT_ROOT must be an absolute path."});
        return fs::path(root) / "sqlserver";
    }
    return fs::path("/var/lib/winplat/sqlserver");
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

const char* statusText(ServiceStatus status)
{
    switch (status) {
    case ServiceStatus::running:
        return "running";
    case ServiceStatus::paused:
        return "paused";
    default:
        return "stopped";
    }
}

}  // namespace

Instance::Instance(std::string_view dataSource) : name_(embeddedInstanceName(dataSource)), folder_(instancesRoot() / name_)
{
}

bool Instance::exists() const
{
    std::error_code ec;
    return fs::is_directory(folder_, ec);
}

std::optional<fs::path> Instance::unreadablePath() const
{
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0)
        return errno == EACCES ? std::optional<fs::path>(folder_) : std::nullopt;
    for (const fs::path& path : {folder_, folder_ / "service.state", catalogPath()}) {
        const int mode = path == folder_ ? R_OK | X_OK : R_OK;
        if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 && errno == EACCES)
            return path;
    }
    return std::nullopt;
}

fs::path Instance::dataPath(std::string_view path) const
{
    const fs::path given(path);
    return given.is_absolute() ? given : dataFolder() / given;
}

fs::path Instance::backupPath(std::string_view path) const
{
    const fs::path given(path);
    return given.is_absolute() ? given : backupFolder() / given;
}

ServiceStatus Instance::readStatus(SqlErrorKind kind) const
{
    const fs::path file = folder_ / "service.state";
    const auto cannot = [&](const std::string& why) {
        throw SqlError(kind, {17, 16, 1, 1,
                              "The service state of instance " + name_ + " cannot be read from \"" + file.string() +
                                  "\": " + why + "."});
    };
    // A state is one short line: the file is read as such, never followed
    // through a link nor waited on as a pipe.
    const winplat::UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in && errno == ENOENT)
        return ServiceStatus::stopped;
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0)
        cannot(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        cannot(S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
    char text[32];
    ssize_t size = 0;
    do
        size = ::read(in.get(), text, sizeof text);
    while (size < 0 && errno == EINTR);
    if (size < 0)
        cannot(std::strerror(errno));
    std::string_view word(text, static_cast<std::size_t>(size));
    constexpr std::string_view kBlanks = " \t\r\n";
    word.remove_prefix(std::min(word.find_first_not_of(kBlanks), word.size()));
    word.remove_suffix(word.size() - (word.find_last_not_of(kBlanks) + 1));
    for (const ServiceStatus status : {ServiceStatus::running, ServiceStatus::paused, ServiceStatus::stopped})
        if (word == statusText(status))
            return status;
    cannot("the file is damaged (it holds no service state: running, paused or stopped)");
    return ServiceStatus::stopped;  // not reached
}

void Instance::writeStatus(ServiceStatus status) const
{
    // Written aside and renamed, so a reader never sees half a state.
    const std::string text = std::string(statusText(status)) + "\n";
    if (const std::error_code ec = winplat::ReplaceFileContents(folder_ / "service.state", text, 0644))
        throw SqlError(SqlErrorKind::serviceCannotStart,
                       {0, 16, 1, 1, "The service state of instance " + name_ + " cannot be written: " + ec.message()});
}

namespace {

// Whether `name` is "<kBackupSnapshotStem>.<letters and digits>", a name
// that ScratchFile gives a BACKUP's copy of a database.
bool isSnapshotName(std::string_view name)
{
    if (!name.starts_with(kBackupSnapshotStem) || name.size() <= kBackupSnapshotStem.size() + 1 ||
        name[kBackupSnapshotStem.size()] != '.')
        return false;
    for (const char c : name.substr(kBackupSnapshotStem.size() + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace

mode_t Instance::backupFileMode() const
{
    bool groupReaches = true;
    for (const fs::path& folder : {folder_, dataFolder()}) {
        struct stat info {};
        groupReaches = groupReaches && ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXGRP) != 0;
    }
    return S_IRUSR | S_IWUSR | (groupReaches ? S_IRGRP : 0);
}

void Instance::removeLeftoverSnapshots() const
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
        if (!isSnapshotName(entry.path().filename().string()))
            continue;
        const winplat::UniqueFd file(
            ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened {};
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
            continue;
        // A living BACKUP holds its copy locked; a killed one's lock went with it.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (regularFileIdentity(entry.path()) ==
            FileIdentity{static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)})
            ::unlink(entry.path().c_str());
    }
}

std::optional<FileIdentity> regularFileIdentity(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> fileIdentity(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void checkDatabaseName(std::string_view name)
{
    if (!isPlainName(name, kMaxDatabaseName))
        throwBadName("'" + std::string(name) +
                     "' is not a valid database name (letters, digits and _ @ # $ -, at most 123 characters).");
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string timestampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace winplat::embedded

namespace winplat {

std::string embeddedInstanceName(std::string_view dataSource)
{
    const auto slash = dataSource.find('\\');
    if (slash == std::string_view::npos)
        return "MSSQLSERVER";
    const std::string_view instance = dataSource.substr(slash + 1);
    if (!embedded::isPlainName(instance, embedded::kMaxInstanceName) || instance.find('@') != std::string_view::npos)
        embedded::throwBadName("'" + std::string(instance) + "' is not a valid instance name.");
    return embedded::upperAscii(instance);
}

std::filesystem::path embeddedInstanceFolder(std::string_view dataSource)
{
    return embedded::Instance(dataSource).folder();
}

bool isEmbeddedInstanceFile(const std::filesystem::path& path) noexcept
{
    try {
        embedded::GuardedFiles guarded;
        std::error_code ec;
        for (const std::filesystem::directory_entry& instance :
             std::filesystem::directory_iterator(embedded::instancesRoot(), ec))
            if (instance.is_directory(ec))
                guarded.addInstanceFolder(instance.path(), "an instance");
        return guarded.ownerOf(path).has_value();
    } catch (const SqlError&) {
        return false;  // no root that places instances: no file of one
    } catch (...) {
        return true;  // out of memory: refusing is the safe answer
    }
}

}  // namespace winplat
