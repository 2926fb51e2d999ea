// LineClock: the local time stamp of each log line ("2016-01-06 11:12:04.123")
// and the date of the log file it belongs in ("20160106"). The calendar
// fields are worked out once per second; a line within the same second only
// writes its milliseconds.
#pragma once

#include <ctime>
#include <string_view>

namespace qxlog {

class LineClock {
public:
    // Reads the system clock.
    void tick() noexcept;
    // "YYYY-MM-DD HH:MM:SS.mmm" in local time, as of the last tick().
    std::string_view timestamp() const noexcept { return {stamp_, kStampLength}; }
    // "YYYYMMDD" in local time, as of the last tick().
    std::string_view date() const noexcept { return {date_, kDateLength}; }

private:
    static constexpr std::size_t kStampLength = 23;
    static constexpr std::size_t kDateLength = 8;

    std::time_t second_ = -1;
    char stamp_[kStampLength + 1] = "0000-00-00 00:00:00.000";
    char date_[kDateLength + 1] = "00000000";
};

}  // namespace qxlog
