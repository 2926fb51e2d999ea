// Every test program of common/ stands in for a server named "Cryptalon" and
// runs against a registry of its own (the ANSI code page is read from it),
// never the machine's.
#include <gtest/gtest.h>

#include <memory>

#include "common/log_module.h"
#include "testsupport/environment.h"

COMMON_LOG_MODULE("Cryptalon");

namespace {

class PrivateRegistryRoot : public ::testing::Environment {
public:
    void SetUp() override { root_ = std::make_unique<testsupport::WinplatRootScope>(); }
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<testsupport::WinplatRootScope> root_;
};

const auto* const privateRoot = ::testing::AddGlobalTestEnvironment(new PrivateRegistryRoot);

}  // namespace
