// The COM servers as Tokenfell's device tests reach them: a private registry
// (WINPLAT_ROOT pointed at a fresh folder) with libtokenfell.so and
// libcryptalon.so registered in it by this build's regsvr tool, and objects
// created by ProgID. The previous WINPLAT_ROOT comes back when it goes.
#pragma once

#include <string>
#include <vector>

#include "support/tools.h"
#include "testsupport/com_server.h"

namespace tftest {

class RegisteredServers {
public:
    // Registers both servers (a failing regsvr fails the test).
    RegisteredServers();
    RegisteredServers(const RegisteredServers&) = delete;
    RegisteredServers& operator=(const RegisteredServers&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    // `regsvr [extra...] <library>`.
    ProcessResult regsvr(const std::string& library, const std::vector<std::string>& extra = {}) const;

private:
    testsupport::WinplatRootScope root_;
};

using testsupport::createByProgId;
using testsupport::createObject;

}  // namespace tftest
