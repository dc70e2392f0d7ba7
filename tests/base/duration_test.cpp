/*
 * Checks the conversion between duration text in Go's notation and Duration, in both directions.
 * Each test walks a table: accepted texts with their nanosecond counts, rejected texts with the
 * exact error message, and values with their written form. The written forms are also read back
 * through the parser, which holds the two functions to each other. The limits of a signed 64-bit
 * nanosecond count appear in all three tables.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Units may come in any order, so "10.5s4m" is 10,500 ms plus 4 min, and a leading sign covers the
// whole sum. 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a
// parser working in floating point would miss it by one. "0.3333333333333333333h" lies a hair
// below 1200 s yet must give the full 20 min.
TEST(Duration, ParsesGoForms) {
    const struct {
        const char* in;
        Duration want;
    } cases[] = {
        {"0", 0ns},
        {"-0", 0ns},
        {"+0", 0ns},
        {"0s", 0ns},
        {"5s", 5s},
        {"-5s", -5s},
        {"+5s", 5s},
        {"1478s", 1478s},
        {"5.6s", 5600ms},
        {"5.s", 5s},
        {".5s", 500ms},
        {"1.004s", 1004ms},
        {"100.00100s", 100001ms},
        {"10ns", 10ns},
        {"11us", 11us},
        {"12\u00b5s", 12us},
        {"12\u03bcs", 12us},
        {"13ms", 13ms},
        {"15m", 15min},
        {"16h", 16h},
        {"1.5h", 90min},
        {"3h30m", 210min},
        {"10.5s4m", 4min + 10500ms},
        {"-2m3.4s", -(2min + 3400ms)},
        {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
        {"39h9m14.425s", 39h + 9min + 14425ms},
        {"0.3333333333333333333h", 20min},
        {"0.830103483285477580700h", 49min + 48s + 372539827ns},
        {"9007199254740993ns", Duration{(std::int64_t{1} << 53) + 1}},
        {"9223372036854775807ns", Duration::max()},
        {"9223372036854775.807us", Duration::max()},
        {"9223372036s854ms775us807ns", Duration::max()},
        {"-9223372036854775808ns", Duration::min()},
        {"-9223372036854775.808us", Duration::min()},
    };
    for (const auto& c : cases) {
        const auto d = ParseDuration(c.in);
        // ASSERT leaves the test before d-> is used on a failed parse; gtest evaluates the
        // streamed part only on failure, so error() is not reached on success.
        ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().Text();
        EXPECT_EQ(d->count(), c.want.count()) << c.in;
    }
}

// 2562047h47m16.854775808s is 9223372036854775808 ns, one more than the largest count, so it is
// rejected here but valid with a minus sign.
TEST(Duration, RejectsWithGoErrorTexts) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"", R"(time: invalid duration "")"},
        {"-", R"(time: invalid duration "-")"},
        {"s", R"(time: invalid duration "s")"},
        {".", R"(time: invalid duration ".")"},
        {"-.", R"(time: invalid duration "-.")"},
        {".s", R"(time: invalid duration ".s")"},
        {"+.s", R"(time: invalid duration "+.s")"},
        {"1h ", R"(time: unknown unit "h " in duration "1h ")"},
        {"3", R"(time: missing unit in duration "3")"},
        {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
        {"1d", R"(time: unknown unit "d" in duration "1d")"},
        {"2h3x", R"(time: unknown unit "x" in duration "2h3x")"},
        {"1 h", R"(time: unknown unit " h" in duration "1 h")"},
        // Go's time package writes every byte outside printable ASCII as \xNN in these messages.
        {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
        {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
        {"3000000h", R"(time: invalid duration "3000000h")"},
        {"2562047h47m17s", R"(time: invalid duration "2562047h47m17s")"},
        {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
    };
    for (const auto& c : cases) {
        const auto d = ParseDuration(c.in);
        ASSERT_FALSE(d.has_value()) << c.in << " gave " << d->count();
        EXPECT_EQ(d.error().Text(), c.want);
    }
}

// Below one second a single smaller unit is used; from one second on, every part after the first
// is written even when zero, as in "24h0m0s".
TEST(Duration, FormatsAsGoString) {
    const struct {
        Duration in;
        const char* want;
    } cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {1100ns, "1.1\u00b5s"},
        {1us, "1\u00b5s"},
        {2200us, "2.2ms"},
        {300ms, "300ms"},
        {1500ms, "1.5s"},
        {3300ms, "3.3s"},
        {4min + 5s, "4m5s"},
        {4min + 5001ms, "4m5.001s"},
        {5h + 6min + 7001ms, "5h6m7.001s"},
        {8min + 1ns, "8m0.000000001s"},
        {24h, "24h0m0s"},
        {90min, "1h30m0s"},
        {-1500ms, "-1.5s"},
        {-1ns, "-1ns"},
        {Duration::max(), "2562047h47m16.854775807s"},
        {Duration::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDuration(c.in), c.want);
        // What is written reads back to the same value.
        EXPECT_EQ(ParseDuration(c.want).value(), c.in) << c.want;
    }
}

}  // namespace
}  // namespace vorn
