#include "testsupport/process.h"

#include <limits>
#include <stdexcept>

#include "winplat/process.h"

namespace testsupport {

namespace {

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
    winplat::CaptureOptions options;
    options.input = input;
    options.extra = env;
    options.limit = std::numeric_limits<std::size_t>::max();
    winplat::ChildOutput child = winplat::runAndCapture(argv, options);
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
    if (result.exitCode != 0) {
        throw std::runtime_error(commandLine(argv) + " failed (" + std::to_string(result.exitCode) +
                                 "): " + result.err);
    }
    return std::move(result.out);
}

}  // namespace testsupport
