/*
 * Pins the JSON form of a Snapshot in both directions. One full record is compared with its exact
 * indented text, then written in both layouts and read back field by field. The remaining tests
 * cover the edges: an absent disk list against an empty one, a number JSON cannot express, and
 * input of the wrong type. Encoding and decoding both return a result that may hold an error, so
 * each test checks it before using the value.
 */
#include "collector/snapshot_record.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::collector {
namespace {

// Fills the optional parts too, so no key may be missing from the expected text. The exact-text
// test and the round trip both depend on these values; a change here has to be repeated in their
// literals.
Snapshot fullSnapshot() {
    Snapshot s;
    // The 512,300,000 nanoseconds are written as .5123, without trailing zeros. The event time
    // below falls on a whole second and is written with no fraction at all.
    s.collectedAt = Time::FromUnix(1740837909, 512300000);  // 2025-03-01T14:05:09.5123Z
    s.cpuPercent = 12.5;
    s.ram = RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 63};
    // The second volume has a size of zero, which shows that zero numbers inside a disk are still
    // written out and not dropped as empty.
    s.disks = std::vector<DiskStats>{
        DiskStats{.volume = "C:", .totalBytes = 1000, .usedBytes = 375, .freeBytes = 625, .percent = 37.5},
        DiskStats{.volume = "D:", .totalBytes = 0, .usedBytes = 0, .freeBytes = 0, .percent = 0},
    };
    // The message mixes pipes, quotes and an accented letter. In the JSON the quotes are escaped,
    // while the accent stays as plain UTF-8.
    s.eventLogs = {EventEntry{.time = Time::FromUnix(1740837600, 0),
                              .channel = "System",
                              .level = "Error",
                              .eventID = 7031,
                              .source = "Service Control Manager",
                              .message = "Spooler | 1 | \"reinício\""}};
    s.vornDeskID = "123 456 789";
    s.anyDeskID = "987654321";
    return s;
}

TEST(EncodeSnapshot, IndentedTextOfAFullRecord) {
    auto text = EncodeSnapshot(fullSnapshot(), JsonLayout::Indented);
    ASSERT_TRUE(text) << text.error().Text();
    // The comparison is byte for byte, so key order, the two-space indent and the lack of a final
    // newline are all part of the format.
    EXPECT_EQ(*text, R"({
  "collected_at": "2025-03-01T14:05:09.5123Z",
  "cpu_percent": 12.5,
  "ram": {
    "total_mb": 16384,
    "used_mb": 10240,
    "percent": 63
  },
  "disks": [
    {
      "volume": "C:",
      "total_bytes": 1000,
      "used_bytes": 375,
      "free_bytes": 625,
      "percent": 37.5
    },
    {
      "volume": "D:",
      "total_bytes": 0,
      "used_bytes": 0,
      "free_bytes": 0,
      "percent": 0
    }
  ],
  "event_logs": [
    {
      "time": "2025-03-01T14:00:00Z",
      "channel": "System",
      "level": "Error",
      "event_id": 7031,
      "source": "Service Control Manager",
      "message": "Spooler | 1 | \"reinício\""
    }
  ],
  "vorndesk_id": "123 456 789",
  "anydesk_id": "987654321"
})");
}

TEST(EncodeSnapshot, AbsentDisksAreNullEmptyDisksAreAListAndEmptyOptionalsAreLeftOut) {
    Snapshot s;
    s.collectedAt = Time::FromUnix(1740837909, 0);
    s.cpuPercent = 100;
    s.ram = RAMStats{.totalMB = 8192, .usedMB = 4096, .percent = 50};
    // With nothing set for them, event_logs and both IDs vanish from the text, whereas the absent
    // disk list stays visible as null. The whole-number percentage is written as 100, not 100.0.
    auto text = EncodeSnapshot(s, JsonLayout::Compact);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"collected_at":"2025-03-01T14:05:09Z","cpu_percent":100,)"
                     R"("ram":{"total_mb":8192,"used_mb":4096,"percent":50},"disks":null})");

    // Only the disk list changes between the two encodings: it is now present but has no elements,
    // which must read as [] and not as null.
    s.disks = std::vector<DiskStats>{};
    text = EncodeSnapshot(s, JsonLayout::Compact);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"collected_at":"2025-03-01T14:05:09Z","cpu_percent":100,)"
                     R"("ram":{"total_mb":8192,"used_mb":4096,"percent":50},"disks":[]})");
}

