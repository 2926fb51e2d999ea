// The client installation the script runner's benchmarks run in: an embedded
// SQL instance with its client database whose SQL logins are hashed as in a
// real installation (each osql's login costs what it costs there), SQL-DMO
// registered, our osql named by the SQLPath registry value, a client folder
// with its log folder, and the run's data source, login and password set as a
// login leaves them.
#pragma once

#include <string>

#include "sqltest/sql_instance.h"

namespace bench {

struct RunnerClient {
    const sqltest::SqlInstanceFixture* sql = nullptr;  // the instance, made once per program
    std::string folder;                                // the client folder (gstrAppPath)
    std::string error;                                 // empty when everything is in place, else why not
};

// Makes it; `sqlPath` is the folder SQLPath names (empty: this build's tools).
RunnerClient prepareRunnerClient(const std::string& sqlPath = {});

}  // namespace bench
