// The COM servers as Signatrix's tests reach them: a private registry
// (WINPLAT_ROOT pointed at a fresh folder) with this build's
// libcryptalon.so, libtokenfell.so and libsignatrix.so registered in it by
// the regsvr tool (testsupport::RegisteredServers), and objects created by
// ProgID.
//
// Every Signatrix test program gets one such registry for its whole run
// (a global test environment in servers.cpp), so tests only create objects:
//   auto device = sxtest::createObject<_ICDeviceCfg>(u"Cryptalon.clsPKCS12Device");
#pragma once

#include <iterator>

#include "support/tools.h"
#include "testsupport/com_server.h"

namespace sxtest {

inline constexpr const char* kServerLibraries[] = {"libcryptalon.so", "libtokenfell.so", "libsignatrix.so"};

class RegisteredServers : public testsupport::RegisteredServers {
public:
    // Registers every server library of this build that exists (a failing
    // regsvr fails the test). The previous WINPLAT_ROOT comes back when the
    // object goes.
    explicit RegisteredServers(Registration registration = Registration::Run)
        : testsupport::RegisteredServers({std::begin(kServerLibraries), std::end(kServerLibraries)}, registration)
    {
    }
};

using testsupport::createByProgId;
using testsupport::createObject;

}  // namespace sxtest
