#include "collector/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <thread>

namespace vorn::collector {
namespace {

using namespace std::chrono_literals;

const std::string kFixtures = std::string(VORN_FIXTURES) + "/collector/";

// ---- Processor

TEST(BusyPercent, Formula) {
    struct Case {
        const char* name;
        CPUTimes before, after;
        double want;
    };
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
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(BusyPercent(c.before, c.after), c.want) << c.name;
}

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
    EXPECT_TRUE(Is(p.error(), ErrCanceled));
    EXPECT_EQ(calls, 1);
}

TEST(SampleCPUPercent, ExpiredDeadlineFailsWithTheDeadlineError) {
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
    for (const char* text : {"", "cpu0 1 2 3 4\nintr 1\n"}) {
        auto got = ParseProcStat(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "sem amostra retornada");
    }
    EXPECT_FALSE(ParseProcStat("cpu 1 2 x 4\n"));
    EXPECT_FALSE(ParseProcStat("cpu 1 2 3\n"));
}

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
    EXPECT_EQ(r.error().Text(), "collector: ram: /proc/meminfo: MemTotal ausente");
}

// ---- Linux volumes

TEST(ParseMounts, DecodesOctalEscapesAndSkipsShortLines) {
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
    std::vector<std::string> asked;
    auto usage = [&](const std::string& mp) -> Result<FreeSpace> {
        asked.push_back(mp);
        if (mp == "/media/ana/PENDRIVE") return Failf("statvfs {}: Permission denied", mp);
        if (mp == "/boot/efi") return FreeSpace{.totalBytes = 0, .freeBytes = 0};
        return FreeSpace{.totalBytes = 1000, .freeBytes = 250};
    };
    ProcSources src;
    src.mounts = kFixtures + "mounts";
    src.filesystems = kFixtures + "filesystems";
    auto disks = DisksFromProc(src, usage);
    ASSERT_TRUE(disks) << disks.error().Text();

    // Pseudo file systems (proc, tmpfs, cgroup, overlay), network and FUSE-over-network mounts, a second
    // mount of a device (bind mount, btrfs subvolume) and a second mount on a mount point are not asked.
    EXPECT_THAT(asked,
                testing::ElementsAre("/", "/boot/efi", "/mnt/dados externos", "/home", "/media/ana/PENDRIVE",
                                     "/media/ana/Windows", "/snap/core22/1122"));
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
    auto disks = DisksFromProc(src, usage);
    ASSERT_FALSE(disks);
    EXPECT_THAT(disks.error().Text(), testing::StartsWith("collector: disk partitions: ler "));
    src.mounts = kFixtures + "mounts";
    src.filesystems = kFixtures + "nao-existe";
    EXPECT_FALSE(DisksFromProc(src, usage));
}

TEST(MakeDiskStats, PercentIsUnroundedAndZeroSizeGivesZero) {
    const DiskStats d = MakeDiskStats("C:", 3, 2);
    EXPECT_EQ(d.usedBytes, 1u);
    EXPECT_EQ(d.percent, 1.0 / 3.0 * 100);
    EXPECT_EQ(MakeDiskStats("E:", 0, 0).percent, 0);
}

// ---- Windows drive rules

struct FakeDrive {
    DriveType type = DriveType::Fixed;
    bool volumeInfo = true;
    bool space = true;
    std::uint64_t total = 1000, free = 400;
};

class FakeDrives : public DriveSource {
  public:
    explicit FakeDrives(std::map<char, FakeDrive> drives, bool listFails = false)
        : drives_(std::move(drives)), listFails_(listFails) {}
    Result<std::string> Letters() override {
        if (listFails_) return Failf("GetLogicalDriveStringsW: acesso negado");
        std::string s;
        for (const auto& [l, d] : drives_) s.push_back(l);
        return s;
    }
    DriveType Type(char l) override { return drives_.at(l).type; }
    Result<void> VolumeInformation(char l) override {
        if (!drives_.at(l).volumeInfo) return Failf("GetVolumeInformationW: O dispositivo não está pronto.");
        return {};
    }
    Result<FreeSpace> Space(char l) override {
        const FakeDrive& d = drives_.at(l);
        if (!d.space) return Failf("GetDiskFreeSpaceExW: falhou");
        return FreeSpace{.totalBytes = d.total, .freeBytes = d.free};
    }

  private:
    std::map<char, FakeDrive> drives_;
    bool listFails_;
};

TEST(ListDrives, Rules) {
    struct Case {
        const char* name;
        std::map<char, FakeDrive> drives;
        std::vector<std::string> want;  // volumes, when the call succeeds
        const char* err;                // the whole error, when it fails
    };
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

    FakeDrives broken({}, true);
    auto err = ListDrives(broken);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Text(), "collector: disk partitions: GetLogicalDriveStringsW: acesso negado");
}

// ---- The worker

TEST(EnumerateOnWorker, PassesTheResultThrough) {
    auto got = EnumerateOnWorker(Context::Background(), [] {
        return Result<std::vector<DiskStats>>(std::vector{MakeDiskStats("C:", 4, 1)});
    });
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].percent, 75);
    auto failed = EnumerateOnWorker(Context::Background(), [] {
        return Result<std::vector<DiskStats>>(Fail(Error("collector: disk partitions: x")));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "collector: disk partitions: x");
}

TEST(EnumerateOnWorker, CallerStopsWaitingWhenTheContextEnds) {
    // The enumeration hangs (a dead network share) until the test releases it.
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto scope = WithTimeout(Context::Background(), 50ms);
    auto got = EnumerateOnWorker(scope.Ctx(), [release, finished] {
        release->wait();
        finished->store(true);
        return Result<std::vector<DiskStats>>(std::vector<DiskStats>{});
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded));
    EXPECT_EQ(got.error().Text(), "context deadline exceeded");
    EXPECT_FALSE(finished->load());
    release->count_down();
    for (int i = 0; i < 200 && !finished->load(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(finished->load());
}

TEST(EnumerateOnWorker, EndedContextStartsNothing) {
    auto scope = WithCancel(Context::Background());
    scope.Cancel();
    bool ran = false;
    auto got = EnumerateOnWorker(scope.Ctx(), [&ran] {
        ran = true;
        return Result<std::vector<DiskStats>>(std::vector<DiskStats>{});
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled));
    EXPECT_FALSE(ran);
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
    EXPECT_EQ(ram->percent, std::round(ram->percent));

    auto disks = Disks(Context::Background());
    ASSERT_TRUE(disks) << disks.error().Text();
    ASSERT_FALSE(disks->empty());
    for (const auto& d : *disks) {
        EXPECT_FALSE(d.volume.empty());
        EXPECT_EQ(d.usedBytes + d.freeBytes, d.totalBytes) << d.volume;
    }
}

}  // namespace
}  // namespace vorn::collector
