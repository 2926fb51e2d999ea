// Feeds arbitrary bytes to the patch program's readers of outside text: the
// command-line reader (the input split at its first NUL into a switch name
// and a command line), the "<br>" replacement and the password hash (the
// halves as user id and password) and the trial's scan of a patch script.
// None may crash; the hash is always 120 hexadecimal digits, and a line the
// scan names lies within the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "messages.h"
#include "password_hash.h"
#include "program_values.h"
#include "trial_script.h"

namespace {

// A registry of its own, so that the ANSI code page is read from a root the
// run owns and no hive outside it is touched.
std::string root = (std::filesystem::temp_directory_path() / "fuzz-dbmender-XXXXXX").string();

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::mkdtemp(root.data()) == nullptr)
        std::abort();
    std::atexit(removeRoot);
    ::setenv("WINPLAT_ROOT", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view name = input.substr(0, nul);
    const std::string_view commandLine = nul == std::string_view::npos ? input : input.substr(nul + 1);
    (void)dbmender::GetCommandLineParam(commandLine, name);
    (void)dbmender::ReplaceLineBreaks(input);
    if (const auto line = dbmender::FirstLineReachingBeyondTrial(input, "CVD");
        line && (*line < 1 || static_cast<std::size_t>(*line) > size + 1))
        std::abort();

    const std::string hash = dbmender::HashPassword(input.substr(0, size / 2), input.substr(size / 2), -1, "Tg5wPn3K:)");
    if (hash.size() != 120 || hash.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        std::abort();
    return 0;
}
