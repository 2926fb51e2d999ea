#include "key_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "blob_cipher.h"
#include "dpapi_error.h"

namespace winplat::dpapi {

namespace {

constexpr char kKeyFileName[] = "masterkey";

struct KeyLocation {
    std::string folder;
    mode_t folderMode;         // given to the key folder when we create it
    mode_t parentMode;         // given to the missing folders above it
    mode_t fileMode;           // given to the key file we create
    mode_t forbiddenFileBits;  // a key file with any of these is refused
    bool rootMayOwn;
};

// Nobody but the owner may change a key folder or key file.
constexpr mode_t kForbiddenWriteBits = S_IWGRP | S_IWOTH;

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Removes a temporary file when it goes out of scope.
class TempFileName {
public:
    TempFileName(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
    TempFileName(const TempFileName&) = delete;
    TempFileName& operator=(const TempFileName&) = delete;
    ~TempFileName() { ::unlinkat(dirFd_, name_.c_str(), 0); }
    const char* c_str() const { return name_.c_str(); }

private:
    int dirFd_;
    std::string name_;
};

// Lack of rights, and a symbolic link where a private file is expected, are
// access faults; a missing path is its own code; anything else `otherwise`.
DWORD errorFromErrno(int err, DWORD otherwise)
{
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return otherwise;
    }
}

[[noreturn]] void failFromErrno(DWORD otherwise) { fail(errorFromErrno(errno, otherwise)); }

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    fail(ERROR_FILE_NOT_FOUND);
}

std::string userConfigFolder()
{
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') return config;
    return homeFolder() + "/.config";
}

KeyLocation locate(KeyScope scope)
{
    bool machine = scope == KeyScope::Machine;
    // The folders above a key folder hold what every local user must reach
    // (the machine key, each account's own folder), except in a user's home,
    // where they hold that user's files only.
    std::string folder;
    mode_t parentMode = 0755;
    if (const char* root = std::getenv("WINPLAT_ROOT"); root != nullptr && *root != '\0') {
        // As for the registry: a relative root would hide the keys wherever the program runs.
        if (root[0] != '/') fail(ERROR_BAD_PATHNAME);
        folder = std::string(root) + "/dataprotect/" + (machine ? "machine" : std::to_string(::geteuid()));
    } else if (machine)
        folder = "/var/lib/winplat/dataprotect/machine";
    else {
        folder = userConfigFolder() + "/winplat/dataprotect";
        parentMode = 0700;
    }
    if (machine) return {std::move(folder), 0755, parentMode, 0644, kForbiddenWriteBits, true};
    return {std::move(folder), 0700, parentMode, 0600, S_IRWXG | S_IRWXO, false};
}

bool ownedByUs(const struct stat& st, const KeyLocation& location)
{
    return st.st_uid == ::geteuid() || (location.rootMayOwn && st.st_uid == 0);
}

// Creates the key folder with exactly the location's folder mode and its
// missing parents with exactly its parent mode (umask aside); folders that
// exist are left as they are.
void createFolders(const KeyLocation& location)
{
    const std::string& folder = location.folder;
    for (std::size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
        const std::string part = folder.substr(0, pos);
        const mode_t mode = pos == std::string::npos ? location.folderMode : location.parentMode;
        if (::mkdir(part.c_str(), mode) == 0)
            ::chmod(part.c_str(), mode);
        else if (errno != EEXIST)
            failFromErrno(ERROR_CANTWRITE);
        if (pos == std::string::npos) return;
    }
}

// The key folder, opened without following a symbolic link and checked;
// invalid when it does not exist.
Fd openKeyFolder(const KeyLocation& location)
{
    Fd dir(::open(location.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) return dir;
        // Something other than a folder (a symbolic link above all) where
        // the key folder belongs is refused, not followed.
        struct stat st {};
        if (errno == ENOTDIR && ::lstat(location.folder.c_str(), &st) == 0) fail(ERROR_ACCESS_DENIED);
        failFromErrno(ERROR_CANTREAD);
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) failFromErrno(ERROR_CANTREAD);
    if (!ownedByUs(st, location) || (st.st_mode & kForbiddenWriteBits) != 0) fail(ERROR_ACCESS_DENIED);
    return dir;
}

void readExactly(int fd, BYTE* out, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failFromErrno(ERROR_CANTREAD);
        if (n == 0) fail(ERROR_INVALID_DATA);  // shrank since fstat
        done += static_cast<std::size_t>(n);
    }
}

void writeExactly(int fd, const BYTE* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failFromErrno(ERROR_CANTWRITE);
        done += static_cast<std::size_t>(n);
    }
}

// Reads and checks the key file; false when there is none.
bool readKeyFile(int dirFd, const KeyLocation& location, MasterKey& key)
{
    // O_NONBLOCK: a FIFO planted as the key must not hang us; it is refused below.
    Fd file(::openat(dirFd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return false;
        failFromErrno(ERROR_CANTREAD);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) failFromErrno(ERROR_CANTREAD);
    if (!S_ISREG(st.st_mode) || !ownedByUs(st, location) || (st.st_mode & location.forbiddenFileBits) != 0)
        fail(ERROR_ACCESS_DENIED);
    if (st.st_size != static_cast<off_t>(MasterKey::size())) fail(ERROR_INVALID_DATA);
    readExactly(file.get(), key.data(), key.size());
    return true;
}

std::string temporaryName()
{
    std::array<BYTE, 8> random{};
    randomBytes(random);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = std::string(kKeyFileName) + "." + std::to_string(::getpid()) + ".";
    for (BYTE b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name + ".tmp";
}

// Writes a new random key beside the key file and links it into place
// unless another process did so first, in which case theirs stands.
void publishNewKey(int dirFd, const KeyLocation& location)
{
    MasterKey fresh;
    randomBytes(fresh.span());

    TempFileName temp(dirFd, temporaryName());
    {
        Fd file(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, location.fileMode));
        if (!file.valid()) failFromErrno(ERROR_CANTWRITE);
        // The umask may have narrowed the mode; the machine key must be readable by all.
        if (::fchmod(file.get(), location.fileMode) != 0) failFromErrno(ERROR_CANTWRITE);
        writeExactly(file.get(), fresh.data(), fresh.size());
        if (::fsync(file.get()) != 0) failFromErrno(ERROR_CANTWRITE);
    }
    // link, unlike rename, never replaces a key another process has published.
    if (::linkat(dirFd, temp.c_str(), dirFd, kKeyFileName, 0) != 0) {
        if (errno != EEXIST) failFromErrno(ERROR_CANTWRITE);
        return;
    }
    ::fsync(dirFd);
}

}  // namespace

void loadMasterKey(KeyScope scope, KeyAccess access, MasterKey& key)
{
    KeyLocation location = locate(scope);
    bool create = access == KeyAccess::LoadOrCreate;
    if (create) createFolders(location);

    Fd dir = openKeyFolder(location);
    if (!dir.valid()) fail(create ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
    if (readKeyFile(dir.get(), location, key)) return;
    if (!create) fail(ERROR_INVALID_DATA);
    publishNewKey(dir.get(), location);
    // Read back whichever key won, so every racer uses the same one.
    if (!readKeyFile(dir.get(), location, key)) fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace winplat::dpapi
