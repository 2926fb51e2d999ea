// Windows argument rules, and children started with vfork and exec.
#include "winplat/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "winplat/unique_fd.h"

extern char** environ;

namespace winplat {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads the program name from `text` at `pos`: quotes group, backslashes are
// plain characters.
std::string readProgram(std::string_view text, std::size_t& pos)
{
    std::string program;
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            quoted = !quoted;
        } else if (isBlank(c) && !quoted) {
            break;
        } else {
            program += c;
        }
    }
    return program;
}

// Reads one later argument from `text` at `pos` by the backslash and quote
// rules.
std::string readArgument(std::string_view text, std::size_t& pos)
{
    std::string argument;
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos];
        if (isBlank(c) && !quoted) break;
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (pos < text.size() && text[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            if (pos < text.size() && text[pos] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                    ++pos;
                }
                // An even count leaves the quote for the next round, which
                // opens or closes the quoted part.
            } else {
                argument.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && pos + 1 < text.size() && text[pos + 1] == '"') {
                argument += '"';
                pos += 2;
                continue;
            }
            quoted = !quoted;
            ++pos;
            continue;
        }
        argument += c;
        ++pos;
    }
    return argument;
}

void skipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
}

bool needsQuotes(std::string_view argument)
{
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

ChildExit notStarted(int error)
{
    ChildExit result;
    result.startError = std::error_code(error, std::generic_category());
    return result;
}

ChildExit waitFor(pid_t pid)
{
    int status = 0;
    pid_t done = 0;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    ChildExit result;
    result.started = true;
    if (done < 0) {
        // Someone else reaped the child (SIGCHLD ignored): its outcome is
        // unknown, which must not read as success.
        result.exitCode = -1;
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = 128 + result.signal;
    } else {
        result.exitCode = -1;
    }
    return result;
}

// This process's environment with `extra` set on top ("NAME=value" each);
// false for a name or value the environment cannot hold.
bool childEnvironment(const ChildEnvironment& extra, std::vector<std::string>& out)
{
    for (const auto& [name, value] : extra) {
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos)
            return false;
    }
    if (extra.empty()) return true;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const auto& variable) { return variable.first == name; });
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
    return true;
}

// Where a child's standard streams come from: -1 keeps this process's.
struct ChildStreams {
    int input = -1;
    bool inputFromNull = false;
    int output = -1;
    int error = -1;
};

// Makes `fd` the child's stream `target` (kept open across the exec).
bool setStream(int fd, int target)
{
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// What the child does between vfork and exec: only async-signal-safe calls,
// which change nothing in this process's memory but the child's own stack
// (and errno, which the parent does not read after a start). It never
// returns: the exec replaces it, or it writes the errno of its failure to
// `report` and ends.
[[noreturn]] void becomeChild(pid_t parent, char* const* argv, char* const* environment, const ChildStreams& streams,
                              pid_t group, int report)
{
    // The child ends with this process: a killed program must not leave a
    // child working on (an osql applying a block, say) with nobody to see it.
    // The signal comes when the thread that started it ends; every start waits
    // for its child on the thread that made it, so that is this process's end.
    // A parent that was gone before the request took hold is caught by the
    // parent test after it.
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) error = ECHILD;
    // A child started in a guarded group joins it before it can start
    // anything of its own, so all it starts is in the group too.
    if (error == 0 && group > 0 && ::setpgid(0, group) != 0) error = errno;
    // The default signal dispositions and an empty signal mask, whatever this
    // process has blocked or ignored (a program that ignores SIGPIPE or
    // SIGCHLD must not hand that on).
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; error == 0 && signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (error == 0 && ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) error = errno;
    if (error == 0 && streams.inputFromNull) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || !setStream(null, 0)) error = errno;
    }
    if (error == 0 && !(setStream(streams.input, 0) && setStream(streams.output, 1) && setStream(streams.error, 2)))
        error = errno;
    if (error == 0) {
        ::execvpe(argv[0], argv, environment);
        error = errno;
    }
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// What the child needs, in one place that stays put while the child runs
// in this process's memory.
struct ChildStart {
    pid_t parent;
    char* const* argv;
    char* const* environment;
    const ChildStreams* streams;
    pid_t group;
    int report;
};

