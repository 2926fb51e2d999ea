// InstanceLock: tells whether another copy of the program runs. It holds an
// exclusive flock on a file for as long as it lives; the system drops the
// lock when the process ends, however it ends, so a crashed run never blocks
// the next one.
//
// The lock file lies in a folder that only the user can write: the runtime
// folder ($XDG_RUNTIME_DIR) when it is the user's own and nobody else may
// write to it, else a private folder "dbmender" (made with mode 0700) under
// the user's state folder ($XDG_STATE_HOME, else ~/.local/state). A shared
// folder such as /tmp is never used: there another local user could plant a
// file or a link that keeps the program from starting. The file is opened
// without following links and must be a regular file of the user's own.
#pragma once

#include <string>

#include "winplat/unique_fd.h"

namespace dbmender {

class InstanceLock {
public:
    enum class State {
        Acquired,       // this process holds the lock
        HeldByAnother,  // another process holds it: the program already runs
        Unavailable,    // the lock cannot be made (see problem())
    };

    // Tries to take the lock on the file `path` (empty: the default place).
    // The folder that holds it must belong to the user and be writable by
    // nobody else.
    explicit InstanceLock(std::string path = {});
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const noexcept { return state_; }
    bool acquired() const noexcept { return state_ == State::Acquired; }
    // The lock file (may be empty when no place for it could be found).
    const std::string& path() const noexcept { return path_; }
    // Why the lock cannot be made; empty unless the state is Unavailable.
    const std::string& problem() const noexcept { return problem_; }

    // The default lock file, its folder made if need be; empty with
    // `problem` set when no private folder can be had.
    static std::string defaultPath(std::string& problem);

private:
    void fail(std::string problem);

    std::string path_;
    std::string problem_;
    State state_ = State::Unavailable;
    winplat::UniqueFd fd_;
};

}  // namespace dbmender
