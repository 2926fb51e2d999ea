#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dbmender {

InstanceLock::InstanceLock(std::string folder) : folder_(std::move(folder))
{
    // O_DIRECTORY: a file, pipe or device at the folder's name is no client
    // folder, and opening it for reading would already touch it.
    fd_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd_) {
        const int error = errno;
        problem_ = folder_ + ": " + std::strerror(error);
        return;
    }
    int result = 0;
    while ((result = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        state_ = State::Acquired;
        return;
    }
    const int error = errno;
    fd_.reset();
    if (error == EWOULDBLOCK) {
        state_ = State::HeldByAnother;
        return;
    }
    problem_ = folder_ + ": " + std::strerror(error);
}

}  // namespace dbmender