// Starts the child with vfork: it runs in this process's memory, with this
// thread suspended, until its exec, so a program of any size starts it as
// cheaply as a small one (fork would copy the page tables of every mapping).
[[gnu::noinline]] pid_t startChild(const ChildStart* start)
{
    const pid_t pid = ::vfork();
    if (pid == 0)
        becomeChild(start->parent, start->argv, start->environment, *start->streams, start->group, start->report);
    return pid;
}

// Starts argv with `extra` in its environment and the streams given, in the
// process group `group` when that is not 0; 0 or the errno why not.
int spawn(const std::vector<std::string>& argv, const ChildEnvironment& extra, const ChildStreams& streams, pid_t group,
          pid_t& pid)
{
    if (argv.empty() || argv[0].empty()) return ENOENT;
    std::vector<std::string> environment;
    if (!childEnvironment(extra, environment)) return EINVAL;
    std::vector<char*> environmentPointers;
    environmentPointers.reserve(environment.size() + 1);
    for (std::string& entry : environment) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) return EINVAL;
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    char** const childEnv = extra.empty() ? environ : environmentPointers.data();

    // The child reports a failed start through a pipe that its exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    const pid_t parent = ::getpid();
    // No handler of this process may run in the child before its signals are
    // reset: every signal stays blocked until the child's exec.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const ChildStart start{parent, pointers.data(), childEnv, &streams, group, reportWrite.get()};
    pid = startChild(&start);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return forkError;
    reportWrite.reset();
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(reportRead.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : ECHILD;
}

// The guard's whole life (see GroupGuard): it holds nothing of this
// program open but the pipe's reading end (not the instance lock, not an
// output that someone reads to its end), keeps every signal blocked (a
// Ctrl-C or a kill meant for the program must not end it before its work),
// waits until the pipe has no writer left and ends its group. Only
// async-signal-safe calls: it is a copy of a process that may have threads.
[[noreturn]] void guardGroup(int reader)
{
    ::setpgid(0, 0);
    if (reader > 0) ::close_range(0, static_cast<unsigned>(reader) - 1, 0);
    ::close_range(static_cast<unsigned>(reader) + 1, ~0U, 0);
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(reader, &byte, 1);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// The guard of a process group in which a child and everything it starts
// run: a small process of this program's own (forked, never exec'd) that
// leads the group and waits on a pipe whose only writer is this process.
// The pipe closes when the guard is ended here or when this process ends,
// however it ends (SIGKILL included, when no code of this process runs);
// the guard then sends SIGKILL to the whole group, itself included. As
// leader, the guard keeps the group's number taken until it has ended the
// group, so the signal never reaches a group that only reuses the number.
class GroupGuard {
public:
    GroupGuard() = default;
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;
    ~GroupGuard() { end(); }

    // 0, or the errno why the guard could not be started.
    int start()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        const UniqueFd reader(fds[0]);
        writer_.reset(fds[1]);
        // The guard runs no handler of this process: every signal stays
        // blocked in it for good.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t pid = ::fork();
        if (pid == 0) guardGroup(reader.get());
        const int forkError = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) {
            writer_.reset();
            return forkError;
        }
        pid_ = pid;
        // Made here as well as in the guard: the group exists before any
        // child is started into it, whichever of the two runs first.
        ::setpgid(pid_, pid_);
        return 0;
    }

    pid_t group() const { return pid_; }

    // Ends the group and waits for the guard to be gone.
    void end()
    {
        if (pid_ <= 0) return;
        writer_.reset();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    UniqueFd writer_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// Reads both pipes until the child closes them; output beyond `limit` is
// read and dropped so the child never blocks on a full pipe.
void drain(int outFd, int errFd, std::size_t limit, std::string& out, std::string& err)
{
    std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& sink = *sinks[i];
            const std::size_t room = limit - std::min(sink.size(), limit);
            sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        }
    }
}

