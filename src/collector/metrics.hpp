// Live readings of the machine's load: the processor's busy share, physical memory use and the use of each
// counted volume. Both programs call these (the agent for its snapshots, the desktop client when no recent
// snapshot is on disk) and get the same figures. The readings keep no state and may run concurrently.
//
// Below the three readings are the pieces they are made of, public so that tests drive them with fixture
// readings instead of the real machine: the formulas, the Windows drive rules behind a small interface,
// and the parsers of the Linux sources (/proc/stat, /proc/meminfo, the mount table), which take the text or
// the file path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "collector/snapshot_record.hpp"
#include "collector/sonda.hpp"

namespace vorn::collector {

// ---- The readings. Failures read "collector: cpu percent: %w", "collector: ram: %w" and
// "collector: disk partitions: %w"; a failed reading returns no value.

// Busy share of all processors over 500 ms, 0 to 100. If ctx ends during the wait the call fails with
// "collector: cpu percent: " and the context's error.
[[nodiscard]] Result<double> CPUPercent(const Context& ctx);
// Physical memory: total and used MiB, and the system's own load figure.
[[nodiscard]] Result<RAMStats> RAM(const Context& ctx);
// One entry per counted volume. Each volume is queried through one process-wide SondaDeVolumes, so a volume
// that hangs costs a reading kPrazoDoVolume at most (and nothing once it is known to hang): on Linux it is
// left out, on Windows it fails the call as a drive without volume information does. When ctx ends first,
// the call returns the context's error (unwrapped).
[[nodiscard]] Result<std::vector<DiskStats>> Disks(const Context& ctx);

// ---- Formulas

// Cumulative processor times of the whole machine, in any one unit. `system` excludes idle time.
struct CPUTimes {
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
};

// Busy share between two readings: 0 when busy time did not grow, 100 when busy time grew but the total
// did not, otherwise Δbusy ÷ Δtotal × 100 clamped to 0..100.
[[nodiscard]] double BusyPercent(const CPUTimes& before, const CPUTimes& after);

inline constexpr Duration kCPUSampleInterval = std::chrono::milliseconds(500);

// Takes a reading, waits `interval` (honouring ctx), takes another and gives BusyPercent. Errors of the
// reader and of the context are wrapped as "collector: cpu percent: %w".
[[nodiscard]] Result<double> SampleCPUPercent(const Context& ctx,
                                              const std::function<Result<CPUTimes>()>& read,
                                              Duration interval = kCPUSampleInterval);

// TotalMB and UsedMB by the 20-bit right shift (truncating); `load` is taken as the system gives it.
[[nodiscard]] RAMStats MakeRAMStats(std::uint64_t totalBytes, std::uint64_t availableBytes, double load);
// A volume of total size 0 reports 0 percent: the ratio has no value there and JSON has no NaN.
[[nodiscard]] DiskStats MakeDiskStats(std::string volume, std::uint64_t totalBytes, std::uint64_t freeBytes);

// ---- Windows volumes

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CDROM, RAMDisk };

struct FreeSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // all free bytes of the volume
};

// The four drive queries (GetLogicalDriveStringsW, GetDriveTypeW, GetVolumeInformationW,
// GetDiskFreeSpaceExW), addressed by drive letter.
class DriveSource {
  public:
    virtual ~DriveSource() = default;
    // The drive letters A to Z in the order the system lists them, e.g. "CDZ".
    virtual Result<std::string> Letters() = 0;
    virtual DriveType Type(char letter) = 0;
    virtual Result<void> VolumeInformation(char letter) = 0;
    virtual Result<FreeSpace> Space(char letter) = 0;
};

// The volume rules: removable, fixed, network and CD-ROM drives are considered; no-root-directory and RAM
// disks are passed over; an unknown type is a warning. A removable or CD-ROM drive without volume
// information (no medium) is passed over; a fixed or network drive without it is a warning. An unreadable
// drive list or any warning fails the whole call ("collector: disk partitions: %w"). Drives whose free
// space cannot be read are left out. Volumes are named "C:".
[[nodiscard]] Result<std::vector<DiskStats>> ListDrives(DriveSource& src);

// ListDrives with each drive's queries (type, volume information, free space) run through `sonda`, all
// drives at once. A drive that does not answer in time, or whose earlier queries still hang, is a warning
// like a fixed drive without volume information: the call fails instead of waiting. The list of letters is
// read on the caller's thread. `src` is shared with the workers, which may outlive the call.
[[nodiscard]] Result<std::vector<DiskStats>> ListDrivesWithDeadline(const Context& ctx,
                                                                    std::shared_ptr<DriveSource> src,
                                                                    SondaDeVolumes& sonda);

// ---- Linux sources

// The aggregate "cpu" line of /proc/stat. user counts nice; system counts irq, softirq and steal; idle
// counts iowait; guest time is already inside user and is not added again. No such line fails with
// "sem amostra retornada".
[[nodiscard]] Result<CPUTimes> ParseProcStat(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo. The load figure is the used share, (total − available) ÷
// total × 100, rounded to a whole number, as Windows reports its memory load.
[[nodiscard]] Result<RAMStats> ParseMeminfo(std::string_view text);

struct MountEntry {
    std::string device;
    std::string mountPoint;  // octal escapes (\040 for a space) decoded
    std::string fsType;
};

// The lines of a mount table (/proc/self/mounts); malformed lines are skipped.
[[nodiscard]] std::vector<MountEntry> ParseMounts(std::string_view text);
// The file-system types of /proc/filesystems that live on a block device (the lines without "nodev").
[[nodiscard]] std::vector<std::string> BlockFileSystems(std::string_view procFilesystems);
// The mounts that count as volumes, in table order: block-device file systems only (proc, tmpfs, cgroup,
// overlay and the like are passed over), and the first mount of each device and of each mount point only
// (bind mounts and btrfs subvolumes repeat a device).
[[nodiscard]] std::vector<MountEntry> CountedMounts(const std::vector<MountEntry>& mounts,
                                                    const std::vector<std::string>& blockFileSystems);

struct ProcSources {
    std::filesystem::path stat = "/proc/stat";
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path mounts = "/proc/self/mounts";
    std::filesystem::path filesystems = "/proc/filesystems";
};

// The free-space query of one mount point (statvfs on Linux).
using VolumeUsage = std::function<Result<FreeSpace>(const std::string& mountPoint)>;

[[nodiscard]] Result<double> CPUPercentFromProc(const Context& ctx, const std::filesystem::path& stat,
                                                Duration interval = kCPUSampleInterval);
[[nodiscard]] Result<RAMStats> RAMFromProc(const std::filesystem::path& meminfo);
// The counted mounts, each mount point's usage asked through `sonda` (all at once, each on a worker that
// may outlive the call, so `usage` must own what it touches). Mount points whose usage cannot be read, or
// that do not answer in time, are left out; when ctx ends first the call fails with the context's error.
[[nodiscard]] Result<std::vector<DiskStats>> DisksFromProc(const Context& ctx, const ProcSources& src,
                                                           const VolumeUsage& usage, SondaDeVolumes& sonda);

}  // namespace vorn::collector
