// The `reg` tool: edits the registry hives from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "reg_command.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return winplat::regtool::runReg(args, std::cout, std::cerr, std::cin);
}
