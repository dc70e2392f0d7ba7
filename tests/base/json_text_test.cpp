/*
 * Checks a writer that builds JSON text call by call, together with its number format. The caller
 * opens and closes the containers and gives a key before each object member; the writer adds
 * commas, line breaks and indentation. Finish hands over the text, or an error if a value had no
 * JSON form. Strings are compared with the output of the general encoder.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vorn {
namespace {

std::string goFloat(double v) {
    std::string s;
    AppendGoFloat(s, v);
    return s;
}

TEST(AppendGoFloat, WritesWhatGoEncodingJSONWrites) {
    struct Case {
        double v;
        const char* want;
    };
    // The digits are the fewest that read back as the same double: 0.1 + 0.2 needs all 17, while
    // 12.5 needs three. The rows around 1e-6 and 1e21 fix where the plain form gives way to the
    // exponent.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "0"},  // not Go's "-0": it would be read back as the integer 0
        {100, "100"},
        {12.5, "12.5"},
        {37.5, "37.5"},
        {12.3456789, "12.3456789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {62.5, "62.5"},
        {1.0 / 3.0 * 100, "33.33333333333333"},
        {-3.75, "-3.75"},
        // Plain form down to 1e-6 and below 1e21.
        {0.000001, "0.000001"},
        {0.00001234, "0.00001234"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        // Exponent form outside it; a negative exponent loses its leading zero, a positive one keeps two
        // digits.
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {1e-7, "1e-7"},
        {9.99e-7, "9.99e-7"},
        {1.5e-10, "1.5e-10"},
        {-2.5e-8, "-2.5e-8"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(goFloat(c.v), c.want) << c.want;
}

TEST(JsonText, IndentedLayoutMatchesTwoSpaceMarshalIndent) {
    // Each level of nesting adds two spaces, but an empty container stays on one line. Quotes,
    // backslashes and line breaks are escaped, while other non-ASCII text is written as it is.
    JsonText w(JsonLayout::Indented);
    w.BeginObject();
    w.Key("a");
    w.Uint(1);
    w.Key("vazia");
    w.BeginArray();
    w.EndArray();
    w.Key("obj");
    w.BeginObject();
    w.EndObject();
    w.Key("lista");
    w.BeginArray();
    w.BeginObject();
    w.Key("x");
    w.Float(0.5);
    w.EndObject();
    w.Null();
    w.EndArray();
    w.Key("texto");
    w.String("aspas \" e \\ e\nlinha – ação");
    w.Key("neg");
    w.Int(-7);
    w.Key("b");
    w.Bool(false);
    w.EndObject();
    auto text = w.Finish();
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text,
              "{\n"
              "  \"a\": 1,\n"
              "  \"vazia\": [],\n"
              "  \"obj\": {},\n"
              "  \"lista\": [\n"
              "    {\n"
              "      \"x\": 0.5\n"
              "    },\n"
              "    null\n"
              "  ],\n"
              "  \"texto\": \"aspas \\\" e \\\\ e\\nlinha – ação\",\n"
              "  \"neg\": -7,\n"
              "  \"b\": false\n"
              "}");
}

TEST(JsonText, CompactLayoutHasNoWhiteSpace) {
    JsonText w(JsonLayout::Compact);
    w.BeginObject();
    w.Key("a");
    w.BeginArray();
    // This is the largest 64-bit unsigned value; a detour through a signed integer or a double
    // would change it.
    w.Uint(18446744073709551615ULL);
    w.Float(1e-7);
    w.EndArray();
    w.Key("b");
    w.BeginObject();
    w.EndObject();
    w.EndObject();
    auto text = w.Finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"a":[18446744073709551615,1e-7],"b":{}})");
}

TEST(JsonText, InvalidUTF8BecomesReplacementCharacter) {
    JsonText w(JsonLayout::Compact);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    w.String(
        "a\xff"
        "b");
    auto text = w.Finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

// Strings are written exactly as the general JSON encoder writes them, whether they take the plain-ASCII
// shortcut or not: the characters at both edges of the shortcut's range decide.
TEST(JsonText, StringsMatchTheGeneralEncoder) {
    // The bytes 0x1f and 0x7f lie just outside printable ASCII, which runs from 0x20 to 0x7e. The
    // last five rows are malformed UTF-8, where both encoders must place the same number of
    // replacement characters. The text with a NUL inside needs its length given, or it would end
    // there.
    const std::vector<std::string> casos = {
        "",
        "C:",
        "~ } { ! #",
        std::string("\x1f"),
        std::string("\x7f"),
        "/",
        "\"",
        "\\",
        "tab\there",
        "ação",
        "a\xff"  // NOLINT(bugprone-suspicious-missing-comma): split to end the hex escape
        "b",
        std::string("nul\0x", 5),
        "😀 €",
        "\xc0\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe2\x82",
        "x\xe2\x82\xac\x80"};
    for (const auto& c : casos) {
        JsonText w(JsonLayout::Compact);
        w.String(c);
        auto text = w.Finish();
        ASSERT_TRUE(text) << text.error().Text();
        // Indent -1 gives the compact form, false leaves non-ASCII text unescaped, and replace
        // puts U+FFFD for bad bytes where the default handler would throw.
        EXPECT_EQ(*text, Json(c).dump(-1, ' ', false, Json::error_handler_t::replace)) << c;
    }
}

TEST(JsonText, NonFiniteFloatFailsTheWholeText) {
    const struct {
        double v;
        const char* err;
    } cases[] = {
        {std::nan(""), "json: unsupported value: NaN"},
        {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
        {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
    };
    for (const auto& c : cases) {
        JsonText w(JsonLayout::Compact);
        w.BeginArray();
        // The bad value does not interrupt the calls: the array is closed as usual, and the error
        // comes out only in Finish, in place of the whole text.
        w.Float(c.v);
        w.EndArray();
        auto text = w.Finish();
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().Text(), c.err);
    }
}

}  // namespace
}  // namespace vorn
