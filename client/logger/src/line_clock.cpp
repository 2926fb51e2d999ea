#include "line_clock.h"

#include <ctime>

namespace qxlog {

void LineClock::tick() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second_) {
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        // Both buffers hold one more byte than the text, for strftime's NUL;
        // the milliseconds overwrite the ".000" below.
        std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S.000", &local);
        std::strftime(date_, sizeof date_, "%Y%m%d", &local);
        second_ = now.tv_sec;
    }
    const long millis = now.tv_nsec / 1000000;
    stamp_[20] = static_cast<char>('0' + millis / 100);
    stamp_[21] = static_cast<char>('0' + millis / 10 % 10);
    stamp_[22] = static_cast<char>('0' + millis % 10);
}

}  // namespace qxlog
