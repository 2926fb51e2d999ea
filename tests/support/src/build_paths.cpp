/*
 * Finds the build folder, from a non-empty WINPLAT_BUILD_DIR or else two levels above the running
 * test program, and builds library paths under its lib folder and tool paths under its bin folder.
 */
#include "testsupport/build_paths.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

std::string buildDir()
{
    if (const char* dir = std::getenv("WINPLAT_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // With the program at build/bin/test this gives build; if /proc/self/exe cannot be read, self
    // is empty and so is the result.
    return self.parent_path().parent_path().lexically_normal().string();
}

std::string libraryPath(std::string_view fileName) { return buildDir() + "/lib/" + std::string(fileName); }

std::string toolPath(std::string_view name) { return buildDir() + "/bin/" + std::string(name); }

ProcessResult runTool(std::string_view name, const std::vector<std::string>& args, std::string_view input)
{
    std::vector<std::string> argv{toolPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

}  // namespace testsupport
