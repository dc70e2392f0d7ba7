// Written by hand because the accepted forms, the rounding of fractions and the error texts must be Go's
// time.ParseDuration and Duration.String to the letter; no library offers that.
#include "base/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace vorn {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |min int64|

// Go's time package quotes these texts with its own helper rather than strconv.Quote: ASCII other than
// control characters is kept (with \" and \\), every byte of anything else is written as \xNN.
std::string TimeQuote(std::string_view s) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || c < ' ') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += ch;
        }
    }
    out += '"';
    return out;
}

Error Invalid(std::string_view orig) {
    return Error("time: invalid duration " + TimeQuote(orig));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Consumes [0-9]*; false on overflow beyond 1<<63.
bool LeadingInt(std::string_view& s, std::uint64_t& x) {
    x = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (x > kMaxMagnitude / 10) return false;
        x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (x > kMaxMagnitude) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Consumes the digits of a fraction; once more digits would overflow it stops gaining precision.
void LeadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow) continue;
        if (x > (kMaxMagnitude - 1) / 10) {
            overflow = true;
            continue;
        }
        const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kMaxMagnitude) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

std::uint64_t UnitNanos(std::string_view u) {
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> units{{
        {"ns", 1},
        {"us", 1'000},
        {"\u00b5s", 1'000},  // micro sign
        {"\u03bcs", 1'000},  // Greek small letter mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    }};
    for (const auto& [name, ns] : units)
        if (name == u) return ns;
    return 0;
}

// Writes v / 10^prec's fraction digits in front of `w`, without trailing zeros or a bare dot.
std::uint64_t FormatFraction(std::string& w, std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        const auto digit = static_cast<char>('0' + v % 10);
        print = print || digit != '0';
        if (print) w.insert(w.begin(), digit);
        v /= 10;
    }
    if (print) w.insert(w.begin(), '.');
    return v;
}

void FormatInt(std::string& w, std::uint64_t v) {
    w.insert(0, std::to_string(v));
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
    const std::string_view orig = text;
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return Duration{0};
    if (s.empty()) return Fail(Invalid(orig));

    std::uint64_t d = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(orig));
        std::uint64_t v = 0;
        const std::size_t before = s.size();
        if (!LeadingInt(s, v)) return Fail(Invalid(orig));
        const bool pre = before != s.size();

        std::uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            const std::size_t at = s.size();
            LeadingFraction(s, f, scale);
            post = at != s.size();
        }
        if (!pre && !post) return Fail(Invalid(orig));

        std::size_t i = 0;
        while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
        if (i == 0) return Fail(Error("time: missing unit in duration " + TimeQuote(orig)));
        const std::string_view u = s.substr(0, i);
        s.remove_prefix(i);
        const std::uint64_t unit = UnitNanos(u);
        if (unit == 0) {
            return Fail(Error("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig)));
        }
        if (v > kMaxMagnitude / unit) return Fail(Invalid(orig));
        v *= unit;
        if (f > 0) {
            // A double keeps fractions of an hour exact to the nanosecond (at most 3.6e12 ns per unit).
            v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
            if (v > kMaxMagnitude) return Fail(Invalid(orig));
        }
        d += v;
        if (d > kMaxMagnitude) return Fail(Invalid(orig));
    }
    if (neg) {
        if (d == kMaxMagnitude) return Duration{std::numeric_limits<std::int64_t>::min()};
        return Duration{-static_cast<std::int64_t>(d)};
    }
    if (d > kMaxMagnitude - 1) return Fail(Invalid(orig));
    return Duration{static_cast<std::int64_t>(d)};
}

std::string FormatDuration(Duration d) {
    const std::int64_t n = d.count();
    const bool neg = n < 0;
    // Negating through unsigned arithmetic keeps the most negative value representable.
    std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
    std::string w;
    if (u < 1'000'000'000) {
        // Under a second the unit shrinks so that the figure stays readable: 1.2ms, 300µs, 15ns.
        if (u == 0) return "0s";
        int prec = 0;
        if (u < 1'000) {
            w = "ns";
        } else if (u < 1'000'000) {
            prec = 3;
            w = "\u00b5s";
        } else {
            prec = 6;
            w = "ms";
        }
        u = FormatFraction(w, u, prec);
        FormatInt(w, u);
    } else {
        w = "s";
        u = FormatFraction(w, u, 9);
        FormatInt(w, u % 60);
        u /= 60;
        if (u > 0) {
            w.insert(w.begin(), 'm');
            FormatInt(w, u % 60);
            u /= 60;
            // Hours are the largest unit because days vary in length.
            if (u > 0) {
                w.insert(w.begin(), 'h');
                FormatInt(w, u);
            }
        }
    }
    if (neg) w.insert(w.begin(), '-');
    return w;
}

}  // namespace vorn
