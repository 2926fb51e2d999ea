// The COM servers the login tests reach, registered once per test program:
// the logger, Cryptalon, Tokenfell, the hash component and SQL-DMO, in the registry
// that is current (WINPLAT_ROOT: the logger capture's or the SQL instance's),
// else in one of their own. That registry is replaced by a copy of a
// registration made once per program build, so call from SetUpTestSuite,
// after the SQL instance is made and before anything else is written there.
#pragma once

namespace dbmender_test {

void registerLoginServers();

}  // namespace dbmender_test
