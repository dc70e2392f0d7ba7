#include <fmt/format.h>
#include <windows.h>

#include "base/time.hpp"

namespace vorn {

namespace {
// FILETIME counts 100 ns ticks since 1601-01-01T00:00:00Z; this many seconds lie between then and 1970.
constexpr std::int64_t kFileTimeToUnixSec = 11'644'473'600;
constexpr std::int64_t kTicksPerSec = 10'000'000;
}  // namespace

Time Time::Now() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return FromUnix(ticks / kTicksPerSec - kFileTimeToUnixSec,
                    static_cast<std::int32_t>(ticks % kTicksPerSec * 100));
}

std::string Time::LocalLogStamp() const {
    const int micros = nsec_ / 1000;
    // FILETIME starts in 1601; earlier times (the zero time) are shown in UTC, rearranged from RFC 3339.
    if (sec_ >= -kFileTimeToUnixSec) {
        const auto ticks = static_cast<std::uint64_t>(sec_ + kFileTimeToUnixSec) * kTicksPerSec;
        FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME utc{};
        SYSTEMTIME local{};
        if (FileTimeToSystemTime(&ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
            return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", local.wYear, local.wMonth,
                               local.wDay, local.wHour, local.wMinute, local.wSecond, micros);
        }
    }
    std::string s = UTC().RFC3339().substr(0, 19);  // 2006-01-02T15:04:05
    s[4] = s[7] = '/';
    s[10] = ' ';
    return fmt::format("{}.{:06}", s, micros);
}

}  // namespace vorn
