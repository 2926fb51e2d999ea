// The COM servers as Tokenfell's device tests reach them: a private registry
// (WINPLAT_ROOT pointed at a fresh folder) with libtokenfell.so and
// libcryptalon.so registered in it by this build's regsvr tool
// (testsupport::RegisteredServers), and objects created by ProgID. The
// previous WINPLAT_ROOT comes back when it goes.
#pragma once

#include <iterator>

#include "support/tools.h"
#include "testsupport/com_server.h"

namespace tftest {

inline constexpr const char* kServerLibraries[] = {"libcryptalon.so", "libtokenfell.so"};

class RegisteredServers : public testsupport::RegisteredServers {
public:
    // Registers both servers (a failing regsvr fails the test).
    explicit RegisteredServers(Registration registration = Registration::Run)
        : testsupport::RegisteredServers({std::begin(kServerLibraries), std::end(kServerLibraries)}, registration)
    {
    }
};

using testsupport::createByProgId;
using testsupport::createObject;

}  // namespace tftest
