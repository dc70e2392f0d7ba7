#include "transport/queue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::transport {
namespace {

class QueueTest : public ::testing::Test {
  protected:
    fs::path dir() const { return scratch_.Path() / "queue"; }

    // A queue whose clock advances one microsecond per reading, from a fixed start.
    Queue make(std::int64_t maxItems) {
        clock_.StepOnRead(std::chrono::microseconds(1));
        auto q = NewQueueAt(dir(), maxItems, clock_);
        EXPECT_TRUE(q.has_value());
        return std::move(*q);
    }

    static collector::Snapshot snap(double cpu) {
        collector::Snapshot s;
        s.collectedAt = Time::FromUnix(1735700000, 5);
        s.cpuPercent = cpu;
        s.ram = {16384, 10240, 62};
        return s;
    }

    // Plain writes: hundreds of files are placed, and syncing each one would only slow the test down.
    void place(const std::string& name, const std::string& content = "{}") {
        std::ofstream(dir() / name, std::ios::binary) << content;
        ASSERT_TRUE(fs::exists(dir() / name));
    }

    vorn::test::TempDir scratch_;
    vorn::test::FakeClock clock_{Time::FromUnixNano(1'735'700'000'000'000'000)};
};

TEST_F(QueueTest, ItemsComeBackOldestFirstWithTheirContent) {
    Queue q = make(500);
    for (double cpu : {1.0, 2.5, 3.0}) ASSERT_TRUE(q.Enqueue(snap(cpu)).has_value());
    auto names = q.Pending().value();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "01735700000000001000.json");
    collector::Snapshot got;
    ASSERT_TRUE(q.Load(names[1], got).has_value());
    EXPECT_EQ(got.cpuPercent, 2.5);
    EXPECT_EQ(got.ram.totalMB, 16384u);
    EXPECT_TRUE(got.collectedAt.Equal(snap(0).collectedAt));
    // The file holds the compact encoding, exactly what an ingest carries.
    EXPECT_EQ(ReadFile(dir() / names[1]).value(),
              collector::EncodeSnapshot(snap(2.5), JsonLayout::Compact).value());
}

TEST_F(QueueTest, BoundKeepsTheNewestAndDropsTheOldest) {
    struct Case {
        const char* name;
        int placed;  // files put in the folder by hand first
    };
    for (const auto& c : {Case{"at the bound", 500}, Case{"over the bound by hand", 510}}) {
        std::error_code ec;
        fs::remove_all(dir(), ec);
        Queue q = make(500);
        for (int i = 0; i < c.placed; ++i) place(fmt::format("{:020d}.json", 1000 + i));
        ASSERT_TRUE(q.Enqueue(snap(1)).has_value());
        auto names = q.Pending().value();
        ASSERT_EQ(names.size(), 500u) << c.name;
        // The smallest surviving hand-placed name shows exactly how many were dropped.
        EXPECT_EQ(names.front(), fmt::format("{:020d}.json", 1000 + c.placed - 499)) << c.name;
        EXPECT_EQ(names.back().substr(0, 4), "0173") << c.name;
    }
}

// The CPU figures of the queued items in Pending's order: the order the resend job sends them in.
std::vector<double> cpusInOrder(const Queue& q) {
    std::vector<double> out;
    const auto names = q.Pending().value();
    for (const auto& name : names) {
        collector::Snapshot s;
        EXPECT_TRUE(q.Load(name, s).has_value()) << name;
        out.push_back(s.cpuPercent);
    }
    return out;
}