// An unnamed in-memory file holding `text`, read from its start: a child's
// whole standard input, ready before it starts. Invalid (errno set) when it
// cannot be made.
UniqueFd inputFile(std::string_view text)
{
    UniqueFd file(::memfd_create("child-input", MFD_CLOEXEC));
    if (!file) return file;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return UniqueFd();
        }
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return UniqueFd();
    return file;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine)
{
    commandLine = commandLine.substr(0, commandLine.find('\0'));
    std::vector<std::string> arguments;
    std::size_t pos = 0;
    skipBlanks(commandLine, pos);
    if (pos >= commandLine.size()) return arguments;
    arguments.push_back(readProgram(commandLine, pos));
    for (skipBlanks(commandLine, pos); pos < commandLine.size(); skipBlanks(commandLine, pos)) {
        arguments.push_back(readArgument(commandLine, pos));
    }
    return arguments;
}

std::vector<std::string> splitArguments(std::string_view commandLine)
{
    commandLine = commandLine.substr(0, commandLine.find('\0'));
    std::vector<std::string> arguments;
    std::size_t pos = 0;
    for (skipBlanks(commandLine, pos); pos < commandLine.size(); skipBlanks(commandLine, pos))
        arguments.push_back(readArgument(commandLine, pos));
    return arguments;
}

std::string quoteArgument(std::string_view argument)
{
    if (!needsQuotes(argument)) return std::string(argument);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string buildCommandLine(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].find('"') != std::string::npos) return {};
    const std::string& program = argv[0];
    std::string line = (program.empty() || program.find_first_of(" \t") != std::string::npos)
                           ? "\"" + program + "\""
                           : program;
    for (std::size_t i = 1; i < argv.size(); ++i) line += " " + quoteArgument(argv[i]);
    return line;
}

ChildExit runAndWait(std::string_view commandLine)
{
    return runAndWait(splitCommandLine(commandLine));
}

ChildExit runAndWait(const std::vector<std::string>& argv)
{
    return runAndWait(argv, ChildEnvironment{});
}

ChildExit runAndWait(std::string_view commandLine, const ChildEnvironment& extra)
{
    return runAndWait(splitCommandLine(commandLine), extra);
}

ChildExit runAndWait(const std::vector<std::string>& argv, const ChildEnvironment& extra)
{
    pid_t pid = 0;
    if (const int error = spawn(argv, extra, ChildStreams{}, 0, pid); error != 0) return notStarted(error);
    return waitFor(pid);
}

ChildExit runGroupAndWait(std::string_view commandLine)
{
    return runGroupAndWait(splitCommandLine(commandLine));
}

ChildExit runGroupAndWait(const std::vector<std::string>& argv)
{
    GroupGuard guard;
    if (const int error = guard.start(); error != 0) return notStarted(error);
    pid_t pid = 0;
    if (const int error = spawn(argv, {}, ChildStreams{}, guard.group(), pid); error != 0) return notStarted(error);
    return waitFor(pid);
}

ChildOutput runAndCapture(const std::vector<std::string>& argv, std::size_t limit)
{
    CaptureOptions options;
    options.limit = limit;
    return runAndCapture(argv, options);
}

ChildOutput runAndCapture(const std::vector<std::string>& argv, const CaptureOptions& options)
{
    ChildOutput result;
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        result.exit = notStarted(errno);
        return result;
    }
    UniqueFd input;
    if (!options.input.empty()) {
        input = inputFile(options.input);
        if (!input) {
            result.exit = notStarted(errno);
            return result;
        }
    }
    ChildStreams streams;
    streams.input = input.get();
    streams.inputFromNull = !input;
    streams.output = out.write.get();
    streams.error = err.write.get();
    pid_t pid = 0;
    const int error = spawn(argv, options.extra, streams, 0, pid);
    out.write.reset();
    err.write.reset();
    input.reset();
    if (error != 0) {
        result.exit = notStarted(error);
        return result;
    }
    drain(out.read.get(), err.read.get(), options.limit, result.out, result.err);
    result.exit = waitFor(pid);
    return result;
}

}  // namespace winplat
