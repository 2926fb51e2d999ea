#include "support/servers.h"

#include <gtest/gtest.h>

#include <memory>

namespace sxtest {

RegisteredServers::RegisteredServers()
{
    for (const char* library : {"libcryptalon.so", "libtokenfell.so", "libsignatrix.so"}) {
        const std::string path = libraryPath(library);
        if (!std::filesystem::exists(path))
            continue;
        const ProcessResult result = regsvr(path);
        EXPECT_EQ(result.exitCode, 0) << "regsvr " << library << ": " << result.out << result.err;
    }
}

ProcessResult RegisteredServers::regsvr(const std::string& library, const std::vector<std::string>& extra) const
{
    std::vector<std::string> args(extra);
    args.push_back(library);
    return testsupport::runRegsvr(args);
}

namespace {

class ServersRegistered : public ::testing::Environment {
public:
    void SetUp() override { servers_ = std::make_unique<RegisteredServers>(); }
    void TearDown() override { servers_.reset(); }

private:
    std::unique_ptr<RegisteredServers> servers_;
};

[[maybe_unused]] const auto* const serversRegistered = ::testing::AddGlobalTestEnvironment(new ServersRegistered);

}  // namespace

}  // namespace sxtest
