// The program-wide set-up of the device tests: both COM servers registered
// into a private registry for the whole run. The device tests reach
// Tokenfell only through COM; the module name below belongs to this test
// program's own copy of the logging module, which the shared test support
// links in.
#include <gtest/gtest.h>

#include <iterator>

#include "common/log_module.h"
#include "support/servers.h"

COMMON_LOG_MODULE("TokenfellDeviceTests");

namespace {

[[maybe_unused]] const auto* const serversRegistered = testsupport::registerServersForProgram(
    {std::begin(tftest::kServerLibraries), std::end(tftest::kServerLibraries)});

}  // namespace
