// The program-wide set-up of the device tests: both COM servers registered
// into a private registry for the whole run. The device tests reach
// Tokenfell only through COM; the module name below belongs to this test
// program's own copy of the logging module, which the shared test support
// links in.
#include <gtest/gtest.h>

#include <memory>

#include "common/log_module.h"
#include "support/servers.h"

COMMON_LOG_MODULE("TokenfellDeviceTests");

namespace {

class ServersRegistered : public ::testing::Environment {
public:
    void SetUp() override { servers_ = std::make_unique<tftest::RegisteredServers>(); }
    void TearDown() override { servers_.reset(); }

private:
    std::unique_ptr<tftest::RegisteredServers> servers_;
};

[[maybe_unused]] const auto* const serversRegistered = ::testing::AddGlobalTestEnvironment(new ServersRegistered);

}  // namespace
