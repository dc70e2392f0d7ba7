/*
 * Does the calendar arithmetic and RFC 3339 conversion behind Time. An instant is a floored count
 * of Unix seconds plus a fraction of 0 to 999999999 ns, so half a second before 1970 is held as -1
 * s and 500000000 ns. The factories and Add restore that form, and Before depends on it. The
 * offset never moves the instant: Format adds it to the seconds just before splitting them into
 * calendar fields, and ParseRFC3339 subtracts it again.
 */
#include "base/time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "base/text.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;
constexpr std::int64_t kSecsPerDay = 86'400;

// sec * 1e9 + nsec, clamped to the int64 range. For negative seconds with a positive fraction one second is
// moved into the fraction first, so that a value just inside the range does not overflow on the way.
std::int64_t SaturatingNanos(std::int64_t sec, std::int64_t nsec) {
    // The lowest int64 is held as -9223372037 s and 145224192 ns. Multiplying those seconds would
    // overflow; after the shift it is -9223372036 s and -854775808 ns, which gives the value
    // exactly.
    if (sec < 0 && nsec > 0) {
        sec += 1;
        nsec -= kNanosPerSec;
    }
    std::int64_t r = 0;
    if (__builtin_mul_overflow(sec, kNanosPerSec, &r) || __builtin_add_overflow(r, nsec, &r)) {
        return sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return r;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // C++ division rounds toward zero, so a remainder with operands of opposite sign means the
    // quotient is one too high: -1 / 86400 is 0 and becomes -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil ToCivil(std::int64_t unixSec) {
    using namespace std::chrono;
    // Flooring keeps the second of the day within 0..86399 before 1970 too: -1 gives day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    const std::int64_t days = FloorDiv(unixSec, kSecsPerDay);
    const auto sod = static_cast<unsigned>(unixSec - days * kSecsPerDay);
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            sod / 3600,
            sod / 60 % 60,
            sod % 60};
}

std::string Format(std::int64_t sec, std::int32_t nsec, std::int32_t offset, bool withFraction) {
    // The fields show local time at the offset: second 0 with offset -10800 is written
    // 1969-12-31T21:00:00-03:00.
    const Civil c = ToCivil(sec + offset);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                                  c.minute, c.second);
    if (withFraction && nsec != 0) {
        std::string frac = fmt::format("{:09}", nsec);
        // Padding to nine digits keeps leading zeros, so 5000 ns becomes "000005". The test for
        // zero above prevents a bare dot.
        frac.erase(frac.find_last_not_of('0') + 1);
        out += '.';
        out += frac;
    }
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is taken off first, because / and % of a negative offset would both give
        // negative parts.
        const int minutes = (offset < 0 ? -offset : offset) / 60;
        out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return out;
}

// Reads exactly `n` digits at `pos`; -1 when any of them is not a digit.
int Digits(std::string_view s, std::size_t pos, std::size_t n) {
    // The caller must make sure that pos + n lies within s, and n must be at most 9 so that the
    // value fits an int.
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int32_t nsec) {
    Time t;
    // nsec may lie outside one second in either direction; whole seconds are carried over.
    // FromUnix(10, -1) is stored as 9 s and 999999999 ns.
    t.sec_ = sec + FloorDiv(nsec, kNanosPerSec);
    t.nsec_ = static_cast<std::int32_t>(nsec - FloorDiv(nsec, kNanosPerSec) * kNanosPerSec);
    return t;
}

Time Time::FromUnixNano(std::int64_t ns) {
    // The fraction comes from the remainder: the floored seconds times 1e9 would lie below the int64 range
    // for the most negative instants.
    std::int64_t frac = ns % kNanosPerSec;
    // For -1 ns the remainder is -1, which becomes 999999999 and pairs with the floored second -1.
    if (frac < 0) frac += kNanosPerSec;
    Time t;
    t.sec_ = FloorDiv(ns, kNanosPerSec);
    t.nsec_ = static_cast<std::int32_t>(frac);
    return t;
}

