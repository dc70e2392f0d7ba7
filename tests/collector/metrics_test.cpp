/*
 * Exercises the CPU, memory and volume readings from the arithmetic outwards: formulas get
 * hand-made counters, parsers get literal text, and the proc and drive readers get fixture files,
 * fake drives or callbacks in place of system calls. Volume readings take a SondaDeVolumes, which
 * puts queries on worker threads under a deadline and remembers those still unanswered, so one
 * reading affects the next within a test. Tests that hang a query share a Preso between the test
 * thread and the worker: they read, release it, wait until nothing is pending, and then look
 * again. The last test calls the real platform functions and checks ranges and relations instead
 * of exact figures.
 */
#include "collector/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "collector/drives.hpp"
#include "collector/procfs.hpp"
#include "tests/collector/fake_drives.hpp"
#include "tests/support/paths.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using namespace std::chrono_literals;

// Ends in a slash so that tests can append a bare file name. The name "nao-existe" must stay
// absent from this folder, because the read-failure tests rely on it.
const std::string kFixtures = std::string(vorn::test::kFixtures) + "/collector/";

// ---- Processor

TEST(BusyPercent, Formula) {
    struct Case {
        const char* name;
        // Filled by position as user, system, idle. Busy time is user plus system, so {100, 50,
        // 1000} means 150 busy out of a total of 1150.
        CPUTimes before, after;
        double want;
    };
    // In the quarter case busy goes from 150 to 175 and the total from 1150 to 1250, so 25 of 100.
    // In the clamped case busy grows by 50 but the total by just 40, which would be 125 percent. A
    // total that shrinks while busy grows gives 100 and not a negative share.
    const Case cases[] = {
        {"idle machine: busy did not grow", {100, 50, 1000}, {100, 50, 1100}, 0},
        {"busy went backwards", {100, 50, 1000}, {90, 50, 1200}, 0},
        {"quarter busy", {100, 50, 1000}, {120, 55, 1075}, 25},
        {"all busy", {100, 50, 1000}, {160, 90, 1000}, 100},
        // Busy grew while idle fell by more: the total did not grow.
        {"busy grew, total did not", {100, 50, 1000}, {110, 50, 980}, 100},
        // Idle counter stepped back a little: the ratio exceeds 100 and is clamped.
        {"clamped to 100", {100, 50, 1000}, {150, 50, 990}, 100},
        {"unaligned share", {0, 0, 0}, {1, 0, 2}, 1.0 / 3.0 * 100},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so the one-third case does not depend
    // on whether the code multiplies or divides first.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(BusyPercent(c.before, c.after), c.want) << c.name;
}

// The result must come from the difference of the two readings: busy goes from 200 to 250 and idle
// from 800 to 850, so 50 of 100 is 50 percent. Using the second reading alone would give 250 of
// 1100, about 23 percent.
TEST(SampleCPUPercent, UsesTwoReadingsAroundTheWait) {
    int calls = 0;
    auto read = [&]() -> Result<CPUTimes> {
        ++calls;
        return calls == 1 ? CPUTimes{100, 100, 800} : CPUTimes{130, 120, 850};
    };
    auto p = SampleCPUPercent(Context::Background(), read, 1ms);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_DOUBLE_EQ(*p, 50);
    EXPECT_EQ(calls, 2);
}

TEST(SampleCPUPercent, CancellationDuringTheWaitFailsWithTheContextError) {
    auto scope = WithCancel(Context::Background());
    // Declared after scope, so its destructor joins the thread before the scope it refers to goes
    // away. The 20 ms give the sampler time to take its first reading and enter the 10 s wait; the
    // count of one reading below depends on that order.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        scope.Cancel();
    });
    int calls = 0;
    auto read = [&]() -> Result<CPUTimes> {
        ++calls;
        return CPUTimes{1, 1, 1};
    };
    auto p = SampleCPUPercent(scope.Ctx(), read, 10s);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), "collector: cpu percent: context canceled");
    // The prefix is added around the context's error without hiding it, so callers can still tell
    // cancellation from other failures with Is.
    EXPECT_TRUE(Is(p.error(), ErrCanceled));
    EXPECT_EQ(calls, 1);
}

