// The files the agent keeps while it runs (the offline queue, last-snapshot.json, state.json and the log)
// under two faults: the process killed at random moments in the middle of its writes, and a disk that fills
// up while it runs. Whatever happens, every file that is there must read back whole, and nothing that was
// reported stored may be lost beyond the queue's bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "collector/snapshot_record.hpp"
#include "logging/logging.hpp"
#include "snapshot/snapshot.hpp"
#include "svc/state.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/queue.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kBound = 20;
constexpr std::int64_t kEpoch = 1'700'000'000'000'000'000;

// The snapshot numbered `seq`: its number travels in a field the record keeps as it is.
collector::Snapshot numbered(std::int64_t seq) {
    collector::Snapshot s;
    s.collectedAt = Time::FromUnixNano(kEpoch + seq);
    s.cpuPercent = 12.5;
    s.ram = {.totalMB = 8000, .usedMB = 4000, .percent = 50};
    s.disks = std::vector<collector::DiskStats>{{"/", 100, 40, 60, 40}};
    s.vornDeskID = std::to_string(seq);
    return s;
}

std::int64_t numberOf(const collector::Snapshot& s) {
    std::int64_t n = -1;
    std::from_chars(s.vornDeskID.data(), s.vornDeskID.data() + s.vornDeskID.size(), n);
    return n;
}

// The agent's writes, as the monitoring loop makes them after each collection, numbered from `seq` on.
// Each snapshot the queue took is reported on `ack` (its number, 8 bytes) once Enqueue has returned.
[[noreturn]] void writeForever(const fs::path& dir, std::int64_t seq, int ack) {
    test::FakeClock clock;  // each snapshot is queued at the time it was collected
    auto queue = transport::NewQueueAt(dir / "queue", kBound, clock);
    auto log = logging::NewFile(dir / "logs" / "agent.log", false);
    if (!queue || !log) ::_exit(3);
    for (;; ++seq) {
        const collector::Snapshot s = numbered(seq);
        clock.SetWall(s.collectedAt);
        if (queue->Enqueue(s)) {
            if (::write(ack, &seq, sizeof seq) != sizeof seq) ::_exit(4);
        }
        snapshot::Stored st;
        st.collectedAt = s.collectedAt;
        st.cpuPercent = s.cpuPercent;
        st.ram = s.ram;
        st.disks = s.disks;
        st.lastSentAt = s.collectedAt;
        st.estado = "sem_contato";
        snapshot::WriteTo(dir / "last-snapshot.json", st);
        svc::saveState(dir / "state.json", s.collectedAt);
        (*log)->Logf("snapshot {} na fila", seq);
    }
}

// The numbers of the queued snapshots; every item must be named as the queue names them and read back.
std::set<std::int64_t> queued(const fs::path& dir) {
    std::set<std::int64_t> seqs;
    if (!fs::exists(dir / "queue")) return seqs;  // killed before the queue made its folder
    for (const auto& e : fs::directory_iterator(dir / "queue")) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.size(), 25u) << name;
        EXPECT_TRUE(name.ends_with(".json")) << name;
        auto text = ReadFile(e.path());
        if (!text) {
            ADD_FAILURE() << name << ": " << text.error().Text();
            continue;
        }
        auto s = collector::DecodeSnapshot(*text);
        if (!s) {
            ADD_FAILURE() << name << " does not decode: " << s.error().Text() << "\n" << *text;
            continue;
        }
        EXPECT_EQ(name, fmt::format("{:020d}.json", s->collectedAt.UnixNano()));
        seqs.insert(numberOf(*s));
    }
    return seqs;
}

void expectWholeFiles(const fs::path& dir) {
    if (fs::exists(dir / "last-snapshot.json")) {
        EXPECT_TRUE(snapshot::ReadFrom(dir / "last-snapshot.json").has_value())
            << *ReadFile(dir / "last-snapshot.json");
    }
    if (fs::exists(dir / "state.json")) {
        auto text = ReadFile(dir / "state.json");
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(svc::decodeState(*text).IsZero()) << *text;
    }
    if (fs::exists(dir / "logs" / "agent.log")) {
        auto text = ReadFile(dir / "logs" / "agent.log");
        ASSERT_TRUE(text.has_value());
        if (!text->empty()) {
            EXPECT_TRUE(text->ends_with(" na fila\n"))
                << text->substr(text->size() - std::min<std::size_t>(200, text->size()));
        }
    }
    // Besides the files themselves only the temporary files of interrupted replacements may be there.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "queue" || name == "logs" || name == "last-snapshot.json" || name == "state.json") {
            continue;
        }
        EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
    }
}

