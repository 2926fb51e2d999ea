#include "login_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"

namespace dbmender_test {

void registerLoginServers()
{
    static std::unique_ptr<testsupport::WinplatRootScope> root;
    static bool registered = false;
    if (registered) return;
    registered = true;
    // A registry the program already set up (the logger's, the SQL
    // instance's) is used as it is; else one of our own.
    if (!std::getenv("WINPLAT_ROOT")) root = std::make_unique<testsupport::WinplatRootScope>();
    for (const char* library : {"libqxlog.so", "libcryptalon.so", "libtokenfell.so", "libhashwell.so"}) {
        ASSERT_EQ(testsupport::registerServerInProcess(testsupport::libraryPath(library)), "") << "regsvr " << library;
    }
}

}  // namespace dbmender_test
