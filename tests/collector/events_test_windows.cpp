// The XmlLite reading of rendered events, and the live query where the event log works (Wine aborts inside
// EvtRender, so there the live query is skipped).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/files.hpp"
#include "collector/eventlog.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/wine.hpp"

namespace vorn::collector {
namespace {

using vorn::test::UnderWine;

TEST(EventXML, FixtureEventBecomesTheEntry) {
    // Binary mode keeps the bytes as they are on disk; text mode on Windows would turn CRLF pairs
    // into LF before the parser saw them.
    std::ifstream in(PathFromUTF8(std::string(vorn::test::kFixtures) + "/collector/event.xml"),
                     std::ios::binary);
    const std::string xml{std::istreambuf_iterator<char>(in), {}};
    // A stream that failed to open reads as an empty string, so this stops a missing fixture from
    // being reported as a parser failure.
    ASSERT_FALSE(xml.empty());
    auto x = parseEventXML(xml);
    ASSERT_TRUE(x.has_value()) << x.error().Text();
    const EventEntry e = entryFromEventXML(*x);
    EXPECT_EQ(e.time.RFC3339Nano(), "2025-03-01T14:05:09.1234567Z");
    EXPECT_EQ(e.channel, "System");  // not the rendering block's localized channel name
    EXPECT_EQ(e.level, "Error");
    EXPECT_EQ(e.eventID, 7031);  // qualifiers ignored
    EXPECT_EQ(e.source, "Service Control Manager");
    EXPECT_EQ(e.message, "Serviço de Impressão |  |  | c & d | <x>");
}

TEST(EventXML, ShapesOfEvents) {
    // An element that is absent leaves its default: an empty channel or message, and 0 for the
    // level or event ID. Several Data elements are joined with " | ", so two spaces followed by
    // "b" become "   | b", with three spaces before the bar.
    const struct {
        const char* name;
        const char* xml;
        const char* channel;
        std::int64_t level;
        std::int64_t eventID;
        const char* message;
    } cases[] = {
        {"prefixed names, any root",
         "<e:Other xmlns:e='urn:x'><e:System><e:Level>1</e:Level><e:EventID>41</e:EventID>"
         "<e:Channel>Application</e:Channel></e:System><e:EventData><e:Data>a</e:Data></e:EventData></"
         "e:Other>",
         "Application", 1, 41, "a"},
        {"no event data",
         "<Event><System><Level>2</Level></System><UserData><Data>u</Data></UserData></Event>", "", 2, 0, ""},
        {"data only under EventData, text of Data only",
         "<Event><System><Data>s</Data></System><EventData><Data>a<b>x</b>c</Data><Other><Data>o</Data></"
         "Other>"
         "</EventData></Event>",
         "", 0, 0, "ac"},
        {"white space kept in data", "<Event><EventData><Data>  </Data><Data>b</Data></EventData></Event>",
         "", 0, 0, "   | b"},
    };
    for (const auto& c : cases) {
        auto x = parseEventXML(c.xml);
        ASSERT_TRUE(x.has_value()) << c.name << ": " << x.error().Text();
        const EventEntry e = entryFromEventXML(*x);
        EXPECT_EQ(e.channel, c.channel) << c.name;
        // The level is compared on the parsed event because the entry carries it as a word such as
        // "Error", not as the number.
        EXPECT_EQ(x->level, c.level) << c.name;
        EXPECT_EQ(e.eventID, c.eventID) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
    }
}

TEST(EventXML, UnreadableEventsFail) {
    // The first two are well-formed XML whose numbers do not parse: "2x" must fail as a whole and
    // not be read as 2. The others are an unclosed document, a mismatched end tag and no document
    // at all.
    const char* cases[] = {
        "<Event><System><EventID>abc</EventID></System></Event>",
        "<Event><System><Level>2x</Level></System></Event>",
        "<Event><System>",
        "<Event></System>",
        "",
    };
    for (const char* xml : cases) EXPECT_FALSE(parseEventXML(xml).has_value()) << xml;
}

TEST(EventLogsLive, ReadsRecentCriticalAndErrorEvents) {
    // The skip has to come before the query, since an abort inside EvtRender would end the whole
    // test process and not just this test.
    if (UnderWine()) GTEST_SKIP() << "Wine aborts inside EvtRender; the live query runs on Windows only";
    auto got = EventLogs(Time::Now().Add(-std::chrono::hours(24 * 7)), 5);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // A machine with no such events in the last seven days passes too: the size has an upper bound
    // only, and the loop then checks nothing.
    EXPECT_LE(got->size(), 5u);
    for (const EventEntry& e : *got) {
        EXPECT_TRUE(e.level == "Critical" || e.level == "Error") << e.level;
        EXPECT_TRUE(e.channel == "System" || e.channel == "Application") << e.channel;
    }
}

}  // namespace
}  // namespace vorn::collector
