/*
 * Pins down the exact bytes returned by the text helpers for quoting, trimming, ASCII case,
 * splitting and cutting. The tests share no state and compare inputs with literal results.
 * Trimming and case changes act on ASCII only, and malformed UTF-8 is escaped or cut byte by byte
 * instead of being refused.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Text, QuoteMatchesGo) {
    // Expected values are what Go's fmt.Sprintf("%q", s) prints.
    const struct {
        // The case that begins with a NUL byte passes its length of 4; built from the bare
        // literal, the string would be empty.
        std::string in;
        std::string want;
    } cases[] = {
        {"", R"("")"},
        {"abc 123", R"("abc 123")"},
        {R"(a"b\c'd)", R"("a\"b\\c'd")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
        {"ação", R"("ação")"},
        {"日本", R"("日本")"},
        {"\xff", R"("\xff")"},
        {"a\xc3", R"("a\xc3")"},                        // sequence cut short
        {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate half
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
        {"\u00a0", R"("\u00a0")"},
        {"\u0085", R"("\u0085")"},
        {"\u00ad", R"("\u00ad")"},
        {"\u200b\u2028\u3000", R"("\u200b\u2028\u3000")"},
        {"x\ufeffy", R"("x\ufeffy")"},
        {"\ue000", R"("\ue000")"},
        {"\uffff", R"("\uffff")"},
        {"\U000F0001", R"("\U000f0001")"},
        {"\ufffd", "\"\ufffd\""},  // a real U+FFFD is printable
        {"😀", "\"😀\""},
        {"ç\x80日", R"("ç\x80日")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Text, TrimSpaceAndCase) {
    EXPECT_EQ(TrimSpace(" \t\r\n\v\f x y \n"), "x y");
    EXPECT_EQ(TrimSpace(" \n "), "");
    EXPECT_EQ(TrimSpace("\u00a0x"), "\u00a0x");  // only ASCII white space
    // Ç and Ã stay as they are, while the plain O after them is lowered.
    EXPECT_EQ(ToLowerASCII("AbC-ÇÃO-z"), "abc-ÇÃo-z");
    EXPECT_EQ(ToUpperASCII("abc-ção-Z"), "ABC-çãO-Z");
}

TEST(Text, ContainsASCIIFold) {
    EXPECT_TRUE(ContainsASCIIFold("Microsoft Windows", "WINDOWS"));
    // An empty needle is found in any text, even an empty one.
    EXPECT_TRUE(ContainsASCIIFold("abc", ""));
    EXPECT_TRUE(ContainsASCIIFold("", ""));
    EXPECT_FALSE(ContainsASCIIFold("", "a"));
    EXPECT_FALSE(ContainsASCIIFold("abc", "abcd"));
    EXPECT_FALSE(ContainsASCIIFold("AÇÃO", "ação"));  // non-ASCII letters are not folded
}

TEST(Text, SplitKeepsEmptyParts) {
    const struct {
        std::string in;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b,,c", {"a", "b", "", "c"}}, {"", {""}}, {",", {"", ""}}, {"abc", {"abc"}}, {"a,", {"a", ""}},
    };
    // There is one part more than there are separators: three commas give four parts, and an empty
    // text gives one empty part.
    for (const auto& c : cases) EXPECT_EQ(Split(c.in, ','), c.want) << c.in;
}

TEST(Text, TruncateUTF8NeverSplitsASequence) {
    const struct {
        std::string in;
        // Counted in bytes, not characters: each sign of 日本 takes three, so a limit of 5 falls
        // inside the second and the cut moves back to 3.
        std::size_t max;
        std::string want;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"aç", 2, "a"},  // ç is two bytes
        {"aç", 3, "aç"},
        {"日本", 5, "日"},
        {"日本", 3, "日"},
        {"a😀", 4, "a"},
        {"a😀b", 5, "a😀"},
        {"abc", 0, ""},
        {"a\x80\x80\x80\x80z", 4, "a\x80\x80\x80"},  // stray continuation bytes are cut as they are
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateUTF8(c.in, c.max), c.want) << c.in << " " << c.max;
}

}  // namespace
}  // namespace vorn
