// The libraries and tools of this build: $WINPLAT_BUILD_DIR/lib and /bin (the
// test runner sets it). Without it, the build folder is the one above this
// program's own folder, since programs are built into <build>/bin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testsupport/process.h"

namespace testsupport {

std::string buildDir();
// <build>/lib/<fileName>, e.g. libraryPath("libcryptalon.so").
std::string libraryPath(std::string_view fileName);
// <build>/bin/<name>, e.g. toolPath("regsvr").
std::string toolPath(std::string_view name);

// Runs a tool of this build with `args`.
ProcessResult runTool(std::string_view name, const std::vector<std::string>& args, std::string_view input = {});

}  // namespace testsupport