TEST(SampleCPUPercent, ExpiredDeadlineFailsWithTheDeadlineError) {
    // With 1 ms the deadline may pass before or during the wait. Nothing below depends on how many
    // readings were taken, unlike in the cancellation test.
    auto scope = WithTimeout(Context::Background(), 1ms);
    auto p = SampleCPUPercent(
        scope.Ctx(), [] { return Result<CPUTimes>(CPUTimes{}); }, 10s);
    ASSERT_FALSE(p);
    EXPECT_TRUE(Is(p.error(), ErrDeadlineExceeded));
    EXPECT_EQ(p.error().Text(), "collector: cpu percent: context deadline exceeded");
}

TEST(ParseProcStat, AggregateLine) {
    struct Case {
        const char* name;
        const char* text;
        CPUTimes want;
    };
    // User takes in nice, system takes in irq, softirq and steal, and idle takes in iowait: the
    // full line gives 9072, 9713 and 118232. The guest columns are left out because the kernel
    // already counts them in user and nice. Columns that an old kernel lacks count as zero, so "1
    // 2 3 4" gives 3, 3, 4.
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"full line; iowait is idle, guest is not counted twice",
         "cpu  9062 10 9493 117777 455 3 210 7 100 20\ncpu0 1 2 3 4 5 6 7 8 9 10\n",
         {9062 + 10, 9493 + 3 + 210 + 7, 117777 + 455}},
        {"old kernel with four fields", "cpu 1 2 3 4\n", {3, 3, 4}},
        {"aggregate line after others", "intr 5\ncpu0 9 9 9 9\ncpu 10 0 20 30 0 0 0 0\n", {10, 20, 30}},
    };
    for (const auto& c : cases) {
        auto got = ParseProcStat(c.text);
        ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
        EXPECT_EQ(got->user, c.want.user) << c.name;
        EXPECT_EQ(got->system, c.want.system) << c.name;
        EXPECT_EQ(got->idle, c.want.idle) << c.name;
    }
}

TEST(ParseProcStat, NoAggregateLineIsNoSample) {
    // The second text has a per-core line but no aggregate one; "cpu0" must not be taken for
    // "cpu".
    for (const char* text : {"", "cpu0 1 2 3 4\nintr 1\n"}) {
        auto got = ParseProcStat(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "sem amostra retornada");
    }
    // Here the aggregate line exists but cannot be used: one field is not a number, or the fourth
    // column, idle, is absent. Four columns are the minimum.
    EXPECT_FALSE(ParseProcStat("cpu 1 2 x 4\n"));
    EXPECT_FALSE(ParseProcStat("cpu 1 2 3\n"));
}

// ParseProcStat returns its message bare, as the test above shows; the "collector: cpu percent: "
// prefix is put on by the layer that reads the file, for read and parse failures alike.
TEST(CPUPercentFromProc, ReadFailureAndEmptyFileCarryTheCpuPrefix) {
    auto missing = CPUPercentFromProc(Context::Background(), kFixtures + "nao-existe", 1ms);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().Text(), testing::StartsWith("collector: cpu percent: ler "));
    auto empty = CPUPercentFromProc(Context::Background(), kFixtures + "empty", 1ms);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "collector: cpu percent: sem amostra retornada");
}

// ---- Memory

TEST(MakeRAMStats, ShiftsAndKeepsTheSystemLoadFigure) {
    // 16 GiB installed, 6 GiB available; the load figure is passed through, not recomputed.
    const RAMStats r = MakeRAMStats(17179869184ULL, 6442450944ULL, 37);
    // Used is total minus available: 17179869184 - 6442450944 = 10737418240 bytes, which shifted
    // right by 20 is 10240 MB. A load worked out from these figures would be 62.5, so 37 can only
    // be the argument.
    EXPECT_EQ(r.totalMB, 16384u);
    EXPECT_EQ(r.usedMB, 10240u);
    EXPECT_EQ(r.percent, 37);
    // Truncation, not rounding: one byte short of 8 GiB.
    EXPECT_EQ(MakeRAMStats(8589934591ULL, 0, 0).totalMB, 8191u);
    EXPECT_EQ(MakeRAMStats(8589934592ULL, 0, 0).totalMB, 8192u);
}

