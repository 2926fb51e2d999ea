/*
 * Returns the folder of the executable that /proc/self/exe names, or the working directory when
 * that link can't be read.
 */
#include "program_folder.h"

#include <filesystem>
#include <system_error>

namespace dbmender {

std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error).string();
    return executable.parent_path().string();
}

}  // namespace dbmender
