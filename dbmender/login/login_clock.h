// The clock the login's waits run on: the connection retries (500 ms steps
// up to a deadline) and the wait for the SQL Server service to change state.
// The program uses real time; tests drive a clock of their own so that no
// test waits.
#pragma once

#include <chrono>

namespace dbmender {

class LoginClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~LoginClock() = default;
    virtual time_point now() = 0;
    // Blocks for `duration`.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock.
LoginClock& systemLoginClock();

}  // namespace dbmender
