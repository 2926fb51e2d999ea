// UniqueFd: the one owner of a file descriptor, which it closes.
#pragma once

#include <unistd.h>

#include <utility>

namespace winplat {

// Only a descriptor of 0 or more counts as held, so a default-made or moved-from object owns
// nothing and closes nothing.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The other's descriptor is taken before reset closes the old one, so a self-move keeps its
    // descriptor: other.fd_ is cleared and the same value is stored back without a close.
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The result of close is ignored; fd_ takes the new value either way.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace winplat