TEST(ParseMeminfo, UsesMemAvailableAndTheRoundedUsedShare) {
    const char* text =
        "MemTotal:       16777216 kB\n"
        "MemFree:         1048576 kB\n"
        "MemAvailable:    6291456 kB\n"
        "Buffers:            3844 kB\n";
    // Used is 16777216 - 6291456 = 10485760 kB, or 10240 MB. Had MemFree been taken instead of
    // MemAvailable, it would be 15360 MB. The share is exactly 62.5, so the 63 below also fixes
    // that a half rounds up and not to the even neighbour.
    auto r = ParseMeminfo(text);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->totalMB, 16384u);
    EXPECT_EQ(r->usedMB, 10240u);
    EXPECT_EQ(r->percent, 63);  // 62.5 rounded

    auto low = ParseMeminfo("MemTotal: 1000 kB\nMemAvailable: 996 kB\n");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->percent, 0);  // 0.4 rounded
}

TEST(ParseMeminfo, MissingOrMalformedFiguresFail) {
    // The first text shows that MemFree does not stand in for a missing MemAvailable: the call
    // fails instead of reporting cache as used memory. The others lack MemTotal, hold a word where
    // a number belongs, or are empty.
    const char* cases[] = {
        "MemTotal: 1000 kB\nMemFree: 10 kB\n",
        "MemAvailable: 1000 kB\n",
        "MemTotal: muito kB\nMemAvailable: 1 kB\n",
        "",
    };
    for (const char* c : cases) EXPECT_FALSE(ParseMeminfo(c)) << c;
}

TEST(RAMFromProc, FailuresCarryTheRamPrefix) {
    auto r = RAMFromProc(kFixtures + "nao-existe");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), testing::StartsWith("collector: ram: ler "));
    r = RAMFromProc(kFixtures + "empty");
    ASSERT_FALSE(r);
    // An empty file lacks both figures; MemTotal is the one reported.
    EXPECT_EQ(r.error().Text(), "collector: ram: /proc/meminfo: MemTotal ausente");
}

// ---- Linux volumes

