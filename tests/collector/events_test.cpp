/*
 * Checks how system log records become EventEntry values, from the Windows event query and its
 * parsed fields to the output of journalctl. The parsing tests pass text or structs straight to
 * the functions, while the JournalProgram tests run a stub program steered by environment
 * variables. Both journal groups compare their entries through expectEntries, so parsing and
 * running are held to the same expected list.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "collector/eventlog.hpp"
#include "collector/journal.hpp"
#include "tests/collector/journal_fixture.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

// The bound is strict, '>' written as &gt; inside XML, so an event stamped exactly at the
// checkpoint is not selected again.
TEST(EventQuery, LaysOutBothLogsWithTheEscapedStrictBound) {
    EXPECT_EQ(buildEventQuery(at("2025-03-01T14:05:09.1234567Z")),
              "<QueryList>\n"
              "  <Query Id=\"0\" Path=\"System\">\n"
              "    <Select Path=\"System\">*[System[(Level=1 or Level=2) and "
              "TimeCreated[@SystemTime&gt;'2025-03-01T14:05:09.1234567Z']]]</Select>\n"
              "  </Query>\n"
              "  <Query Id=\"1\" Path=\"Application\">\n"
              "    <Select Path=\"Application\">*[System[(Level=1 or Level=2) and "
              "TimeCreated[@SystemTime&gt;'2025-03-01T14:05:09.1234567Z']]]</Select>\n"
              "  </Query>\n"
              "</QueryList>");
}

TEST(EventQuery, BoundIsUtcWithSevenTruncatedDigits) {
    const struct {
        const char* since;
        const char* bound;
    } cases[] = {
        {"2025-03-01T12:00:00.123456789-03:00", "'2025-03-01T15:00:00.1234567Z'"},  // local time → UTC
        {"2025-03-01T14:05:09Z", "'2025-03-01T14:05:09.0000000Z'"},                 // zeros kept
        {"2025-12-31T23:59:59.99999999Z", "'2025-12-31T23:59:59.9999999Z'"},        // truncated, not rounded
        {"2025-03-01T14:05:09.00000009Z", "'2025-03-01T14:05:09.0000000Z'"},
    };
    // Truncating can only put the bound at or before the checkpoint. Rounding 23:59:59.99999999 up
    // would move it into the next year and skip events in between.
    for (const auto& c : cases) {
        EXPECT_NE(buildEventQuery(at(c.since)).find(c.bound), std::string::npos) << c.since;
    }
}

TEST(EventEntryMapping, LevelNames) {
    // Levels 1 and 2, the ones the query selects, have names; 0 and 4 show the fallback, "Level"
    // plus the number.
    EXPECT_EQ(levelName(1), "Critical");
    EXPECT_EQ(levelName(2), "Error");
    EXPECT_EQ(levelName(0), "Level0");
    EXPECT_EQ(levelName(4), "Level4");
}

TEST(EventEntryMapping, IntegerTextOfEventIDAndLevel) {
    // Empty text counts as 0 but a lone space is an error. Surrounding whitespace and one sign are
    // accepted, "+-1" is not, and the last value does not fit in 64 bits.
    const struct {
        const char* text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"7036", true, 7036}, {" 41\n", true, 41},
        {"", true, 0},        {"+2", true, 2},
        {"-1", true, -1},     {"abc", false, 0},
        {"12x", false, 0},    {" ", false, 0},
        {"+-1", false, 0},    {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        auto v = xmlInteger(c.text);
        // ASSERT stops the test on a mismatch, so *v below is read only when a value exists.
        ASSERT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(EventEntryMapping, FillsTheEntryAndJoinsDataItems) {
    eventXML x;
    x.providerName = "Service Control Manager";
    x.eventID = 7031;
    x.level = 2;
    x.channel = "System";
    x.systemTime = "2025-03-01T14:05:09.1234567Z";
    // The empty middle item keeps its place, giving "a |  | c" with two spaces between the bars.
    x.data = {"a", "", "c"};
    const EventEntry e = entryFromEventXML(x);
    EXPECT_EQ(e.time.RFC3339Nano(), "2025-03-01T14:05:09.1234567Z");
    EXPECT_EQ(e.channel, "System");
    EXPECT_EQ(e.level, "Error");
    EXPECT_EQ(e.eventID, 7031);
    EXPECT_EQ(e.source, "Service Control Manager");
    EXPECT_EQ(e.message, "a |  | c");

    x.data.clear();
    EXPECT_EQ(entryFromEventXML(x).message, "");
}

TEST(EventEntryMapping, UnreadableTimeBecomesNow) {
    eventXML x;
    x.level = 1;
    x.systemTime = "yesterday";
    // The substituted time must fall between two clock readings. Negated Before and After also
    // accept equality, for a clock that has not ticked in between.
    const Time before = Time::Now();
    const EventEntry e = entryFromEventXML(x);
    const Time after = Time::Now();
    EXPECT_FALSE(e.time.Before(before));
    EXPECT_FALSE(e.time.After(after));
    EXPECT_EQ(e.time.Offset(), 0);
}

// --- journal ---

TEST(Journal, MapsFiltersOrdersAndLimitsFixtureLines) {
    const std::string lines = readAll(kFixture);
    ASSERT_FALSE(lines.empty());
    const struct {
        long long max;
        std::size_t n;
    } cases[] = {{0, 5}, {-1, 5}, {2, 2}, {5, 5}, {40, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        expectEntries(parseJournal(lines, at(kSince), c.max), c.n);
    }
}

TEST(Journal, CheckpointAtTheNewestEntryGivesNothing) {
    const std::string lines = readAll(kFixture);
    // The newest entry is stamped exactly 14:05:14.5, so an equal checkpoint excludes it.
    EXPECT_TRUE(parseJournal(lines, at("2025-03-01T14:05:14.5Z"), 0).empty());
    // One nanosecond earlier still keeps the newest entry.
    EXPECT_EQ(parseJournal(lines, at("2025-03-01T14:05:14.499999999Z"), 0).size(), 1u);
}

class JournalProgram : public ::testing::Test {
  protected:
    // Must stay declared before argsFile_, whose initializer uses this directory's path.
    test::TempDir dir_;
    std::string argsFile_ = PathToUTF8(dir_.Path() / "args.txt");
};

TEST_F(JournalProgram, RunsJournalctlWithTheFiltersAndReadsItsOutput) {
    // Makes the stub print the fixture, while VORN_STUB_ARGS names the file where it records its
    // arguments.
    const std::string mode = std::string("cat:") + kFixture;
    test::EnvGuard stub("VORN_STUB", mode.c_str());
    test::EnvGuard args("VORN_STUB_ARGS", argsFile_.c_str());
    auto got = JournalEvents(Context::Background(), vorn::test::kStubTool, at(kSince), 3);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    expectEntries(*got, 3);

    const std::string passed = readAll(argsFile_);
    // The newline in each string pins the end of the argument. 1740837909 is 2025-03-01T14:05:09Z
    // in whole seconds; finer comparison is left to parseJournal.
    for (const char* want : {"--output=json\n", "--priority=0..3\n", "--since=@1740837909\n"}) {
        EXPECT_NE(passed.find(want), std::string::npos) << want << " in:\n" << passed;
    }
}

TEST_F(JournalProgram, NoJournalFilesIsNoEventsAndNoError) {
    test::EnvGuard stub("VORN_STUB", nullptr);  // the stub then behaves as journalctl without journal files
    auto got = JournalEvents(Context::Background(), vorn::test::kStubTool, at(kSince), 0);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->empty());
}

TEST_F(JournalProgram, FailingOrMissingProgramIsAnError) {
    {
        // The guard lives in its own block, so the setting is gone before the missing program is
        // tried.
        test::EnvGuard stub("VORN_STUB", "exit:1");
        auto got = JournalEvents(Context::Background(), vorn::test::kStubTool, at(kSince), 0);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Text(), "collector: eventlog: journalctl: exit status 1");
    }
    const std::string missing = PathToUTF8(dir_.Path() / "no-such-journalctl");
    auto got = JournalEvents(Context::Background(), missing, at(kSince), 0);
    ASSERT_FALSE(got.has_value());
    // Only the prefix is compared, because the rest of the message depends on how the system
    // reports the failed start.
    EXPECT_TRUE(got.error().Text().starts_with("collector: eventlog: journalctl: ")) << got.error().Text();
}

TEST(Journal, ZeroCheckpointPassesNoLowerBound) {
    // A default Time means there is no checkpoint yet, so no argument may limit how far back
    // journalctl reads.
    for (const std::string& a : journalArgs(Time{})) EXPECT_FALSE(a.starts_with("--since")) << a;
}

}  // namespace
}  // namespace vorn::collector
