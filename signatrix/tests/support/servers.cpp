#include "support/servers.h"

namespace sxtest {

namespace {

// The registry every test of the program runs against.
[[maybe_unused]] const auto* const serversRegistered =
    testsupport::registerServersForProgram({std::begin(kServerLibraries), std::end(kServerLibraries)});

}  // namespace

}  // namespace sxtest