std::int64_t Time::UnixNano() const noexcept {
    return SaturatingNanos(sec_, nsec_);
}

Time Time::UTC() const noexcept {
    Time t = *this;
    t.offset_ = 0;
    return t;
}

Time Time::Add(Duration d) const noexcept {
    const std::int64_t n = d.count();
    Time t = *this;
    // The remainder has the sign of n, so the sum can be negative or exceed a second. Adding
    // -500000000 ns to a fraction of 200000000 gives -300000000: one second is borrowed and
    // 700000000 stays.
    std::int64_t nsec = nsec_ + n % kNanosPerSec;
    t.sec_ = sec_ + n / kNanosPerSec + FloorDiv(nsec, kNanosPerSec);
    t.nsec_ = static_cast<std::int32_t>(nsec - FloorDiv(nsec, kNanosPerSec) * kNanosPerSec);
    return t;
}

Duration Time::Sub(const Time& earlier) const noexcept {
    // The two differences may have opposite signs: 2.1 s minus 1.9 s is 1 s and -800000000 ns,
    // together 200000000 ns.
    return Duration{SaturatingNanos(sec_ - earlier.sec_, std::int64_t{nsec_} - earlier.nsec_)};
}

bool Time::Before(const Time& o) const noexcept {
    return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_);
}

std::string Time::RFC3339Nano() const {
    return Format(sec_, nsec_, offset_, true);
}
std::string Time::RFC3339() const {
    return Format(sec_, nsec_, offset_, false);
}

Result<Time> ParseRFC3339(std::string_view text) {
    const auto fail = [text](std::string_view why) {
        return Fail(Error(fmt::format("parsing time {} as RFC 3339: {}", Quote(text), why)));
    };
    // 2006-01-02T15:04:05 is the fixed-width part; fraction and zone follow.
    constexpr std::size_t kDateTime = 19;
    // Every fixed index and Digits call on the date and time below relies on this length check.
    if (text.size() < kDateTime) return fail("too short");
    const std::string_view s = text;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
        return fail("bad layout");
    }
    const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
    const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return fail("bad digits");
    using namespace std::chrono;
    if (month < 1 || month > 12) return fail("month out of range");
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // ok() knows the month lengths and leap years, so 2023-02-29 is refused and 2024-02-29
    // accepted.
    if (!ymd.ok()) return fail("day out of range");
    if (hour > 23) return fail("hour out of range");
    if (minute > 59) return fail("minute out of range");
    if (second > 59) return fail("second out of range");

    std::size_t pos = kDateTime;
    std::int32_t nsec = 0;
    if (pos < s.size() && s[pos] == '.') {
        std::size_t n = 0;
        ++pos;
        while (pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
        // The limit of nine also keeps the value read by Digits within an int.
        if (n == 0 || n > 9) return fail("fraction must have 1 to 9 digits");
        nsec = Digits(s, pos, n);
        // Scales the digits to nanoseconds: ".5123" reads as 5123 and five more places make it
        // 512300000.
        for (std::size_t i = n; i < 9; ++i) nsec *= 10;
        pos += n;
    }

    std::int32_t offset = 0;
    const std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int hh = Digits(zone, 1, 2), mm = Digits(zone, 4, 2);
        if (hh < 0 || mm < 0 || hh > 23 || mm > 59) return fail("bad zone offset");
        // "-03:00" gives -10800. "-00:00" gives 0 and is therefore written back as "Z".
        offset = (hh * 60 + mm) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
        return fail(zone.empty() ? "missing zone" : "bad zone or extra text");
    }

    const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
    // The fields are first counted as if they were UTC; subtracting the offset then gives the
    // instant, so 11:05:09-03:00 becomes 14:05:09Z.
    const std::int64_t local = days * kSecsPerDay + hour * 3600 + minute * 60 + second;
    Time t = Time::FromUnix(local - offset, nsec);
    t.offset_ = offset;  // kept so that the time is written back as it was read
    return t;
}

}  // namespace vorn
