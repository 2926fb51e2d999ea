// The COM servers the login tests reach, registered once per test program
// into a private registry: the logger, Cryptalon, Tokenfell and the hash
// component (when this build has it). Call from SetUpTestSuite; the registry
// stays the current one until the program ends.
#pragma once

namespace dbmender_test {

void registerLoginServers();

}  // namespace dbmender_test