TEST(ParseMounts, DecodesOctalEscapesAndSkipsShortLines) {
    // The mount table separates fields with blanks, so blanks inside a path are written as octal
    // escapes. Lines have to be split before decoding, or "/mnt/a b" would fall into two fields.
    // Octal 134 is 64 + 24 + 4 = 92, the backslash. A line with too few fields is dropped without
    // failing the table.
    auto table = ParseMounts(
        "/dev/sda1 /mnt/a\\040b ext4 rw 0 0\n"
        "short line\n"
        "/dev/sdb1 /x\\134y vfat rw 0 0\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].mountPoint, "/mnt/a b");
    EXPECT_EQ(table[1].mountPoint, "/x\\y");
    EXPECT_EQ(table[1].fsType, "vfat");
}

TEST(DisksFromProc, FiltersTheFixtureMountTable) {
    // Asked from the prober's workers, all at once.
    std::mutex mu;
    std::vector<std::string> asked;
    // Captures locals by reference, which holds because these queries return at once and the
    // reading waits for their answers. The tests with a hanging query capture a shared_ptr by
    // value instead, since there a worker can outlast the call.
    auto usage = [&](const std::string& mp) -> Result<FreeSpace> {
        {
            std::lock_guard lock(mu);
            asked.push_back(mp);
        }
        // Two odd answers with different outcomes: an error removes the volume from the result,
        // while a size of zero keeps it with 0 percent and no division by zero.
        if (mp == "/media/ana/PENDRIVE") return Failf("statvfs {}: Permission denied", mp);
        if (mp == "/boot/efi") return FreeSpace{.totalBytes = 0, .freeBytes = 0};
        return FreeSpace{.totalBytes = 1000, .freeBytes = 250};
    };
    ProcSources src;
    src.mounts = kFixtures + "mounts";
    src.filesystems = kFixtures + "filesystems";
    SondaDeVolumes sonda(10s);
    auto disks = DisksFromProc(Context::Background(), src, usage, sonda);
    ASSERT_TRUE(disks) << disks.error().Text();

    // Pseudo file systems (proc, tmpfs, cgroup, overlay), network and FUSE-over-network mounts, a second
    // mount of a device (bind mount, btrfs subvolume) and a second mount on a mount point are not asked.
    EXPECT_THAT(asked, testing::UnorderedElementsAre("/", "/boot/efi", "/mnt/dados externos", "/home",
                                                     "/media/ana/PENDRIVE", "/media/ana/Windows",
                                                     "/snap/core22/1122"));
    // Questions reach the callback in no fixed order, but the results follow the mount table. That
    // is why this comparison is ordered and why indexes 0 and 1 below can be relied on to be "/"
    // and "/boot/efi".
    std::vector<std::string> volumes;
    for (const auto& d : *disks) volumes.push_back(d.volume);
    // A mount point whose usage cannot be read is left out.
    EXPECT_THAT(volumes, testing::ElementsAre("/", "/boot/efi", "/mnt/dados externos", "/home",
                                              "/media/ana/Windows", "/snap/core22/1122"));
    const DiskStats& root = (*disks)[0];
    EXPECT_EQ(root.totalBytes, 1000u);
    EXPECT_EQ(root.freeBytes, 250u);
    EXPECT_EQ(root.usedBytes, 750u);
    EXPECT_EQ(root.percent, 75);
    // A volume of size 0 reports 0 percent.
    EXPECT_EQ((*disks)[1].percent, 0);
}

TEST(DisksFromProc, UnreadableTablesFailTheCall) {
    auto usage = [](const std::string&) -> Result<FreeSpace> { return FreeSpace{}; };
    ProcSources src;
    src.mounts = kFixtures + "nao-existe";
    src.filesystems = kFixtures + "filesystems";
    SondaDeVolumes sonda(10s);
    auto disks = DisksFromProc(Context::Background(), src, usage, sonda);
    ASSERT_FALSE(disks);
    EXPECT_THAT(disks.error().Text(), testing::StartsWith("collector: disk partitions: ler "));
    // The mount table is readable again, so the missing list of file systems is now the sole cause
    // of the failure.
    src.mounts = kFixtures + "mounts";
    src.filesystems = kFixtures + "nao-existe";
    EXPECT_FALSE(DisksFromProc(Context::Background(), src, usage, sonda));
}

// A volume stuck in its query (a dead NFS server, a dying disk) until the test lets it go.
class Preso {
  public:
    // Blocks the calling worker until Soltar; counts the calls.
    void Esperar() {
        std::unique_lock lock(m_);
        ++chamadas_;
        cv_.notify_all();
        // The predicate sends a worker back to sleep on a wake-up that comes before Soltar, such
        // as the notification of another caller entering. It also covers a release that came
        // first: the call is counted and returns at once.
        cv_.wait(lock, [this] { return solto_; });
    }
    void Soltar() {
        std::lock_guard lock(m_);
        // Stays true for the life of the object, so a query asked again after the release gets its
        // answer without blocking.
        solto_ = true;
        cv_.notify_all();
    }
    int Chamadas() {
        std::lock_guard lock(m_);
        return chamadas_;
    }

  private:
    // Guards chamadas_ and solto_, which the test thread and the prober's workers both touch.
    std::mutex m_;
    std::condition_variable cv_;
    int chamadas_ = 0;
    bool solto_ = false;
};

// Waits (bounded) until the prober has no query in flight.
void esperarSemPendentes(const SondaDeVolumes& sonda) {
    // At most 2000 steps of 5 ms, about 10 s. Running out of time is not reported here, so a
    // caller has to check Pendentes itself or notice through its next reading.
    for (int i = 0; i < 2000 && sonda.Pendentes() != 0; ++i) std::this_thread::sleep_for(5ms);
}

TEST(DisksFromProc, AHungVolumeIsLeftOutAndNotAskedAgainWhileItHangs) {
    auto preso = std::make_shared<Preso>();
    // Holds its own reference to the Preso because a worker can still be blocked in it after the
    // reading has returned, or after a failed ASSERT has left the test.
    const VolumeUsage usage = [preso](const std::string& mp) -> Result<FreeSpace> {
        if (mp == "/home") preso->Esperar();
        return FreeSpace{.totalBytes = 1000, .freeBytes = 250};
    };
    ProcSources src;
    src.mounts = kFixtures + "mounts";
    src.filesystems = kFixtures + "filesystems";
    SondaDeVolumes sonda(50ms);
    // Dereferences the result unchecked, so call it only after asserting that the reading
    // succeeded.
    const auto volumes = [](const Result<std::vector<DiskStats>>& d) {
        std::vector<std::string> v;
        for (const auto& x : *d) v.push_back(x.volume);
        return v;
    };

    // Every reading returns while /home hangs, without it, and /home holds one worker however many
    // readings come after it.
    for (int leitura = 0; leitura < 3; ++leitura) {
        auto disks = DisksFromProc(Context::Background(), src, usage, sonda);
        ASSERT_TRUE(disks) << disks.error().Text();
        // PENDRIVE is listed here, unlike in the filter test, because this callback answers for
        // it. Of the seven volumes asked, /home alone is missing.
        EXPECT_THAT(volumes(disks),
                    testing::ElementsAre("/", "/boot/efi", "/mnt/dados externos", "/media/ana/PENDRIVE",
                                         "/media/ana/Windows", "/snap/core22/1122"));
    }
    EXPECT_EQ(preso->Chamadas(), 1);
    EXPECT_EQ(sonda.Pendentes(), 1u);

    // Once it answers, it is asked again and counted.
    preso->Soltar();
    esperarSemPendentes(sonda);
    // A reading made while the old query is still pending would leave /home out again and fail the
    // next checks for the wrong reason.
    ASSERT_EQ(sonda.Pendentes(), 0u);
    auto disks = DisksFromProc(Context::Background(), src, usage, sonda);
    ASSERT_TRUE(disks) << disks.error().Text();
    EXPECT_EQ(volumes(disks).size(), 7u);
    // One call from the first of the three readings and one from this one; the two in between
    // found /home pending and did not ask.
    EXPECT_EQ(preso->Chamadas(), 2);
}

TEST(MakeDiskStats, PercentIsUnroundedAndZeroSizeGivesZero) {
    // The arguments are volume, total and free. The percent is compared exactly, so the code has
    // to divide first and then multiply by 100; another order could differ in the last bit.
    const DiskStats d = MakeDiskStats("C:", 3, 2);
    EXPECT_EQ(d.usedBytes, 1u);
    EXPECT_EQ(d.percent, 1.0 / 3.0 * 100);
    EXPECT_EQ(MakeDiskStats("E:", 0, 0).percent, 0);
}

// ---- Windows drive rules

TEST(ListDrives, Rules) {
    struct Case {
        const char* name;
        std::map<char, FakeDrive> drives;
        std::vector<std::string> want;  // volumes, when the call succeeds
        const char* err;                // the whole error, when it fails
    };
    // When volume information fails, optical and removable drives count as empty and are passed
    // over, while fixed and mapped drives fail the call. RAM disks and drives without a root are
    // left out even when they would answer. In the last case Q fails but Z is still looked at, and
    // both errors are joined with "; " in letter order.
    const Case cases[] = {
        {"fixed C: and an empty DVD drive",
         {{'C', {}}, {'D', {.type = DriveType::CDROM, .volumeInfo = false}}},
         {"C:"},
         nullptr},
        {"empty card reader, RAM disk and no-root drive are passed over",
         {{'C', {}},
          {'E', {.type = DriveType::Removable, .volumeInfo = false}},
          {'R', {.type = DriveType::RAMDisk}},
          {'X', {.type = DriveType::NoRootDir}}},
         {"C:"},
         nullptr},
        {"removable with a medium and a mapped share count",
         {{'C', {}}, {'E', {.type = DriveType::Removable}}, {'Z', {.type = DriveType::Remote}}},
         {"C:", "E:", "Z:"},
         nullptr},
        {"free space unreadable leaves only that drive out",
         {{'C', {}}, {'D', {.space = false}}},
         {"C:"},
         nullptr},
        {"mapped drive that cannot answer fails the whole call",
         {{'C', {}}, {'Z', {.type = DriveType::Remote, .volumeInfo = false}}},
         {},
         "collector: disk partitions: Z: GetVolumeInformationW: O dispositivo não está pronto."},
        {"fixed drive without volume information fails the whole call",
         {{'C', {.volumeInfo = false}}},
         {},
         "collector: disk partitions: C: GetVolumeInformationW: O dispositivo não está pronto."},
        {"unknown type fails the whole call, after every drive was looked at",
         {{'C', {}},
          {'Q', {.type = DriveType::Unknown}},
          {'Z', {.type = DriveType::Remote, .volumeInfo = false}}},
         {},
         "collector: disk partitions: Q: tipo de unidade desconhecido; Z: GetVolumeInformationW: O "
         "dispositivo "
         "não está pronto."},
    };
    for (const auto& c : cases) {
        FakeDrives src(c.drives);
        auto got = ListDrives(src);
        if (c.err != nullptr) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().Text(), c.err) << c.name;
            // On failure there is no list to dereference, so the success checks below must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
        std::vector<std::string> vols;
        for (const auto& d : *got) vols.push_back(d.volume);
        EXPECT_EQ(vols, c.want) << c.name;
    }
}

