#include "login_servers.h"

#include <gtest/gtest.h>

#include <memory>

#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"

namespace dbmender_test {

void registerLoginServers()
{
    static std::unique_ptr<testsupport::WinplatRootScope> root;
    if (root) return;
    root = std::make_unique<testsupport::WinplatRootScope>();
    for (const char* library : {"libqxlog.so", "libcryptalon.so", "libtokenfell.so", "libhashwell.so"}) {
        ASSERT_EQ(testsupport::registerServerInProcess(testsupport::libraryPath(library)), "") << "regsvr " << library;
    }
}

}  // namespace dbmender_test
