// Running a short-lived helper program (systemctl) without a shell and
// collecting what it prints, for the service control.
#pragma once

#include <string>
#include <vector>

namespace winplat::mssql {

struct ChildOutput {
    int exitCode = -1;  // the exit status; 128 + signal when killed; -1 when it did not start
    std::string out;    // standard output (at most kMaxChildOutput bytes kept)
    std::string err;    // standard error (the same limit), or why the program did not start
};

inline constexpr std::size_t kMaxChildOutput = 64 * 1024;

// Starts argv[0] (an absolute path, or a name searched in PATH) with argv,
// the current environment and /dev/null as its input, and waits for it.
ChildOutput runChild(const std::vector<std::string>& argv);

}  // namespace winplat::mssql
