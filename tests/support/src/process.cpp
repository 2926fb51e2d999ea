#include "testsupport/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testsupport/files.h"
#include "testsupport/temp_folder.h"

extern char** environ;

namespace testsupport {

namespace {

// A file descriptor closed when the owner goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The current environment with the entries of `extra` added or replaced.
std::vector<std::string> childEnvironment(const EnvList& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
        }
        if (!replaced) result.emplace_back(text);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// The pointer array exec wants, ending in nullptr; it points into `texts`.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
    return line;
}

}  // namespace

ProcessResult runProgram(const std::vector<std::string>& argv, std::string_view input, const EnvList& env)
{
    ProcessResult result;
    if (argv.empty()) {
        result.err = "no program to run";
        return result;
    }
    const TempFolder streams;
    writeFile(streams / "in", input);
    const FileDescriptor in(::open(streams.file("in").c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor out(::open(streams.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const FileDescriptor err(::open(streams.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (in.get() < 0 || out.get() < 0 || err.get() < 0) {
        result.err = "cannot open the stream files: " + std::string(std::strerror(errno));
        return result;
    }

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.get(), 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.get(), 2);
    std::vector<std::string> args(argv);
    std::vector<std::string> environment = childEnvironment(env);
    const std::vector<char*> argPointers = pointersTo(args);
    const std::vector<char*> envPointers = pointersTo(environment);

    pid_t child = 0;
    if (const int rc =
            ::posix_spawnp(&child, argPointers[0], actions.get(), nullptr, argPointers.data(), envPointers.data());
        rc != 0) {
        result.err = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited == child) result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(streams / "out");
    result.err = readFile(streams / "err");
    return result;
}

std::string runChecked(const std::vector<std::string>& argv, std::string_view input, const EnvList& env)
{
    ProcessResult result = runProgram(argv, input, env);
    if (result.exitCode != 0) {
        throw std::runtime_error(commandLine(argv) + " failed (" + std::to_string(result.exitCode) +
                                 "): " + result.err);
    }
    return std::move(result.out);
}

}  // namespace testsupport