TEST(ListDrives, FiguresAndUnreadableList) {
    FakeDrives src({{'C', {.total = 1000, .free = 625}}});
    auto got = ListDrives(src);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].totalBytes, 1000u);
    EXPECT_EQ((*got)[0].usedBytes, 375u);
    EXPECT_EQ((*got)[0].freeBytes, 625u);
    EXPECT_EQ((*got)[0].percent, 37.5);

    // The second argument makes the list of letters itself unreadable. No drive is known at that
    // point, so the error names none.
    FakeDrives broken({}, true);
    auto err = ListDrives(broken);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Text(), "collector: disk partitions: GetLogicalDriveStringsW: acesso negado");
}

// ---- The prober

TEST(SondaDeVolumes, GivesEachVolumesOwnAnswerInOrder) {
    SondaDeVolumes sonda(10s);
    const std::function<Result<int>(const std::string&)> consulta = [](const std::string& v) -> Result<int> {
        if (v == "ruim") return Failf("statvfs {}: Input/output error", v);
        // An exception that left a worker thread would end the process; the prober has to catch it
        // and turn its text into that volume's error.
        if (v == "lança") throw std::runtime_error("sem memória");
        return static_cast<int>(v.size());
    };
    auto got = sonda.Consultar<int>(Context::Background(), {"a", "ruim", "ccc", "lança"}, consulta);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 4u);
    // The query returns the length of the name, so each answer can be matched to its volume. The
    // fallback -1 cannot be a length and shows up as a mismatch.
    EXPECT_EQ((*got)[0].value_or(-1), 1);
    ASSERT_FALSE((*got)[1]);
    EXPECT_EQ((*got)[1].error().Text(), "statvfs ruim: Input/output error");
    EXPECT_EQ((*got)[2].value_or(-1), 3);
    ASSERT_FALSE((*got)[3]);
    EXPECT_EQ((*got)[3].error().Text(), "sem memória");
    // A query that threw counts as answered too, and the entries are cleared by the time the call
    // returns.
    EXPECT_EQ(sonda.Pendentes(), 0u);
}

