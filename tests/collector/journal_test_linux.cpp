// The in-process journal reader against real journal files: the JSON fixture is turned into the journal's
// export format and written into a journal file by systemd-journal-remote, so both readers are held to
// the same expected entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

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
    // The value's length goes ahead of it as eight bytes, lowest first: 300 is 0x012C, so the
    // bytes are 2C 01 and then six zeros. The end of the value is found by this count, so the
    // value itself may hold newlines or zero bytes.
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
        // The position moves on before the line is judged, so a skipped line cannot be met again
        // and loop forever. For a last line without a newline, end is the text's size and pos
        // lands one past it, which ends the loop.
        pos = end + 1;
        if (!json || !json->is_object()) continue;
        for (const auto& [name, v] : json->items()) {
            if (name == "__CURSOR") continue;
            if (name == "_BOOT_ID") {
                out += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
            } else if (name.starts_with("__")) {
                // These go out as plain name=value text, so the value must be a JSON string
                // without a newline in it. The cursor also starts with two underscores, which is
                // why it has to be dropped before this branch.
                out += name + "=" + v.get<std::string>() + "\n";
            } else if (v.is_string()) {
                exportField(out, name, v.get<std::string>());
            } else if (v.is_array() && !v.empty() && v.front().is_string()) {
                // The first element alone picks this branch, so an array must not mix strings and
                // numbers: get<std::string> throws on a number.
                for (const auto& s : v) exportField(out, name, s.get<std::string>());
            } else if (v.is_array()) {
                // The elements are byte values, so [104, 105] becomes "hi". An empty array lands
                // here too and gives the field an empty value.
                std::string bytes;
                for (const auto& b : v) bytes += static_cast<char>(b.get<std::uint8_t>());
                exportField(out, name, bytes);
            }
        }
        // A blank line ends an entry in the export format; without it the next line's fields would
        // run into this entry.
        out += "\n";
    }
    return out;
}

// Writes the fixture's entries into the journal file `file` (its folder must exist).
void writeJournal(const test::TempDir& scratch, const std::filesystem::path& file) {
    // Callers pass a journal file in a subfolder of the scratch folder, so the export text stays
    // out of the folder the reader is given. A failed ASSERT returns from this helper alone, and a
    // caller with further steps carries on with them.
    const auto in = scratch.Write("fixture.export", exportOf(readAll(kFixture)));
    auto run = RunProcess(Context::Background(),
                          ProcessSpec{kJournalRemote, {"--output=" + PathToUTF8(file), PathToUTF8(in)}, {}},
                          std::chrono::seconds(10), 1 << 16);
    ASSERT_TRUE(run.has_value()) << run.error().Text();
    ASSERT_EQ(run->exitCode, 0);
}

// Googletest builds a new object for each test, so each one has its own folder and its own freshly
// written journal file.
class JournalFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path() / "journal");
        writeJournal(dir_, dir_.Path() / "journal" / "fixture.journal");
    }
    std::string journal() const { return PathToUTF8(dir_.Path() / "journal"); }
    test::TempDir dir_;
};

// A limit of 0 means no limit and gives all 5 entries, as does 40, which is above the total. With
// 2, the comparison runs against the first two rows of kAll, so the limit has to keep the oldest
// entries.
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

// The newest entry is at 14:05:14.5. A checkpoint at that same instant leaves it out, while one a
// nanosecond earlier lets it in; rounding that checkpoint up to a microsecond would give 14.5 and
// lose the entry.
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
    // The context ends before the read starts. The reader has to answer with the cancel error,
    // since an empty list would look like a journal without new events.
    scope.Cancel();
    auto got = ReadJournal(scope.Ctx(), journal(), at(kSince), 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().Text();
}

TEST_F(JournalFiles, ReadToTheEndIsComplete) {
    auto got = ReadJournalFiles(Context::Background(), journal(), at(kSince), 2);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Five entries match and two are returned, yet the read counts as complete: the flag does not
    // tell that the limit left entries out.
    EXPECT_TRUE(got->complete);
    expectEntries(got->entries, 2);
}

TEST(Journal, FolderWithoutJournalFilesIsNoEventsAndNoError) {
    test::TempDir dir;
    auto got = ReadJournal(Context::Background(), PathToUTF8(dir.Path()), at(kSince), 0);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->empty());
}

