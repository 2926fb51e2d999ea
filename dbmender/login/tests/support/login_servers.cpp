#include "login_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testsupport/com_server.h"
#include "testsupport/environment.h"

namespace dbmender_test {

void registerLoginServers()
{
    static std::unique_ptr<testsupport::WinplatRootScope> root;
    static bool registered = false;
    if (registered) return;
    registered = true;
    // The registry the program already set up (the logger's, the SQL
    // instance's) takes the servers; else one of our own.
    if (!std::getenv("WINPLAT_ROOT")) root = std::make_unique<testsupport::WinplatRootScope>();
    // A copy of the registration made once per build of the program, in
    // place of running each server's registration again in every test.
    EXPECT_TRUE(testsupport::useSharedRegistration(
        {"libqxlog.so", "libcryptalon.so", "libtokenfell.so", "libhashwell.so", "libsqldmo.so"}));
}

}  // namespace dbmender_test
