// Test helpers around files and child processes: the shared test support (a
// temporary folder per test, running a program without a shell, this build's
// libraries and tools, the `openssl` command), and the server library's path.
#pragma once

#include <string>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "testsupport/test_pki.h"

namespace cryptalon_test {

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runOpenssl;
using testsupport::runProgram;
using testsupport::TempFolder;
using testsupport::writeFile;


// The server library under test: $WINPLAT_BUILD_DIR/lib/libcryptalon.so.
std::string cryptalonLibraryPath();

}  // namespace cryptalon_test
