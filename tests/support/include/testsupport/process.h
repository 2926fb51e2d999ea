// Running a program as a child process without a shell: the arguments reach
// it as they are, its two outputs are captured, and its exit code comes back.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // the exit status; 128 + signal when killed; -1 when it did not start
    std::string out;    // standard output
    std::string err;    // standard error, or why the program did not start
};

// Variables added to (or replacing those of) the child's environment.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (searched in PATH when it has no slash) with the current
// environment plus `env`, `input` as its standard input, and waits for it.
// The input is handed over whole and both outputs are drained as they come,
// so no pipe can fill up and block the child.
ProcessResult runProgram(const std::vector<std::string>& argv, std::string_view input = {}, const EnvList& env = {});

// runProgram for a step that must work: gives the standard output, and throws
// std::runtime_error (with the command line, exit code and standard error)
// unless the program exits with 0.
std::string runChecked(const std::vector<std::string>& argv, std::string_view input = {}, const EnvList& env = {});

// The stack that programs started from now on get (RLIMIT_STACK), for as
// long as the object lives. Tests of deep nesting give them a small one, so
// that a few thousand levels show what tens of thousands do to the usual 8 MB.
class ChildStackLimit {
public:
    explicit ChildStackLimit(std::size_t bytes);
    ~ChildStackLimit();
    ChildStackLimit(const ChildStackLimit&) = delete;
    ChildStackLimit& operator=(const ChildStackLimit&) = delete;

private:
    rlimit saved_{};
};

// What a write beyond a child's file-size limit does (see withFileSizeLimit).
enum class OverLimit {
    kill,  // ends the child at once (SIGXFSZ: exit 128 + 25), as kill -9 would there
    fail,  // fails with EFBIG, as a write on a full disk fails
};

// The command line that runs `argv` with RLIMIT_FSIZE at `bytes`: no file it
// writes grows beyond that many bytes, so that the child is cut off (or its
// write fails) at a chosen byte of what it writes. Runs with runProgram.
std::vector<std::string> withFileSizeLimit(std::vector<std::string> argv, std::uint64_t bytes, OverLimit over);

// Runs `work` on a thread of its own whose stack is `bytes`, and waits for it.
void runOnStack(std::size_t bytes, const std::function<void()>& work);

// Processes that a test watches end: whether `pid` is a live process (a
// zombie is no longer one); the number that a child writes into `pidFile`,
// read once the file is there (0 when none came within 10 s); and whether
// `pid` ends within 5 s (one that does not is killed, so no test leaves it).
bool processAlive(pid_t pid);
pid_t pidFromFile(const std::string& pidFile);
bool processEndsSoon(pid_t pid);

}  // namespace testsupport
