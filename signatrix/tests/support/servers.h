// The COM servers as Signatrix's tests reach them: a private registry
// (WINPLAT_ROOT pointed at a fresh folder) with this build's
// libcryptalon.so, libtokenfell.so and libsignatrix.so registered in it by
// the regsvr tool, and objects created by ProgID.
//
// Every Signatrix test program gets one such registry for its whole run
// (a global test environment in servers.cpp), so tests only create objects:
//   auto device = sxtest::createObject<_ICDeviceCfg>(u"Cryptalon.clsPKCS12Device");
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"
#include "testsupport/com_server.h"

namespace sxtest {

class RegisteredServers {
public:
    // Registers every server library of this build that exists (a failing
    // regsvr fails the test). The previous WINPLAT_ROOT comes back when the
    // object goes.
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

}  // namespace sxtest
