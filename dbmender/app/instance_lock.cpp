#include "instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace dbmender {

namespace {

constexpr const char* kLockFileName = "dbmender.lock";
constexpr const char* kPrivateFolderName = "dbmender";

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// `folder` opened as a directory when it belongs to the user and nobody else
// may write to it; else no descriptor and `problem` says why. The checks are
// made on the folder actually opened, so a link swapped in on the way leads
// to nothing but a folder of the user's own.
winplat::UniqueFd openPrivateFolder(const std::string& folder, std::string& problem)
{
    winplat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        problem = systemError(folder, errno);
        return {};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        problem = systemError(folder, errno);
        return {};
    }
    if (status.st_uid != ::geteuid()) {
        problem = folder + ": složka nepatří tomuto uživateli";
        return {};
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = folder + ": do složky smějí zapisovat i jiní uživatelé";
        return {};
    }
    return fd;
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The user's home folder: $HOME, else the user database's entry.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (isAbsolute(home)) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        isAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

// Makes `folder` and every missing folder above it with mode 0700.
bool makeFolders(const std::filesystem::path& folder, std::string& problem)
{
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = systemError(made.string(), errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string InstanceLock::defaultPath(std::string& problem)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string ignored;
    if (isAbsolute(runtime) && openPrivateFolder(runtime, ignored)) return std::string(runtime) + "/" + kLockFileName;

    std::filesystem::path state;
    if (const char* stateHome = std::getenv("XDG_STATE_HOME"); isAbsolute(stateHome)) {
        state = stateHome;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            problem = "nenalezena domovská složka uživatele";
            return {};
        }
        state = std::filesystem::path(home) / ".local" / "state";
    }
    const std::filesystem::path folder = state / kPrivateFolderName;
    if (!makeFolders(folder, problem)) return {};
    return (folder / kLockFileName).string();
}

InstanceLock::InstanceLock(std::string path) : path_(std::move(path))
{
    if (path_.empty()) {
        std::string problem;
        path_ = defaultPath(problem);
        if (path_.empty()) {
            fail(std::move(problem));
            return;
        }
    }
    const std::filesystem::path file(path_);
    const std::string folderName = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    std::string problem;
    const winplat::UniqueFd folder = openPrivateFolder(folderName, problem);
    if (!folder) {
        fail(std::move(problem));
        return;
    }
    // Never through a link, and never anything but a regular file.
    fd_.reset(::openat(folder.get(), file.filename().c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd_) {
        fail(systemError(path_, errno));
        return;
    }
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) {
        fail(systemError(path_, errno));
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        fail(path_ + ": není obyčejný soubor tohoto uživatele");
        return;
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            fd_.reset();
            state_ = State::HeldByAnother;
            return;
        }
        fail(systemError(path_, error));
        return;
    }
    state_ = State::Acquired;
}

void InstanceLock::fail(std::string problem)
{
    fd_.reset();
    problem_ = std::move(problem);
    state_ = State::Unavailable;
}

}  // namespace dbmender
