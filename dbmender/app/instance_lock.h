// InstanceLock: one run of the program per installation. It holds an
// exclusive flock on the installation's client folder (the folder the
// program patches) for as long as it lives; the system drops the lock when
// the process ends, however it ends, so a crashed run never blocks the next
// one.
//
// The folder itself is locked, not a file in it: every start on the
// installation meets on it, whoever makes the start and from whatever
// environment (a desktop session, sudo, cron, a service), and a user who
// may not write into the folder locks it all the same (a lock needs only a
// descriptor opened for reading). Nothing is made, so there is no file that
// someone could plant or link in its place. Two installations have two
// client folders and never block each other. Links in the folder's path
// are the installation's own (a client folder moved to another disk and
// linked back) and are followed: every spelling of the folder meets on the
// one lock.
#pragma once

#include <string>

#include "winplat/unique_fd.h"

namespace dbmender {

class InstanceLock {
public:
    enum class State {
        Acquired,       // this process holds the lock
        HeldByAnother,  // another process holds it: the program already runs on the installation
        Unavailable,    // the lock cannot be made (see problem())
    };

    // Tries to take the lock on the folder `folder`.
    explicit InstanceLock(std::string folder);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const noexcept { return state_; }
    bool acquired() const noexcept { return state_ == State::Acquired; }
    // The locked folder.
    const std::string& folder() const noexcept { return folder_; }
    // Why the lock cannot be made; empty unless the state is Unavailable.
    const std::string& problem() const noexcept { return problem_; }

private:
    std::string folder_;
    std::string problem_;
    State state_ = State::Unavailable;
    winplat::UniqueFd fd_;
};

}  // namespace dbmender
