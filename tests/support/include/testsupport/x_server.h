// A private X server for a test that drives real windows: an Xvfb of the
// test's own, so that no other program on the machine can take, reset or end
// the display under it. The server picks a free display itself (-displayfd),
// keeps its state when its last client leaves (-noreset), listens on no TCP
// port, and ends with this object, or with the test process if that dies.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testsupport {

class PrivateXServer {
public:
    // True when Xvfb, and xdotool that tells whether it answers, are in PATH.
    static bool available();

    // Starts Xvfb (1024x768x24) and waits, at most `timeout`, until it has
    // named its display and answers a client (xdotool). Throws
    // std::runtime_error saying which step failed, with the server's output.
    explicit PrivateXServer(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Ends the server: TERM, then KILL if it has not ended within 5 s.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // The display's name for $DISPLAY, as ":N".
    const std::string& display() const { return display_; }

private:
    std::string failure(const std::string& step) const;
    void stop();

    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
