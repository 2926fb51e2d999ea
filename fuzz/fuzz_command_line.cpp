// Feeds arbitrary bytes to the Windows command-line splitter. It must not
// crash, and quoting its arguments again must give the same arguments back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "winplat/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> arguments = winplat::splitCommandLine(line);
    if (arguments.empty()) return 0;
    if (winplat::splitCommandLine(winplat::buildCommandLine(arguments)) != arguments) std::abort();
    return 0;
}
