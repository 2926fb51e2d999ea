/*
 * Registers the Cryptalon and Tokenfell libraries with regsvr, and a nonzero exit fails the test.
 */
#include "support/servers.h"

#include <gtest/gtest.h>

namespace tftest {

RegisteredServers::RegisteredServers()
{
    for (const char* library : {"libcryptalon.so", "libtokenfell.so"}) {
        const ProcessResult result = regsvr(libraryPath(library));
        EXPECT_EQ(result.exitCode, 0) << "regsvr " << library << ": " << result.out << result.err;
    }
}

ProcessResult RegisteredServers::regsvr(const std::string& library, const std::vector<std::string>& extra) const
{
    std::vector<std::string> args(extra);
    // Extra arguments come before the library path.
    args.push_back(library);
    return testsupport::runRegsvr(args);
}

}  // namespace tftest