TEST(SondaDeVolumes, AHungQueryCostsTheDeadlineOnceThenNothing) {
    auto preso = std::make_shared<Preso>();
    const std::function<Result<int>(const std::string&)> consulta =
        [preso](const std::string& v) -> Result<int> {
        if (v == "nfs") preso->Esperar();
        return 7;
    };
    SondaDeVolumes sonda(50ms);
    // A late volume fails just its own slot: the outer result succeeds, "/" has its answer and
    // "nfs" carries the deadline error.
    auto primeira = sonda.Consultar<int>(Context::Background(), {"/", "nfs"}, consulta);
    ASSERT_TRUE(primeira);
    EXPECT_EQ((*primeira)[0].value_or(-1), 7);
    ASSERT_FALSE((*primeira)[1]);
    EXPECT_EQ((*primeira)[1].error().Text(), "sem resposta em 50ms");

    // The names are swapped to show that answers follow the order of this call. "nfs" now fails
    // with a different text, because it is refused as still pending and not waited for.
    auto segunda = sonda.Consultar<int>(Context::Background(), {"nfs", "/"}, consulta);
    ASSERT_TRUE(segunda);
    ASSERT_FALSE((*segunda)[0]);
    EXPECT_EQ((*segunda)[0].error().Text(), "consulta anterior ainda sem resposta");
    EXPECT_EQ((*segunda)[1].value_or(-1), 7);
    EXPECT_EQ(preso->Chamadas(), 1);

    preso->Soltar();
    esperarSemPendentes(sonda);
    auto depois = sonda.Consultar<int>(Context::Background(), {"nfs"}, consulta);
    ASSERT_TRUE(depois);
    EXPECT_EQ((*depois)[0].value_or(-1), 7);
}

