/*
 * Runs child programs and captures their output through winplat::runAndCapture, and gives tests
 * tools for limits and for process ends. These are a scoped soft stack limit for the current
 * process, a prlimit command prefix for a file-size limit, a thread with a chosen stack size, and
 * polling of /proc to see whether a process has ended.
 */
#include "testsupport/process.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "winplat/process.h"

namespace testsupport {

namespace {

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string line;
    // Words are joined by single spaces with no quoting; the text only goes into error messages.
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
    return line;
}

}  // namespace

ProcessResult runProgram(const std::vector<std::string>& argv, std::string_view input, const EnvList& env)
{
    ProcessResult result;
    // An empty argv returns at once, with the reason in err.
    if (argv.empty()) {
        result.err = "no program to run";
        return result;
    }
    winplat::CaptureOptions options;
    options.input = input;
    options.extra = env;
    // Output is never cut short, however large it gets.
    options.limit = std::numeric_limits<std::size_t>::max();
    winplat::ChildOutput child = winplat::runAndCapture(argv, options);
    // A failed start is reported in err, and exitCode keeps ProcessResult's default.
    if (!child.exit.started) {
        result.err = "cannot start " + argv[0] + ": " + child.exit.startError.message();
        return result;
    }
    result.exitCode = child.exit.exitCode;
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    return result;
}

std::string runChecked(const std::vector<std::string>& argv, std::string_view input, const EnvList& env)
{
    ProcessResult result = runProgram(argv, input, env);
    // Only stderr goes into the message; stdout is dropped.
    if (result.exitCode != 0) {
        throw std::runtime_error(commandLine(argv) + " failed (" + std::to_string(result.exitCode) +
                                 "): " + result.err);
    }
    return std::move(result.out);
}

ChildStackLimit::ChildStackLimit(std::size_t bytes)
{
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back.
    if (::getrlimit(RLIMIT_STACK, &saved_) != 0)
        throw std::runtime_error("cannot read the stack limit");
    rlimit small = saved_;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_STACK, &small) != 0)
        throw std::runtime_error("cannot set the stack limit");
}

// A failure to restore the limit is ignored, since a destructor must not throw.
ChildStackLimit::~ChildStackLimit() { ::setrlimit(RLIMIT_STACK, &saved_); }

std::vector<std::string> withFileSizeLimit(std::vector<std::string> argv, std::uint64_t bytes, OverLimit over)
{
    // A child starts with every signal at its default; env ignores SIGXFSZ
    // again for the program it runs.
    std::vector<std::string> command{"prlimit", "--fsize=" + std::to_string(bytes), "--"};
    // With fail, the program runs with SIGXFSZ ignored, so a write past the limit returns an error
    // instead of killing it.
    if (over == OverLimit::fail)
        command.insert(command.end(), {"env", "--ignore-signal=XFSZ"});
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

void runOnStack(std::size_t bytes, const std::function<void()>& work)
{
    struct Job {
        const std::function<void()>& work;
        std::exception_ptr error;
    } job{work, nullptr};
    // A thread's start routine is a C callback: no exception may leave it.
    const auto run = [](void* data) -> void* {
        auto& job = *static_cast<Job*>(data);
        try {
            job.work();
        } catch (...) {
            job.error = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        throw std::runtime_error("cannot make a thread");
    pthread_t thread;
    // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN; the attributes are
    // destroyed whichever step failed.
    const bool made = ::pthread_attr_setstacksize(&attr, bytes) == 0 && ::pthread_create(&thread, &attr, run, &job) == 0;
    ::pthread_attr_destroy(&attr);
    if (!made)
        throw std::runtime_error("cannot make a thread");
    ::pthread_join(thread, nullptr);
    // The exception caught on the thread is rethrown here, on the caller's thread.
    if (job.error)
        std::rethrow_exception(job.error);
}

bool processAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name in parentheses may contain ')' and spaces, so the state letter is taken two
    // characters after the last ')'. In "12 (a) b) Z" that letter is Z; a zombie counts as ended.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t pidFromFile(const std::string& pidFile)
{
    pid_t pid = 0;
    // Up to 1000 tries 10 ms apart, about 10 s; returns 0 if the file never holds a pid.
    for (int i = 0; i < 1000 && pid == 0; ++i) {
        std::ifstream(pidFile) >> pid;
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

bool processEndsSoon(pid_t pid)
{
    bool ended = false;
    // Up to about 5 s of polling. On timeout the process is killed so that it does not outlive the
    // test, and false is returned.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = !processAlive(pid);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) ::kill(pid, SIGKILL);
    return ended;
}

}  // namespace testsupport
