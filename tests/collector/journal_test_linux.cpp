// The in-process journal reader against real journal files: the JSON fixture is turned into the journal's
// export format and written into a journal file by systemd-journal-remote, so both readers are held to
// the same expected entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/process.hpp"
#include "collector/journal.hpp"
#include "tests/collector/journal_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

// One field in the export format's binary form, which carries any bytes.
void exportField(std::string& out, const std::string& name, const std::string& value) {
    out += name + "\n";
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(value.size()) >> (8 * i)) & 0xFF);
    out += value + "\n";
}

// The fixture's lines in the journal's export format: strings as they are, arrays of byte values as those
// bytes, arrays of values as the field repeated; null values, the cursor and lines that are not JSON
// objects are left out. The boot id is replaced by a well-formed one.
std::string exportOf(const std::string& jsonLines) {
    std::string out;
    std::size_t pos = 0;
    while (pos < jsonLines.size()) {
        std::size_t end = jsonLines.find('\n', pos);
        if (end == std::string::npos) end = jsonLines.size();
        const auto json = ParseJson(std::string_view(jsonLines).substr(pos, end - pos));
        pos = end + 1;
        if (!json || !json->is_object()) continue;
        for (const auto& [name, v] : json->items()) {
            if (name == "__CURSOR") continue;
            if (name == "_BOOT_ID") {
                out += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
            } else if (name.starts_with("__")) {
                out += name + "=" + v.get<std::string>() + "\n";
            } else if (v.is_string()) {
                exportField(out, name, v.get<std::string>());
            } else if (v.is_array() && !v.empty() && v.front().is_string()) {
                for (const auto& s : v) exportField(out, name, s.get<std::string>());
            } else if (v.is_array()) {
                std::string bytes;
                for (const auto& b : v) bytes += static_cast<char>(b.get<std::uint8_t>());
                exportField(out, name, bytes);
            }
        }
        out += "\n";
    }
    return out;
}

class JournalFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto in = dir_.Write("fixture.export", exportOf(readAll(kFixture)));
        std::filesystem::create_directories(dir_.Path() / "journal");
        auto run = RunProcess(
            Context::Background(),
            ProcessSpec{
                kJournalRemote,
                {"--output=" + PathToUTF8(dir_.Path() / "journal" / "fixture.journal"), PathToUTF8(in)},
                {}},
            std::chrono::seconds(10), 1 << 16);
        ASSERT_TRUE(run.has_value()) << run.error().Text();
        ASSERT_EQ(run->exitCode, 0);
    }
    std::string journal() const { return PathToUTF8(dir_.Path() / "journal"); }
    test::TempDir dir_;
};

TEST_F(JournalFiles, MapsFiltersOrdersAndLimitsLikeTheJsonReader) {
    const struct {
        long long max;
        std::size_t n;
    } cases[] = {{0, 5}, {2, 2}, {40, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        auto got = ReadJournal(Context::Background(), journal(), at(kSince), c.max);
        ASSERT_TRUE(got.has_value()) << got.error().Text();
        expectEntries(*got, c.n);
    }
}

TEST_F(JournalFiles, CheckpointBoundsIsStrictToTheNanosecond) {
    auto none = ReadJournal(Context::Background(), journal(), at("2025-03-01T14:05:14.5Z"), 0);
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_TRUE(none->empty());
    auto one = ReadJournal(Context::Background(), journal(), at("2025-03-01T14:05:14.499999999Z"), 0);
    ASSERT_TRUE(one.has_value()) << one.error().Text();
    EXPECT_EQ(one->size(), 1u);
    // The zero checkpoint reads from the start: the two entries up to kSince come first.
    auto all = ReadJournal(Context::Background(), journal(), Time{}, 0);
    ASSERT_TRUE(all.has_value()) << all.error().Text();
    ASSERT_EQ(all->size(), 7u);
    EXPECT_EQ((*all)[0].source, "old");
    EXPECT_EQ((*all)[1].source, "same");
}

TEST_F(JournalFiles, EndedContextStopsTheRead) {
    const CancelScope scope = WithCancel(Context::Background());
    scope.Cancel();
    auto got = ReadJournal(scope.Ctx(), journal(), at(kSince), 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().Text();
}

TEST(Journal, FolderWithoutJournalFilesIsNoEventsAndNoError) {
    test::TempDir dir;
    auto got = ReadJournal(Context::Background(), PathToUTF8(dir.Path()), at(kSince), 0);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace vorn::collector
