#include "support/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sxtest {

namespace {

// A file descriptor closed when the owner goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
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

}  // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "signatrix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* previous = std::getenv(name_.c_str()))
        previous_ = previous;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ProcessResult runProgram(const std::vector<std::string>& argv, const std::string& input)
{
    // Input and outputs go through files, so that no pipe fills up and blocks
    // the child.
    const TempFolder streams;
    writeFile(streams.path() / "in", input);
    const FileDescriptor in(::open(streams.file("in").c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor out(::open(streams.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const FileDescriptor err(::open(streams.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ProcessResult result;
    if (in.get() < 0 || out.get() < 0 || err.get() < 0 || argv.empty())
        return result;

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.get(), 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.get(), 2);

    std::vector<char*> args;
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawnp(&child, args[0], actions.get(), nullptr, args.data(), environ) != 0)
        return result;
    int status = 0;
    if (::waitpid(child, &status, 0) == child)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(streams.path() / "out");
    result.err = readFile(streams.path() / "err");
    return result;
}

std::string buildDir()
{
    const char* dir = std::getenv("WINPLAT_BUILD_DIR");
    if (dir == nullptr || *dir == '\0') {
        ADD_FAILURE() << "WINPLAT_BUILD_DIR is not set";
        return ".";
    }
    return dir;
}

std::string libraryPath(const std::string& fileName) { return buildDir() + "/lib/" + fileName; }

std::string toolPath(const std::string& name) { return buildDir() + "/bin/" + name; }

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

Bytes readBytes(const std::filesystem::path& path) { return bytesOf(readFile(path)); }

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void writeFile(const std::filesystem::path& path, const Bytes& content) { writeFile(path, textOf(content)); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hexOf(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace sxtest
