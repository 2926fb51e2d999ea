// Helpers shared by the registry tests, on top of the shared test support: a
// private WINPLAT_ROOT per test with its two hive files, and running the `reg`
// tool of this build as a child process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

namespace winplat::test {

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::writeFile;

// A fresh WINPLAT_ROOT for the life of the object (testsupport::WinplatRootScope)
// and where its hives live.
class TempRoot : public testsupport::WinplatRootScope {
public:
    std::filesystem::path machineHive() const { return path() / "machine.hive"; }
    std::filesystem::path userHive() const { return path() / "user.hive"; }
};

// `reg args...`.
inline ProcessResult runRegTool(const std::vector<std::string>& args) { return testsupport::runTool("reg", args); }

}  // namespace winplat::test
