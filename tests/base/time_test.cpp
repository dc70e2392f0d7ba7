/*
 * Checks Time, an instant with a zone offset, through parsing, writing, conversion, arithmetic and
 * comparison. Many tests parse a text, act on the value and compare the text it writes, which
 * covers date, fraction and offset at once. Instants before 1970 keep a nanosecond part that is
 * zero or positive, with the seconds rounded down to match. Results that don't fit in 64-bit
 * nanoseconds clamp to the nearest limit instead of wrapping.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Counted in nanoseconds, these limits reach about 292 years either side of 1970, so year 1 and
// Unix second 10000000000 (in 2286) both lie outside.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

struct RoundTrip {
    const char* text;
    // Seconds of the UTC instant, not of the clock time as written: 11:05:09-03:00 and 14:05:09Z
    // both give 1740837909.
    std::int64_t unix;
    std::int32_t nsec;
    // Seconds east of UTC: -03:00 is -10800 and +05:30 is 19800.
    std::int32_t offset;
    const char* written;  // RFC3339Nano of the parsed time
};

TEST(Time, ParsesAndWritesRFC3339) {
    const RoundTrip cases[] = {
        {"0001-01-01T00:00:00Z", -62135596800, 0, 0, "0001-01-01T00:00:00Z"},
        {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z"},
        {"2025-03-01T14:05:09.5123Z", 1740837909, 512300000, 0, "2025-03-01T14:05:09.5123Z"},
        {"2025-03-01T14:05:09.1234567Z", 1740837909, 123456700, 0, "2025-03-01T14:05:09.1234567Z"},
        {"2025-03-01T14:05:09.123456789Z", 1740837909, 123456789, 0, "2025-03-01T14:05:09.123456789Z"},
        {"2025-03-01T14:05:09.000000001Z", 1740837909, 1, 0, "2025-03-01T14:05:09.000000001Z"},
        {"2025-03-01T14:05:09.500000000Z", 1740837909, 500000000, 0, "2025-03-01T14:05:09.5Z"},
        {"2025-03-01T14:05:09.000Z", 1740837909, 0, 0, "2025-03-01T14:05:09Z"},
        {"2025-03-01T11:05:09-03:00", 1740837909, 0, -3 * 3600, "2025-03-01T11:05:09-03:00"},
        {"2024-02-29T23:59:59.25+05:30", 1709231399, 250000000, 19800, "2024-02-29T23:59:59.25+05:30"},
        {"2025-03-01t14:05:09z", 1740837909, 0, 0, "2025-03-01T14:05:09Z"},
        {"2025-03-01T14:05:09-00:00", 1740837909, 0, 0, "2025-03-01T14:05:09Z"},
        {"2000-02-29T00:00:00Z", 951782400, 0, 0, "2000-02-29T00:00:00Z"},
        {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = ParseRFC3339(c.text);
        ASSERT_TRUE(t.has_value()) << t.error().Text();
        EXPECT_EQ(t->Unix(), c.unix);
        EXPECT_EQ(t->Nanosecond(), c.nsec);
        EXPECT_EQ(t->Offset(), c.offset);
        // The written form is normalised: trailing zeros of the fraction go, a lower-case t or z
        // becomes upper case, and -00:00 becomes Z.
        EXPECT_EQ(t->RFC3339Nano(), c.written);
    }
}

TEST(Time, ZeroValueIsYearOne) {
    const Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.RFC3339Nano(), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
    // Zero means year 1, so the Unix epoch is an ordinary time.
    EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
}

TEST(Time, RejectsMalformedText) {
    const char* cases[] = {
        "",
        "2025-03-01",
        "2025-03-01T14:05:09",  // no zone
        "2025-03-01 14:05:09Z",
        "2025-3-01T14:05:09Z",
        "+025-03-01T14:05:09Z",
        "2025-00-01T14:05:09Z",
        "2025-13-01T14:05:09Z",
        "2025-02-29T14:05:09Z",  // not a leap year
        "2025-04-31T14:05:09Z",
        "2025-03-00T14:05:09Z",
        "2025-03-01T24:00:00Z",
        "2025-03-01T14:60:09Z",
        "2025-03-01T14:05:60Z",
        "2025-03-01T14:05:09.Z",
        "2025-03-01T14:05:09.1234567891Z",  // ten fraction digits
        "2025-03-01T14:05:09Zjunk",
        "2025-03-01T14:05:09Z ",
        "2025-03-01T14:05:09+0300",
        "2025-03-01T14:05:09+03",
        "2025-03-01T14:05:09+24:00",
        "2025-03-01T14:05:09+03:60",
        "2025-03-01T14:05:09UTC",
    };
    for (const char* text : cases) {
        const auto t = ParseRFC3339(text);
        // The streamed text is built only when the assertion fails, which is when t holds a value,
        // so reading through t is valid there.
        ASSERT_FALSE(t.has_value()) << text << " parsed as " << t->RFC3339Nano();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(t.error().Text().rfind("parsing time \"" + std::string(text) + "\" as RFC 3339: ", 0), 0u)
            << t.error().Text();
    }
}

TEST(Time, UTCKeepsTheInstantAndWritesZ) {
    const auto t = ParseRFC3339("2025-03-01T11:05:09.75-03:00").value();
    const Time utc = t.UTC();
    EXPECT_EQ(utc.RFC3339Nano(), "2025-03-01T14:05:09.75Z");
    // The fraction .75 is cut, not rounded up to second 10.
    EXPECT_EQ(utc.RFC3339(), "2025-03-01T14:05:09Z");
    EXPECT_EQ(t.RFC3339(), "2025-03-01T11:05:09-03:00");
    // Equal compares instants, so the differing offsets don't matter.
    EXPECT_TRUE(utc.Equal(t));
}

TEST(Time, UnixConversionsNormaliseNegativeValues) {
    const Time a = Time::FromUnixNano(-1);
    EXPECT_EQ(a.Unix(), -1);
    // One nanosecond before the epoch is second -1 plus 999999999 ns.
    EXPECT_EQ(a.Nanosecond(), 999999999);
    EXPECT_EQ(a.RFC3339Nano(), "1969-12-31T23:59:59.999999999Z");

    const Time b = Time::FromUnix(10, -1);
    EXPECT_EQ(b.Unix(), 9);
    EXPECT_EQ(b.Nanosecond(), 999999999);
    const Time c = Time::FromUnix(10, 1'500'000'000);
    // 1500000000 ns carries one whole second into 10 and leaves 500000000.
    EXPECT_EQ(c.Unix(), 11);
    EXPECT_EQ(c.Nanosecond(), 500000000);
}

TEST(Time, UnixNanoSaturates) {
    EXPECT_EQ(Time().UnixNano(), kInt64Min);
    EXPECT_EQ(Time::FromUnix(10'000'000'000, 0).UnixNano(), kInt64Max);
    // The extremes themselves survive the round trip (negative seconds with a positive fraction).
    EXPECT_EQ(Time::FromUnixNano(kInt64Min).UnixNano(), kInt64Min);
    // The lowest value is second -9223372037 plus 145224192 ns. The seconds times 1000000000 alone
    // already pass the 64-bit limit, so clamping on that product, before the fraction is added,
    // would be wrong here.
    EXPECT_EQ(Time::FromUnixNano(kInt64Min + 1).UnixNano(), kInt64Min + 1);
    EXPECT_EQ(Time::FromUnixNano(kInt64Max).UnixNano(), kInt64Max);
    EXPECT_EQ(Time::FromUnixNano(-1'500'000'000).UnixNano(), -1'500'000'000);
}

TEST(Time, AddSubAndOrder) {
    const Time t = ParseRFC3339("2025-03-01T23:59:59.6+01:00").value();
    const Time later = t.Add(1500ms);
    // 59.6 s plus 1.5 s carries through minute, hour and day, and the offset of the original is
    // kept.
    EXPECT_EQ(later.RFC3339Nano(), "2025-03-02T00:00:01.1+01:00");
    EXPECT_EQ(later.Sub(t), 1500ms);
    EXPECT_EQ(t.Sub(later), -1500ms);
    EXPECT_EQ(t.Add(-700ms).RFC3339Nano(), "2025-03-01T23:59:58.9+01:00");
    EXPECT_TRUE(t.Before(later));
    EXPECT_FALSE(later.Before(t));
    // Before is strict: a time isn't before itself.
    EXPECT_FALSE(t.Before(t));
    EXPECT_TRUE(later.After(t));
    // Differences beyond the range of Duration saturate.
    EXPECT_EQ(Time().Sub(Time::FromUnix(0, 0)), Duration::min());
    EXPECT_EQ(Time::FromUnix(0, 0).Sub(Time()), Duration::max());
}

TEST(Time, NowIsCurrentUTC) {
    const auto sys = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const Time now = Time::Now();
    EXPECT_EQ(now.Offset(), 0);
    // The clock is read twice, so the two readings may differ; 5 s leaves room for a slow machine.
    EXPECT_LT(std::abs(now.UnixNano() - sys), 5'000'000'000);
    EXPECT_EQ(now.RFC3339Nano().back(), 'Z');
}

TEST(Time, LocalLogStampLayout) {
    const Time t = ParseRFC3339("2025-03-01T14:05:09.123456789Z").value();
    const std::string stamp = t.LocalLogStamp();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6})")))
        << stamp;
    // Zone offsets are whole minutes, so the seconds and the truncated microseconds never change.
    EXPECT_EQ(stamp.substr(16), ":09.123456");
    // The day is left out because at 14:05 UTC a zone far enough ahead is already on 2 March; the
    // month is the same everywhere.
    EXPECT_EQ(stamp.substr(0, 8), "2025/03/");
}

}  // namespace
}  // namespace vorn