TEST(SondaDeVolumes, CallerStopsWaitingWhenTheContextEnds) {
    auto preso = std::make_shared<Preso>();
    const std::function<Result<int>(const std::string&)> consulta =
        [preso](const std::string&) -> Result<int> {
        preso->Esperar();
        return 1;
    };
    // The prober's own limit is 10 s, so the 50 ms of the context end the wait. Then the whole
    // call fails, not one slot, and Consultar passes the context's error on without a prefix.
    SondaDeVolumes sonda(10s);
    auto scope = WithTimeout(Context::Background(), 50ms);
    auto got = sonda.Consultar<int>(scope.Ctx(), {"C:"}, consulta);
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded));
    EXPECT_EQ(got.error().Text(), "context deadline exceeded");
    // The caller has gone, but its worker is still blocked and stays pending until it is released.
    preso->Soltar();
    esperarSemPendentes(sonda);
    EXPECT_EQ(sonda.Pendentes(), 0u);
}

TEST(SondaDeVolumes, EndedContextStartsNothing) {
    auto scope = WithCancel(Context::Background());
    scope.Cancel();
    // Shared and atomic, so that a worker started against expectation could still write to it
    // while the test reads it or after the test has ended.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    SondaDeVolumes sonda(10s);
    auto got = sonda.Consultar<int>(scope.Ctx(), {"C:"}, [ran](const std::string&) -> Result<int> {
        ran->store(true);
        return 1;
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled));
    EXPECT_FALSE(ran->load());
}

