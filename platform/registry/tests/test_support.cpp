/*
 * Helpers for the registry tests. TempRoot gives each test a fresh temporary folder as
 * WINPLAT_ROOT and resets the registry on entry and exit, so the hives start empty and end up
 * deleted. runProgram spawns a program with this process's environment, so a child such as the reg
 * tool uses the same hives; it captures stdout and stderr through temporary files. runRegTool runs
 * the built reg tool that way, and readFile and writeFile move whole files as bytes.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "winplat/registry.h"

// Passed to posix_spawn, so the child sees the WINPLAT_ROOT that TempRoot set.
extern char** environ;

namespace winplat::test {

TempRoot::TempRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "winplat-reg-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is passed.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("WINPLAT_ROOT", path_.c_str(), 1);
    // Resets so the registry works out the hive location from the new variable.
    winplat::registryResetForTests();
}

TempRoot::~TempRoot()
{
    winplat::registryResetForTests();
    ::unsetenv("WINPLAT_ROOT");
    // Tests may leave folders without permissions behind; give them back first.
    std::error_code ec;
    // Every entry gets the owner's bits back before the iterator enters it, so remove_all can
    // descend and delete. Errors end the walk instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ProcessResult runProgram(const std::vector<std::string>& argv)
{
    char outTemplate[] = "/tmp/winplat-out-XXXXXX";
    char errTemplate[] = "/tmp/winplat-err-XXXXXX";
    int outFd = ::mkstemp(outTemplate);
    int errFd = ::mkstemp(errTemplate);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null, so a child that reads its input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProcessResult result;
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search, so callers give full paths.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The same mapping as waitExitCode in the store tests: a signal gives 128 plus its number.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    // The files are read after the descriptors are closed and the child has ended, then removed.
    result.out = readFile(outTemplate);
    result.err = readFile(errTemplate);
    ::unlink(outTemplate);
    ::unlink(errTemplate);
    return result;
}

std::string regToolPath()
{
    const char* build = std::getenv("WINPLAT_BUILD_DIR");
    // Without WINPLAT_BUILD_DIR, the tool is looked for under the current directory.
    return std::string(build != nullptr ? build : ".") + "/bin/reg";
}

ProcessResult runRegTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{regToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // trunc replaces any earlier content, so the file holds exactly text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace winplat::test
