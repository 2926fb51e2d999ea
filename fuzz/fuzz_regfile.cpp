// Feeds arbitrary text to the REGEDIT4 parser behind `reg import`: it must
// either return its steps or report a line, never crash or run away.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "regedit_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<winplat::regtool::ImportStep> steps;
    int errorLine = 0;
    std::string error;
    winplat::regtool::parseRegFile(text, steps, errorLine, error);
    return 0;
}
