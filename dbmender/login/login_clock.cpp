/*
 * The real LoginClock reads steady_clock and sleeps the thread; one function-local static instance
 * is shared by every caller.
 */
#include "login_clock.h"

#include <thread>

namespace dbmender {

namespace {

class SystemLoginClock final : public LoginClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

LoginClock& systemLoginClock()
{
    static SystemLoginClock clock;
    return clock;
}

}  // namespace dbmender