// A network drive that hangs fails the reading as one that cannot answer would, and is not asked again
// while it hangs.
TEST(ListDrivesWithDeadline, AHungDriveFailsTheReadingInsteadOfHoldingIt) {
    auto preso = std::make_shared<Preso>();
    class Fonte final : public DriveSource {
      public:
        explicit Fonte(std::shared_ptr<Preso> p) : preso_(std::move(p)) {}
        Result<std::string> Letters() override { return std::string("CDZ"); }
        DriveType Type(char l) override {
            return l == 'Z' ? DriveType::Remote : l == 'D' ? DriveType::CDROM : DriveType::Fixed;
        }
        Result<void> VolumeInformation(char l) override {
            // After the release this falls through to success, so Z counts as an ordinary mapped
            // drive in the last reading.
            if (l == 'Z') preso_->Esperar();
            if (l == 'D') return Failf("GetVolumeInformationW: O dispositivo não está pronto.");
            return {};
        }
        Result<FreeSpace> Space(char) override { return FreeSpace{.totalBytes = 1000, .freeBytes = 400}; }

      private:
        std::shared_ptr<Preso> preso_;
    };
    SondaDeVolumes sonda(50ms);
    // Shared ownership, because the worker stuck in VolumeInformation goes on using the source
    // after the reading has returned.
    const auto fonte = std::make_shared<Fonte>(preso);
    for (int leitura = 0; leitura < 2; ++leitura) {
        auto got = ListDrivesWithDeadline(Context::Background(), fonte, sonda);
        ASSERT_FALSE(got);
        // The first reading waits out the limit; the second finds Z pending and reports that
        // instead. The optical drive D fails as well but appears in neither text, as it counts as
        // empty.
        EXPECT_EQ(got.error().Text(),
                  leitura == 0 ? "collector: disk partitions: Z: sem resposta em 50ms"
                               : "collector: disk partitions: Z: consulta anterior ainda sem resposta");
    }
    EXPECT_EQ(preso->Chamadas(), 1);

    preso->Soltar();
    esperarSemPendentes(sonda);
    auto got = ListDrivesWithDeadline(Context::Background(), fonte, sonda);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].volume, "C:");
    EXPECT_EQ((*got)[1].volume, "Z:");
    EXPECT_EQ((*got)[1].usedBytes, 600u);
}

TEST(ListDrivesWithDeadline, KeepsTheRulesOfListDrives) {
    auto fonte = std::make_shared<FakeDrives>(std::map<char, FakeDrive>{
        {'A', {.type = DriveType::Removable, .volumeInfo = false}},
        {'C', {}},
        {'E', {.type = DriveType::RAMDisk}},
        {'F', {.space = false}},
    });
    // One prober serves the three calls below. Their queries all answer, so none leaves a pending
    // entry that would refuse the same letter in the next call.
    SondaDeVolumes sonda(10s);
    auto got = ListDrivesWithDeadline(Context::Background(), fonte, sonda);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].volume, "C:");
    auto quebrada = ListDrivesWithDeadline(
        Context::Background(), std::make_shared<FakeDrives>(std::map<char, FakeDrive>{}, true), sonda);
    ASSERT_FALSE(quebrada);
    EXPECT_EQ(quebrada.error().Text(), "collector: disk partitions: GetLogicalDriveStringsW: acesso negado");
    auto aviso =
        ListDrivesWithDeadline(Context::Background(),
                               std::make_shared<FakeDrives>(std::map<char, FakeDrive>{
                                   {'C', {}}, {'Z', {.type = DriveType::Remote, .volumeInfo = false}}}),
                               sonda);
    ASSERT_FALSE(aviso);
    EXPECT_EQ(aviso.error().Text(),
              "collector: disk partitions: Z: GetVolumeInformationW: O dispositivo não está pronto.");
}

// ---- This machine, through the platform's own calls

TEST(Readings, ThisMachine) {
    auto cpu = CPUPercent(Context::Background());
    ASSERT_TRUE(cpu) << cpu.error().Text();
    EXPECT_GE(*cpu, 0);
    EXPECT_LE(*cpu, 100);

    auto ram = RAM(Context::Background());
    ASSERT_TRUE(ram) << ram.error().Text();
    EXPECT_GT(ram->totalMB, 0u);
    EXPECT_LE(ram->usedMB, ram->totalMB);
    EXPECT_GE(ram->percent, 0);
    EXPECT_LE(ram->percent, 100);
    // The memory share is a whole number, unlike the disk percentages, which keep their fraction.
    EXPECT_EQ(ram->percent, std::round(ram->percent));

    auto disks = Disks(Context::Background());
    ASSERT_TRUE(disks) << disks.error().Text();
    // Needs a machine with at least one volume that passes the filters; one with nothing but
    // pseudo file systems fails here.
    ASSERT_FALSE(disks->empty());
    for (const auto& d : *disks) {
        EXPECT_FALSE(d.volume.empty());
        // Holds exactly, since these are integers and used is what remains of the total after
        // free.
        EXPECT_EQ(d.usedBytes + d.freeBytes, d.totalBytes) << d.volume;
    }
}

}  // namespace
}  // namespace vorn::collector
