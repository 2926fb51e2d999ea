// Helpers shared by the registry tests, on top of the shared test support: a
// private WINPLAT_ROOT per test with its two hive files, and running the `reg`
// tool of this build as a child process.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "reg_command.h"
#include "winplat/regkey.h"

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

// The `reg` command run in this process, answering its questions from `answers`.
struct InProcess {
    int exitCode;
    std::string out;
    std::string err;
};

inline InProcess reg(const std::vector<std::string>& args, const std::string& answers = "")
{
    std::ostringstream out, err;
    std::istringstream in(answers);
    int rc = winplat::regtool::runReg(args, out, err, in);
    return {rc, out.str(), err.str()};
}

inline bool keyExists(HKEY root, const std::string& path)
{
    RegKey key;
    return RegKey::open(root, path, KEY_READ, key) == ERROR_SUCCESS;
}

}  // namespace winplat::test