TEST(JournalWatch, TellsAChangeInTheFoldersUntilArmedAgain) {
    test::TempDir dir;
    const auto root = dir.Path() / "journal";
    const auto machine = root / "0123456789abcdef0123456789abcdef";
    // Missing: watched through run (or run/log when that exists) for the way down being created.
    const auto missing = dir.Path() / "run" / "log" / "journal";
    struct Case {
        const char* name;
        std::function<void()> change;
        bool quiet;
        bool logFolderExists = false;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"file created in a folder", [&] { dir.Write("journal/system.journal", "x"); }, false},
        {"file written in a machine's folder",
         [&] { std::ofstream(machine / "system.journal", std::ios::app) << "y"; }, false},
        {"file renamed in a machine's folder",
         [&] { std::filesystem::rename(machine / "system.journal", machine / "system@1.journal~"); }, false},
        {"new machine folder", [&] { std::filesystem::create_directory(root / "outra"); }, false},
        {"missing folder created", [&] { std::filesystem::create_directories(missing); }, false},
        {"missing folder created, its parent there", [&] { std::filesystem::create_directory(missing); },
         false, true},
        {"other file beside a missing folder's parent", [&] { dir.Write("run/outro.log", "z"); }, true},
        {"other file beside a missing folder", [&] { dir.Write("run/log/outro.log", "z"); }, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        std::filesystem::remove_all(dir.Path() / "run", ec);
        std::filesystem::create_directories(machine);
        std::ofstream(machine / "system.journal") << "x";
        // The missing folder is run/log/journal. This sets how much of that path exists when the
        // watch is armed: run alone, or run/log as well. The case that creates just the last
        // folder needs the latter, because create_directory does not make parents.
        std::filesystem::create_directories(c.logFolderExists ? missing.parent_path() : dir.Path() / "run");

        // The tree is rebuilt and the starting file closed before the watch is armed, so none of
        // that setup can count as the case's change.
        JournalWatch watch({root, missing});
        EXPECT_FALSE(watch.Quiet());  // not armed
        watch.Arm();
        EXPECT_TRUE(watch.Quiet());
        c.change();
        EXPECT_EQ(watch.Quiet(), c.quiet);
        EXPECT_EQ(watch.Quiet(), c.quiet);  // a change stays told
        watch.Arm();
        EXPECT_TRUE(watch.Quiet());
    }
}

TEST(JournalWatch, FolderThatCannotBeWatchedCountsAsChanged) {
    test::TempDir dir;
    const auto file = dir.Write("journal", "not a folder");
    JournalWatch watch({file});
    watch.Arm();
    // The path is a plain file. The watch stays not quiet even after arming, so a caller that
    // relies on it reads again rather than missing events.
    EXPECT_FALSE(watch.Quiet());
}

// A reader standing in for the journal: counts its calls and gives what the test sets.
struct FakeReads {
    int calls = 0;
    Result<JournalRead> next = JournalRead{.entries = {}, .complete = true};
    // The lambda keeps a pointer to this object, which must therefore outlive the QuietJournal and
    // stay where it is. It looks at next on each call, so a test can change the answer between two
    // reads.
    QuietJournal::Reader Reader() {
        return [this](const Time&, long long) {
            ++calls;
            return next;
        };
    }
};

// Each case asks for events twice and counts the reads. The second read is left out when the first
// succeeded, was complete and found nothing, the checkpoint is the same and the folder has not
// changed; breaking one of these conditions brings the count to 2.
TEST(QuietJournal, LeavesOutOnlyTheReadThatCannotFindAnything) {
    const Time since = at(kSince);
    const Time later = at("2025-03-01T14:05:10Z");
    const EventEntry entry{.time = since,
                           .channel = "System",
                           .level = "Error",
                           .eventID = 0,
                           .source = "kernel",
                           .message = "falha"};
    struct Case {
        const char* name;
        Result<JournalRead> first;
        Time secondSince;
        bool changeFolder;
        int reads;  // after both calls
    };
    const Case cases[] = {
        {"empty and complete, same checkpoint", JournalRead{{}, true}, since, false, 1},
        {"empty and complete, folder changed", JournalRead{{}, true}, since, true, 2},
        {"empty and complete, other checkpoint", JournalRead{{}, true}, later, false, 2},
        {"empty but cut short", JournalRead{{}, false}, since, false, 2},
        {"entries found", JournalRead{{entry}, true}, since, false, 2},
        {"read failed", Fail(Error("journal: falhou")), since, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        FakeReads fake;
        fake.next = c.first;
        QuietJournal journal({dir.Path()}, fake.Reader());
        auto first = journal.Events(since, 10);
        ASSERT_EQ(first.has_value(), c.first.has_value());
        if (first) {
            EXPECT_EQ(first->size(), c.first->entries.size());
        }
        if (c.changeFolder) dir.Write("system.journal", "x");
        // From here the fake also answers empty and complete, so the second result is empty
        // whether it was read or not. The call count is what tells the two apart.
        fake.next = JournalRead{{}, true};
        auto second = journal.Events(c.secondSince, 10);
        ASSERT_TRUE(second.has_value()) << second.error().Text();
        EXPECT_TRUE(second->empty());
        EXPECT_EQ(fake.calls, c.reads);
    }
}

TEST(QuietJournal, ReadsAJournalWrittenAfterAnEmptyRead) {
    test::TempDir dir;
    const auto folder = dir.Path() / "journal";
    std::filesystem::create_directories(folder);
    int reads = 0;
    QuietJournal journal({folder}, [&](const Time& since, long long max) {
        ++reads;
        return ReadJournalFiles(Context::Background(), PathToUTF8(folder), since, max);
    });
    for (int i = 0; i < 3; ++i) {
        auto none = journal.Events(at(kSince), 0);
        ASSERT_TRUE(none.has_value()) << none.error().Text();
        EXPECT_TRUE(none->empty());
    }
    // Three calls with the same checkpoint cost one read: the first finds the folder empty, and
    // the next two are answered without the reader.
    EXPECT_EQ(reads, 1);
    // The new file changes the watched folder, so the next call must read again, although its
    // checkpoint is the same, and find all five entries.
    writeJournal(dir, folder / "system.journal");
    auto got = journal.Events(at(kSince), 0);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(reads, 2);
    expectEntries(*got, 5);
}

}  // namespace
}  // namespace vorn::collector
