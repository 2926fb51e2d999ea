/*
 * Starts a private Xvfb server for tests and tears it down. The constructor finds Xvfb in PATH and
 * sends its output to a temporary log file. It forks and execs the server with -displayfd 3, then
 * reads the display number the server writes to a pipe. It then retries xdotool until the server
 * answers, all within one timeout. stop(), used on failure and by the destructor, ends the server
 * with SIGTERM, then SIGKILL after five seconds, and removes the log.
 */
#include "testsupport/x_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport/process.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program's path as PATH finds it, empty when it is not there.
std::string findInPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current folder, so "/usr/bin::/bin" also checks
        // "./program".
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// Both ends of a pipe, closed when the object goes.
struct Pipe {
    // -1 marks an end that is closed or was never opened.
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        // O_CLOEXEC keeps both ends out of programs this process execs; the dup2 to fd 3 in the
        // child gives a descriptor without that flag, so the server still gets the write end.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("private X server: no pipe");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        // Reset so the destructor does not close the same descriptor again.
        write = -1;
    }
};

// The number the server writes (followed by a newline) once it accepts
// clients; empty when it ends or the time runs out first.
std::string readDisplayNumber(int fd, Clock::time_point deadline)
{
    std::string text;
    while (text.find('\n') == std::string::npos) {
        // The time left is worked out again on each pass, so reads and waits together never go
        // past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {};
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        // 0 means the poll timed out.
        if (polled <= 0)
            return {};
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means every write end is closed, usually because the server exited.
        if (got <= 0)
            return {};
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Anything after the first newline is dropped; "12\n" gives "12".
    text.resize(text.find('\n'));
    // Text such as "1x" gives empty, as does an empty line, and the caller treats both as failure.
    return text.find_first_not_of("0123456789") == std::string::npos ? text : std::string();
}

}  // namespace

bool PrivateXServer::available()
{
    return !findInPath("Xvfb").empty() && !findInPath("xdotool").empty();
}

PrivateXServer::PrivateXServer(std::chrono::seconds timeout)
{
    const std::string program = findInPath("Xvfb");
    if (program.empty())
        throw std::runtime_error("private X server: Xvfb is not in PATH");
    char logName[] = "/tmp/xvfb-log-XXXXXX";
    const int logFd = ::mkstemp(logName);
    if (logFd < 0)
        throw std::runtime_error("private X server: no log file");
    log_ = logName;
    Pipe number;
    // Everything the child needs is made before fork: after it, in a process
    // that may have threads, only async-signal-safe calls are allowed.
    const std::vector<std::string> args = {program,        "-displayfd", "3",          "-noreset", "-nolisten",
                                           "tcp",          "-screen",    "0",          "1024x768x24"};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether it was already reparented.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(logFd);
        throw std::runtime_error("private X server: cannot fork");
    }
    if (pid_ == 0) {
        // The server ends when the test process ends, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child exits instead of running on.
        if (::getppid() != parent)
            ::_exit(127);
        // Standard input comes from /dev/null, output and errors go to the log, and fd 3 is the
        // pipe the server writes its number to.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0 ||
            ::dup2(number.write, 3) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(logFd);
    // With the parent's write end closed, the read sees end of file as soon as the server exits,
    // instead of waiting out the timeout.
    number.closeWrite();
    // One deadline covers both the number and the xdotool check.
    const Clock::time_point deadline = Clock::now() + timeout;
    const std::string digits = readDisplayNumber(number.read, deadline);
    if (digits.empty()) {
        // The log is read before stop() deletes it.
        const std::string why = failure("Xvfb named no display within " + std::to_string(timeout.count()) + " s");
        stop();
        throw std::runtime_error(why);
    }
    display_ = ":" + digits;
    // It accepts clients once it has named the display; a client's answer
    // shows it, before any program of the test relies on it.
    for (;;) {
        if (runProgram({"xdotool", "getmouselocation"}, {}, {{"DISPLAY", display_}}).exitCode == 0)
            break;
        if (Clock::now() >= deadline) {
            const std::string why = failure("the server on " + display_ + " did not answer xdotool");
            stop();
            throw std::runtime_error(why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

PrivateXServer::~PrivateXServer()
{
    stop();
}

std::string PrivateXServer::failure(const std::string& step) const
{
    std::ifstream file(log_);
    std::ostringstream text;
    text << file.rdbuf();
    return "private X server: " + step + "; its output:\n" + text.str();
}

void PrivateXServer::stop()
{
    // pid_ is set to -1 afterwards, so a later call skips the kill and the wait.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        // WNOHANG returns 0 while the server still runs; a reap or an error ends the loop.
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    if (!log_.empty()) {
        // The error_code form keeps the removal from throwing when the file is already gone.
        std::error_code ignored;
        fs::remove(log_, ignored);
    }
}

}  // namespace testsupport
