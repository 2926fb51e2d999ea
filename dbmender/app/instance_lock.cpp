#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace dbmender {

std::string InstanceLock::defaultPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat folder {};
    if (runtime && *runtime == '/' && stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode))
        return std::string(runtime) + "/dbmender.lock";
    return "/tmp/dbmender-" + std::to_string(getuid()) + ".lock";
}

InstanceLock::InstanceLock(std::string path) : path_(path.empty() ? defaultPath() : std::move(path))
{
    // Never through a link another user may have planted in a shared folder.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) close(fd_);
}

}  // namespace dbmender