TEST(Faults, KilledInTheMiddleOfItsWritesTheAgentLeavesWholeFilesAndLosesNothingBeyondTheBound) {
    test::TempDir tmp;
    const fs::path dir = tmp.Path() / "VornAgent";
    fs::create_directories(dir);
    std::mt19937 rng(std::random_device{}());
    std::int64_t next = 0, lastAcked = -1;
    std::set<std::int64_t> acked;
    for (int round = 0; round < 100; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            writeForever(dir, next, fds[1]);
        }
        ::close(fds[1]);
        // Killed anywhere up to a few dozen writes after the first snapshot was stored (on a loaded machine
        // the first one alone can take longer than that).
        std::int64_t seq = 0;
        if (::read(fds[0], &seq, sizeof seq) == sizeof seq) {
            acked.insert(seq);
            lastAcked = std::max(lastAcked, seq);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(fds[0], &seq, sizeof seq) == sizeof seq) {
            acked.insert(seq);
            lastAcked = std::max(lastAcked, seq);
        }
        ::close(fds[0]);

        SCOPED_TRACE(::testing::Message() << "round " << round << ", last stored " << lastAcked);
        expectWholeFiles(dir);
        const auto items = queued(dir);
        // A writer killed between storing an item and trimming leaves one over the bound, which the next
        // Enqueue trims.
        EXPECT_LE(static_cast<std::int64_t>(items.size()), kBound + 1);
        // The newest snapshots reported stored are all there (one more, taken as the writer died, may have
        // pushed the oldest of them out).
        for (const std::int64_t a : acked) {
            if (a > lastAcked - (kBound - 1)) {
                EXPECT_TRUE(items.contains(a)) << "lost snapshot " << a;
            }
        }
        if (HasFatalFailure() || HasFailure()) return;
        next = std::max(lastAcked, items.empty() ? -1 : *items.rbegin()) + 1;
    }
    EXPECT_GT(lastAcked, kBound) << "the writer was always killed before it stored anything";
}

// The disk stands in as full through the file-size limit: every write that would make a file longer than
// a few bytes fails (EFBIG), as on a volume without room.
class DiscoCheio {
  public:
    DiscoCheio() {
        ::getrlimit(RLIMIT_FSIZE, &antes_);
        antigo_ = std::signal(SIGXFSZ, SIG_IGN);  // otherwise the write kills the process
        rlimit cheio = antes_;
        cheio.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &cheio);
    }
    ~DiscoCheio() {
        ::setrlimit(RLIMIT_FSIZE, &antes_);
        std::signal(SIGXFSZ, antigo_);
    }
    DiscoCheio(const DiscoCheio&) = delete;
    DiscoCheio& operator=(const DiscoCheio&) = delete;

  private:
    rlimit antes_{};
    void (*antigo_)(int) = nullptr;
};

TEST(Faults, DiskFullWhileRunningFailsTheWritesKeepsThePreviousFilesAndRecovers) {
    test::TempDir tmp;
    const fs::path dir = tmp.Path() / "VornAgent";
    test::FakeClock clock(Time::FromUnixNano(kEpoch));
    auto queue = transport::NewQueueAt(dir / "queue", kBound, clock);
    ASSERT_TRUE(queue.has_value());
    ASSERT_TRUE(queue->Enqueue(numbered(0)).has_value());
    snapshot::Stored st;
    st.collectedAt = Time::FromUnixNano(kEpoch);
    st.estado = "conectado";
    snapshot::WriteTo(dir / "last-snapshot.json", st);
    svc::saveState(dir / "state.json", Time::FromUnixNano(kEpoch));
    const std::string lastBefore = *ReadFile(dir / "last-snapshot.json");
    const std::string stateBefore = *ReadFile(dir / "state.json");

    {
        const DiscoCheio cheio;
        for (std::int64_t now = 1; now <= 3; ++now) {
            // Reported as a failure, never as stored.
            clock.SetWall(Time::FromUnixNano(kEpoch + now));
            EXPECT_FALSE(queue->Enqueue(numbered(now)).has_value());
            st.collectedAt = Time::FromUnixNano(kEpoch + now);
            snapshot::WriteTo(dir / "last-snapshot.json", st);
            svc::saveState(dir / "state.json", st.collectedAt);
        }
    }
    // The earlier files are untouched and no piece of a failed write is left anywhere.
    EXPECT_EQ(queued(dir), (std::set<std::int64_t>{0}));
    EXPECT_EQ(*ReadFile(dir / "last-snapshot.json"), lastBefore);
    EXPECT_EQ(*ReadFile(dir / "state.json"), stateBefore);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }

    // Room again: the next writes succeed.
    clock.SetWall(Time::FromUnixNano(kEpoch + 4));
    ASSERT_TRUE(queue->Enqueue(numbered(4)).has_value());
    EXPECT_EQ(queued(dir), (std::set<std::int64_t>{0, 4}));
    st.collectedAt = Time::FromUnixNano(kEpoch + 4);
    snapshot::WriteTo(dir / "last-snapshot.json", st);
    auto back = snapshot::ReadFrom(dir / "last-snapshot.json");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->collectedAt.Equal(st.collectedAt));
}

}  // namespace
}  // namespace vorn