// A wall clock set back an hour must neither reorder the queue nor make the trim drop the newest snapshot:
// names keep growing past the largest one queued, also after the queue is opened again.
TEST_F(QueueTest, WallClockSetBackKeepsTheNewestAndTheOrder) {
    Queue q = make(3);
    ASSERT_TRUE(q.Enqueue(snap(1)).has_value());
    ASSERT_TRUE(q.Enqueue(snap(2)).has_value());
    clock_.ShiftWall(-std::chrono::hours(1));
    ASSERT_TRUE(q.Enqueue(snap(3)).has_value());
    EXPECT_EQ(cpusInOrder(q), (std::vector<double>{1, 2, 3})) << "not full yet";
    ASSERT_TRUE(q.Enqueue(snap(4)).has_value());
    EXPECT_EQ(cpusInOrder(q), (std::vector<double>{2, 3, 4})) << "full: the oldest goes";

    // Opened again (the agent restarted) with the clock still an hour behind the names in the folder.
    Queue again = make(3);
    ASSERT_TRUE(again.Enqueue(snap(5)).has_value());
    EXPECT_EQ(cpusInOrder(again), (std::vector<double>{3, 4, 5}));
    // Back on time: the names follow the clock again, still in the fixed format.
    clock_.ShiftWall(std::chrono::hours(2));
    ASSERT_TRUE(again.Enqueue(snap(6)).has_value());
    const auto names = again.Pending().value();
    EXPECT_EQ(cpusInOrder(again), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(names.back(), fmt::format("{:020d}.json", clock_.Now().UnixNano() - 1000));
    for (const auto& n : names) {
        EXPECT_EQ(n.size(), 25u) << n;
        EXPECT_EQ(n.find_first_not_of("0123456789"), 20u) << n;
    }
}

// What a crash in the middle of Enqueue leaves beside the queue folder: the temporary file of an item. One
// that holds a whole snapshot is that snapshot, recovered when the queue opens; a cut one, or one whose
// name is taken, is removed. Files that are not the queue's are left alone.
TEST_F(QueueTest, OpeningRecoversWholeLeftoverItemsAndRemovesTheRest) {
    const std::string whole = collector::EncodeSnapshot(snap(7), JsonLayout::Compact).value();
    const std::string other = collector::EncodeSnapshot(snap(8), JsonLayout::Compact).value();
    const fs::path data = scratch_.Path();
    fs::create_directories(dir());
    place("00000000000000000200.json", other);
    struct Leftover {
        const char* file;
        std::string content;
    };
    const std::vector<Leftover> leftovers = {
        {".00000000000000000100.json.0123456789abcdef.tmp", whole},                // recovered
        {".00000000000000000150.json.00000000ffffffff.tmp", whole.substr(0, 40)},  // cut: removed
        {".00000000000000000200.json.1111111111111111.tmp", whole},                // name taken: removed
    };
    for (const auto& l : leftovers) std::ofstream(data / l.file, std::ios::binary) << l.content;
    // Not the queue's: another file's temporary, a name of another form, a file of the user's.
    const std::vector<std::string> foreign = {".state.json.0123456789abcdef.tmp",
                                              ".00000000000000000300.json.tmp", "notas.tmp"};
    for (const auto& f : foreign) std::ofstream(data / f) << whole;

    Queue q = make(500);
    EXPECT_EQ(q.Pending().value(),
              (std::vector<std::string>{"00000000000000000100.json", "00000000000000000200.json"}));
    EXPECT_EQ(cpusInOrder(q), (std::vector<double>{7, 8}));
    for (const auto& l : leftovers) EXPECT_FALSE(fs::exists(data / l.file)) << l.file;
    for (const auto& f : foreign) EXPECT_TRUE(fs::exists(data / f)) << f;
}

// A recovered item counts against the bound like any other: with the queue full, the oldest goes.
TEST_F(QueueTest, RecoveredItemsKeepTheBound) {
    const std::string whole = collector::EncodeSnapshot(snap(7), JsonLayout::Compact).value();
    fs::create_directories(dir());
    place("00000000000000000200.json", whole);
    place("00000000000000000300.json", whole);
    std::ofstream(scratch_.Path() / ".00000000000000000250.json.0123456789abcdef.tmp") << whole;
    Queue q = make(2);
    EXPECT_EQ(q.Pending().value(),
              (std::vector<std::string>{"00000000000000000250.json", "00000000000000000300.json"}));
}

TEST_F(QueueTest, JunkInTheFolderIsListedAndHandledWithoutLoss) {
    Queue q = make(2);
    place("desktop.ini", "[.ShellClassInfo]");
    fs::create_directories(dir() / "sub");
    ASSERT_TRUE(q.Enqueue(snap(1)).has_value());
    ASSERT_TRUE(q.Enqueue(snap(2)).has_value());
    auto names = q.Pending().value();
    // desktop.ini sorts after every snapshot name, so trimming never reaches it; the folder is ignored.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.back(), "desktop.ini");
    collector::Snapshot got = snap(9);
    auto r = q.Load("desktop.ini", got);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("transport: fila: parsear desktop.ini: ", 0), 0u) << r.error().Text();
    EXPECT_EQ(got.cpuPercent, 0);
}

TEST_F(QueueTest, TruncatedItemFailsAndLeavesTheTargetEmpty) {
    Queue q = make(500);
    const std::string full = collector::EncodeSnapshot(snap(7), JsonLayout::Compact).value();
    place("00000000000000000001.json", full.substr(0, full.size() / 2));
    collector::Snapshot got = snap(9);
    EXPECT_FALSE(q.Load("00000000000000000001.json", got).has_value());
    EXPECT_EQ(got.cpuPercent, 0);
    EXPECT_TRUE(got.collectedAt.IsZero());
}

TEST_F(QueueTest, RemovingAMissingItemIsNotExist) {
    Queue q = make(500);
    ASSERT_TRUE(q.Enqueue(snap(1)).has_value());
    const std::string name = q.Pending().value().front();
    ASSERT_TRUE(q.Remove(name).has_value());
    auto again = q.Remove(name);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(Is(again.error(), ErrNotExist)) << again.error().Text();
    EXPECT_TRUE(q.Pending().value().empty());
}

TEST_F(QueueTest, NoTemporaryFileIsLeftInTheQueueFolder) {
    Queue q = make(500);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(q.Enqueue(snap(i)).has_value());
    const auto names = q.Pending().value();
    ASSERT_EQ(names.size(), 20u);
    for (const auto& n : names) EXPECT_EQ(n.size(), 25u) << n;
}

}  // namespace
}  // namespace vorn::transport
