// InstanceLock: tells whether another copy of the program runs. It holds an
// exclusive flock on a file in the user's runtime folder ($XDG_RUNTIME_DIR,
// else /tmp/dbmender-<uid>.lock) for as long as it lives; the system drops
// the lock when the process ends, however it ends, so a crashed run never
// blocks the next one.
#pragma once

#include <string>

namespace dbmender {

class InstanceLock {
public:
    // Tries to take the lock on `path` (empty: the default place).
    explicit InstanceLock(std::string path = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock (or the file cannot be used).
    bool acquired() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }

    static std::string defaultPath();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace dbmender
