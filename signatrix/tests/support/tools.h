// Test helpers around files and child processes for Signatrix's tests: a
// temporary folder per test, running a program (no shell) with its output
// captured, environment variables set for a scope, the paths of this build's
// libraries and tools, and byte conversions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sxtest {

using Bytes = std::vector<unsigned char>;

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and puts the
// previous state back when it goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

struct ProcessResult {
    int exitCode = -1;  // 128 + signal for a killed child, -1 when it did not start
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH when it has no slash) with the current
// environment, `input` on its standard input, and captures both outputs.
ProcessResult runProgram(const std::vector<std::string>& argv, const std::string& input = {});

// $WINPLAT_BUILD_DIR (the test fails when it is not set).
std::string buildDir();
// A library of this build: $WINPLAT_BUILD_DIR/lib/<fileName>.
std::string libraryPath(const std::string& fileName);
// A tool of this build: $WINPLAT_BUILD_DIR/bin/<name>.
std::string toolPath(const std::string& name);

std::string readFile(const std::filesystem::path& path);
Bytes readBytes(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);
void writeFile(const std::filesystem::path& path, const Bytes& content);

Bytes bytesOf(std::string_view text);
std::string textOf(const Bytes& bytes);
// Upper-case hexadecimal, for test messages.
std::string hexOf(const Bytes& bytes);

}  // namespace sxtest
