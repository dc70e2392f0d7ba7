/*
 * Reads the system clock and the local time zone for Time on Linux.
 */
#include <fmt/format.h>

#include <ctime>

#include "base/time.hpp"

namespace vorn {

Time Time::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromUnix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec));
}

std::string Time::LocalLogStamp() const {
    const auto t = static_cast<std::time_t>(sec_);
    std::tm tm{};
    // Seconds that cannot be converted to local time are shown in UTC. The time's own offset plays
    // no part here.
    if (localtime_r(&t, &tm) == nullptr) gmtime_r(&t, &tm);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nsec_ / 1000);
}

}  // namespace vorn
