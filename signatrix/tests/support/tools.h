// Test helpers around files and child processes for Signatrix's tests: the
// shared test support (a temporary folder per test, running a program (no
// shell) with its output captured, environment variables set for a scope, the
// paths of this build's libraries and tools), plus byte conversions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/com_values.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace sxtest {

using testsupport::buildDir;
using testsupport::libraryPath;
using testsupport::ProcessResult;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::toolPath;
using testsupport::writeFile;

using testsupport::Bytes;

void writeFile(const std::filesystem::path& path, const Bytes& content);

// Bytes of text, text of bytes, upper-case hexadecimal (for test messages).
using testsupport::bytesOf;
using testsupport::hexOf;
using testsupport::textOf;

}  // namespace sxtest
