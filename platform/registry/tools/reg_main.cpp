// The `reg` tool: edits the registry hives from the command line.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "reg_command.h"

int main(int argc, char** argv)
{
    // Past a file-size limit a write should fail and be reported (the export
    // then leaves the earlier file alone), not kill the tool half way.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return winplat::regtool::runReg(args, std::cout, std::cerr, std::cin);
}
