/*
 * Pins the JSON text of a stored record and the way it is written to and read from a file.
 * sample() gives a base record that the tests change before handing it to Encode or WriteTo.
 * ReadFrom answers with a record or with nothing, and WriteTo is judged by what it leaves on disk.
 */
#include "snapshot/snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::snapshot {
namespace {

using vorn::test::TempDir;

void writeRaw(const fs::path& p, std::string_view text) {
    // Binary mode keeps Windows from turning line breaks into two bytes, so the file holds exactly
    // the given text.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

Stored sample() {
    Stored s;
    // 512300000 nanoseconds are written as ".5123", without trailing zeros; lastSentAt below has
    // none and is written without a fraction.
    s.collectedAt = Time::FromUnix(1740837909, 512300000);
    s.cpuPercent = 7.25;
    // 10240 of 16384 is 62.5 percent; the rounded 63 is part of the record and is written as
    // given.
    s.ram = collector::RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 63};
    s.lastSentAt = Time::FromUnix(1740837910, 0);
    s.lastSentOK = false;
    s.estado = "sem_contato";
    s.empresa = "Padaria Pão Quente Ltda";
    return s;
}

TEST(Encode, FileTextBeforeTheFirstDiskReading) {
    auto text = Encode(sample());
    ASSERT_TRUE(text) << text.error().Text();
    // Disks null until a disk reading exists, no event_logs key without events, no trailing line break.
    EXPECT_EQ(*text, R"({
  "collected_at": "2025-03-01T14:05:09.5123Z",
  "cpu_percent": 7.25,
  "ram": {
    "total_mb": 16384,
    "used_mb": 10240,
    "percent": 63
  },
  "disks": null,
  "last_sent_at": "2025-03-01T14:05:10Z",
  "last_sent_ok": false,
  "estado": "sem_contato",
  "empresa": "Padaria Pão Quente Ltda"
})");
}

TEST(Encode, EmptyStateAndCompanyAreLeftOut) {
    Stored s = sample();
    s.estado.clear();
    s.empresa.clear();
    s.lastSentOK = true;
    s.disks = std::vector<collector::DiskStats>{
        collector::DiskStats{.volume = "C:", .totalBytes = 8, .usedBytes = 2, .freeBytes = 6, .percent = 25}};
    s.eventLogs = {collector::EventEntry{.time = Time::FromUnix(1740837600, 0),
                                         .channel = "Application",
                                         .level = "Critical",
                                         .eventID = 1000,
                                         .source = "App",
                                         .message = "falhou"}};
    auto text = Encode(s);
    ASSERT_TRUE(text);
    auto j = ParseJson(*text);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    // The expected list is not alphabetical, so this also pins the order of the keys in the text,
    // which the parsed object has to keep.
    for (const auto& [k, v] : j->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"collected_at", "cpu_percent", "ram", "disks", "event_logs",
                                              "last_sent_at", "last_sent_ok"}));
    EXPECT_EQ((*j)["last_sent_ok"], true);
    EXPECT_EQ((*j)["event_logs"][0]["level"], "Critical");
}

TEST(WriteTo, ReadFromGivesTheRecordBack) {
    TempDir dir;
    const fs::path file = dir.Path() / kFileName;
    Stored want = sample();
    // A reading that found no disks, as opposed to no reading yet: it must come back as a present,
    // empty list.
    want.disks = std::vector<collector::DiskStats>{};
    WriteTo(file, want);
    auto got = ReadFrom(file);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->collectedAt.Equal(want.collectedAt));
    EXPECT_EQ(got->cpuPercent, 7.25);
    EXPECT_EQ(got->ram.usedMB, 10240u);
    ASSERT_TRUE(got->disks);
    EXPECT_TRUE(got->disks->empty());
    EXPECT_TRUE(got->lastSentAt.Equal(want.lastSentAt));
    EXPECT_FALSE(got->lastSentOK);
    EXPECT_EQ(got->estado, "sem_contato");
    EXPECT_EQ(got->empresa, "Padaria Pão Quente Ltda");

    // A later write replaces the whole content, including keys that are now left out.
    Stored next = sample();
    next.empresa.clear();
    next.lastSentOK = true;
    WriteTo(file, next);
    got = ReadFrom(file);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->lastSentOK);
    EXPECT_EQ(got->empresa, "");
    // This record has no disk reading, so the empty list from the first write must not survive.
    EXPECT_FALSE(got->disks);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ReadFrom, FalseForEveryUnusableFile) {
    TempDir dir;
    auto full = Encode(sample());
    ASSERT_TRUE(full);
    struct Case {
        const char* name;
        std::string content;  // nullopt-like: "<missing>" means no file
    };
    // One bad field rejects the whole file instead of being replaced by a default, as in "wrong
    // type", where the time is valid. A time that is absent, null or zero also makes the record
    // unusable.
    const Case cases[] = {
        {"missing", "<missing>"},
        {"empty", ""},
        {"cut off in the middle", full->substr(0, full->size() / 2)},
        {"collected_at absent", R"({"cpu_percent": 3, "last_sent_ok": true})"},
        {"collected_at zero", R"({"collected_at": "0001-01-01T00:00:00Z", "cpu_percent": 3})"},
        {"collected_at null", R"({"collected_at": null})"},
        {"wrong type", R"({"collected_at": "2025-03-01T14:05:09Z", "last_sent_ok": "sim"})"},
        {"not an object", R"(["2025-03-01T14:05:09Z"])"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case has its own file name, so the "missing" case cannot find a file left by
        // another one; the empty case does create a file, of zero bytes.
        const fs::path file = dir.Path() / ("caso" + std::to_string(i++) + ".json");
        if (c.content != "<missing>") writeRaw(file, c.content);
        EXPECT_FALSE(ReadFrom(file).has_value()) << c.name;
    }
    // The complete text reads, so the cases above fail for their own reason.
    writeRaw(dir.Path() / "ok.json", *full);
    EXPECT_TRUE(ReadFrom(dir.Path() / "ok.json").has_value());
}

TEST(WriteTo, FailureIsIgnoredAndLeavesThePreviousFile) {
    TempDir dir;
    const fs::path file = dir.Path() / kFileName;
    WriteTo(file, sample());
    auto before = ReadFile(file);
    ASSERT_TRUE(before);

    Stored bad = sample();
    // JSON has no number for NaN, so there is no text to write and the earlier file must stay byte
    // for byte the same.
    bad.cpuPercent = std::numeric_limits<double>::quiet_NaN();
    WriteTo(file, bad);  // cannot be encoded
    auto after = ReadFile(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);

    WriteTo(dir.Path() / "nao-existe" / kFileName, sample());  // folder missing: nothing happens
    // The missing folder is not created on the way either.
    EXPECT_FALSE(fs::exists(dir.Path() / "nao-existe"));
}

}  // namespace
}  // namespace vorn::snapshot
