// The `reg` command: query, add, delete, export and import of registry keys
// with the command line and output of the Windows reg tool. The logic lives
// here so tests can run it in-process as well as through the binary.
//
//   reg query  KEY [/v NAME | /ve] [/s]
//   reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
//   reg /?          (or -?, and "/?" after an operation: the usage, exit 0)
//
// KEY starts with HKLM, HKCU, HKCR or their long names. Questions (overwrite,
// delete) are asked on `out` and answered from `in` unless /f or /y is given.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace winplat::regtool {

// Runs one command (the arguments after the program name). Returns the exit
// code: 0 on success, 1 on any failure, with one line starting "ERROR: " on
// `err`.
int runReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in);

// The largest file that import reads and export writes is 64 MB; tests set
// a smaller bound to show the rule with small files (0 restores 64 MB).
void setFileSizeLimitForTests(std::uintmax_t bytes);

}  // namespace winplat::regtool
