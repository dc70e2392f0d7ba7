/*
 * Checks the JSON helpers: parsing that returns an error as a value, compact and indented writing,
 * and readers that fall back to a default. Objects keep their keys in the order of insertion
 * through both parsing and writing.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Json, ParseReportsParserErrors) {
    // A trailing comma and text after a complete value are errors too.
    for (const char* bad : {"", "{", R"({"a":})", "[1,]", "{} x", "nul"}) {
        const auto j = ParseJson(bad);
        ASSERT_FALSE(j.has_value()) << bad;
        EXPECT_NE(j.error().Text().find("parse error"), std::string::npos) << j.error().Text();
    }
    const auto ok = ParseJson(R"( {"z": 1, "a": [true, null], "s": "a\u00e7\u00e3o"} )");
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
    EXPECT_EQ(DumpCompact(*ok), R"({"z":1,"a":[true,null],"s":"ação"})");
}

TEST(Json, DumpKeepsKeyOrderAndUTF8) {
    Json j;
    j["zeta"] = 1;
    j["alpha"] = Json::array({1.5, "x"});
    j["empty"] = Json::object();
    j["text"] = "ação \"q\"";
    // An empty text adds no key at all, so "omitted" is absent from both outputs.
    PutIfNotEmpty(j, "omitted", "");
    PutIfNotEmpty(j, "kept", "v");
    EXPECT_EQ(DumpIndented(j),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    1.5,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"text\": \"ação \\\"q\\\"\",\n"
              "  \"kept\": \"v\"\n"
              "}");
    EXPECT_EQ(DumpCompact(j), R"({"zeta":1,"alpha":[1.5,"x"],"empty":{},"text":"ação \"q\"","kept":"v"})");
}

TEST(Json, DumpReplacesInvalidUTF8) {
    const Json j = std::string("a\xff");
    // The byte 0xff cannot occur in UTF-8 and becomes one U+FFFD.
    EXPECT_EQ(DumpCompact(j), "\"a\ufffd\"");
}

TEST(Json, LenientReaders) {
    const Json j = ParseJson(R"({"s": "txt", "i": -7, "u": 18446744073709551615, "f": 2.5, "b": true,
                                 "t": "2025-03-01T11:05:09.5-03:00", "bad_t": "ontem", "n": null})")
                       .value();
    // The readers do not convert between kinds: the number -7 is no string, and 2.5 is not cut to
    // an integer. Only the step from integer to double is allowed.
    EXPECT_EQ(GetString(j, "s"), "txt");
    EXPECT_EQ(GetString(j, "i", "def"), "def");
    EXPECT_EQ(GetString(j, "missing", "def"), "def");
    EXPECT_EQ(GetInt(j, "i"), -7);
    EXPECT_EQ(GetInt(j, "f", 9), 9);
    EXPECT_EQ(GetInt(j, "u", 9), 9);  // does not fit
    EXPECT_EQ(GetInt(j, "s", 9), 9);
    EXPECT_EQ(GetDouble(j, "f"), 2.5);
    EXPECT_EQ(GetDouble(j, "i"), -7.0);
    EXPECT_EQ(GetDouble(j, "n", 1.25), 1.25);
    EXPECT_TRUE(GetBool(j, "b"));
    EXPECT_TRUE(GetBool(j, "i", true));
    EXPECT_FALSE(GetBool(j, "missing"));
    // The offset is -03:00, so 11:05:09.5 local time is 14:05:09.5 in UTC.
    EXPECT_EQ(GetTime(j, "t").UTC().RFC3339Nano(), "2025-03-01T14:05:09.5Z");
    EXPECT_TRUE(GetTime(j, "bad_t").IsZero());
    // A wrong type gives the zero time, just like unreadable text or a missing key.
    EXPECT_TRUE(GetTime(j, "i").IsZero());
    EXPECT_TRUE(GetTime(j, "missing").IsZero());
    // A value that is not an object has no keys.
    EXPECT_EQ(GetString(Json::array({"s"}), "s", "def"), "def");
    EXPECT_EQ(GetInt(Json("x"), "s", 4), 4);
}

}  // namespace
}  // namespace vorn
