// Every test program of common/ stands in for a server named "Cryptalon" and
// runs against a registry of its own (the ANSI code page is read from it),
// never the machine's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/log_module.h"

COMMON_LOG_MODULE("Cryptalon");

namespace {

class PrivateRegistryRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "common-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("WINPLAT_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

const auto* const privateRoot = ::testing::AddGlobalTestEnvironment(new PrivateRegistryRoot);

}  // namespace
