// Test helpers around files and child processes for Tokenfell's tests, all
// from the shared test support: a temporary folder per test, running a
// program (no shell) with its output captured, environment variables set for
// a scope, and the paths of this build's libraries and tools.
#pragma once

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace tftest {

using testsupport::libraryPath;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::toolPath;
using testsupport::writeFile;

}  // namespace tftest