// JSON has no spelling for NaN, so the encoder has to fail with an error instead of producing text
// that no parser would accept.
TEST(EncodeSnapshot, NaNCannotBeEncoded) {
    Snapshot s;
    s.cpuPercent = std::nan("");
    auto text = EncodeSnapshot(s, JsonLayout::Compact);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Text(), "json: unsupported value: NaN");
}

TEST(DecodeSnapshot, ReadsBackWhatWasWritten) {
    const Snapshot want = fullSnapshot();
    for (auto layout : {JsonLayout::Compact, JsonLayout::Indented}) {
        auto text = EncodeSnapshot(want, layout);
        ASSERT_TRUE(text);
        auto got = DecodeSnapshot(*text);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_TRUE(got->collectedAt.Equal(want.collectedAt));
        // Exact comparison works for these doubles because 12.5 and 37.5 have exact binary forms
        // and so survive the trip through text unchanged.
        EXPECT_EQ(got->cpuPercent, want.cpuPercent);
        EXPECT_EQ(got->ram.totalMB, 16384u);
        EXPECT_EQ(got->ram.usedMB, 10240u);
        EXPECT_EQ(got->ram.percent, 63);
        // These two stop the test on failure, since the lines below dereference the optional and
        // index its first element.
        ASSERT_TRUE(got->disks);
        ASSERT_EQ(got->disks->size(), 2u);
        EXPECT_EQ((*got->disks)[0].volume, "C:");
        EXPECT_EQ((*got->disks)[0].usedBytes, 375u);
        EXPECT_EQ((*got->disks)[0].percent, 37.5);
        ASSERT_EQ(got->eventLogs.size(), 1u);
        EXPECT_TRUE(got->eventLogs[0].time.Equal(Time::FromUnix(1740837600, 0)));
        EXPECT_EQ(got->eventLogs[0].eventID, 7031);
        EXPECT_EQ(got->eventLogs[0].message, want.eventLogs[0].message);
        EXPECT_EQ(got->vornDeskID, "123 456 789");
        EXPECT_EQ(got->anyDeskID, "987654321");
    }
}

TEST(DecodeSnapshot, NullAndEmptyDisksStayDistinct) {
    // The extra key and the missing cpu_percent and ram show that unknown keys are ignored and
    // absent ones tolerated.
    auto nulled = DecodeSnapshot(R"({"collected_at":"2025-03-01T14:05:09Z","disks":null,"extra":1})");
    ASSERT_TRUE(nulled) << nulled.error().Text();
    EXPECT_FALSE(nulled->disks.has_value());
    auto empty = DecodeSnapshot(R"({"collected_at":"2025-03-01T14:05:09Z","disks":[]})");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->disks.has_value());
    EXPECT_TRUE(empty->disks->empty());
}

// Each text goes wrong in one place: a string where a number belongs, a text that is no time, a
// negative or fractional megabyte count, an object and a list swapped, or a list at the top level.
// The last one is cut off before its closing brace.
TEST(DecodeSnapshot, RejectsValuesOfTheWrongType) {
    const char* cases[] = {
        R"({"cpu_percent":"12"})",
        R"({"collected_at":"ontem"})",
        R"({"collected_at":5})",
        R"({"ram":{"total_mb":-1}})",
        R"({"ram":{"total_mb":1.5}})",
        R"({"ram":[]})",
        R"({"disks":{}})",
        R"({"disks":[{"volume":3}]})",
        R"({"event_logs":[{"event_id":"7031"}]})",
        R"({"vorndesk_id":123})",
        R"([1,2])",
        R"({"collected_at":"2025-03-01T14:05:09Z")",
    };
    for (const char* c : cases) EXPECT_FALSE(DecodeSnapshot(c)) << c;
}

}  // namespace
}  // namespace vorn::collector
