// A point in time with nanosecond precision and a fixed UTC offset, able to hold the zero time
// 0001-01-01T00:00:00Z (the "no time yet" value of the agent's files). RFC 3339 is written and parsed by
// hand because the files need the exact form: the fraction with trailing zeros dropped, "Z" for UTC,
// any offset and up to nine fraction digits accepted on reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn {

class Time {
  public:
    // The zero time, 0001-01-01T00:00:00Z.
    constexpr Time() = default;

    static Time Now();  // current time in UTC
    static Time FromUnixNano(std::int64_t ns);
    static Time FromUnix(std::int64_t sec, std::int32_t nsec);

    [[nodiscard]] bool IsZero() const noexcept { return sec_ == kZeroSec && nsec_ == 0; }
    // Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that second (0..999999999).
    [[nodiscard]] std::int64_t Unix() const noexcept { return sec_; }
    [[nodiscard]] std::int32_t Nanosecond() const noexcept { return nsec_; }
    // Nanoseconds since the Unix epoch; saturates outside the range of int64.
    [[nodiscard]] std::int64_t UnixNano() const noexcept;
    // Offset from UTC in seconds under which the time is written (0 writes "Z").
    [[nodiscard]] std::int32_t Offset() const noexcept { return offset_; }

    [[nodiscard]] Time UTC() const noexcept;
    [[nodiscard]] Time Add(Duration d) const noexcept;
    [[nodiscard]] Duration Sub(const Time& earlier) const noexcept;
    [[nodiscard]] bool Before(const Time& o) const noexcept;
    [[nodiscard]] bool After(const Time& o) const noexcept { return o.Before(*this); }
    // Same instant, whatever the offsets.
    [[nodiscard]] bool Equal(const Time& o) const noexcept { return sec_ == o.sec_ && nsec_ == o.nsec_; }

    // RFC 3339 with nanoseconds, trailing zeros of the fraction (and a bare dot) dropped:
    // 2025-03-01T14:05:09.5123Z, 0001-01-01T00:00:00Z, 2025-03-01T11:05:09-03:00.
    [[nodiscard]] std::string RFC3339Nano() const;
    // RFC 3339 without a fraction, as 2025-03-01T14:05:09Z.
    [[nodiscard]] std::string RFC3339() const;

    // The local wall-clock time as "2025/03/01 14:05:09.123456", the agent log's line prefix.
    [[nodiscard]] std::string LocalLogStamp() const;

  private:
    friend Result<Time> ParseRFC3339(std::string_view text);  // sets the offset it read
    static constexpr std::int64_t kZeroSec = -62135596800;    // 0001-01-01T00:00:00Z in Unix seconds
    std::int64_t sec_ = kZeroSec;
    std::int32_t nsec_ = 0;
    std::int32_t offset_ = 0;
};

// Parses RFC 3339 text with any offset ("Z", "+hh:mm", "-hh:mm") and a fraction of one to nine digits.
[[nodiscard]] Result<Time> ParseRFC3339(std::string_view text);

}  // namespace vorn
