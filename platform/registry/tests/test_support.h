// Helpers shared by the registry tests: a private WINPLAT_ROOT per test, and
// running the `reg` tool as a child process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace winplat::test {

// Points WINPLAT_ROOT at a fresh temporary folder for the lifetime of the
// object (and drops the registry's cached connections both ways).
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path machineHive() const { return path_ / "machine.hive"; }
    std::filesystem::path userHive() const { return path_ / "user.hive"; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with the current environment, stdin from /dev/null.
ProcessResult runProgram(const std::vector<std::string>& argv);

// The `reg` tool of this build.
std::string regToolPath();
ProcessResult runRegTool(const std::vector<std::string>& args);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace winplat::test
