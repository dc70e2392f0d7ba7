// The Linux sources of the readings (/proc/stat, /proc/meminfo, the mount table), parsed from their text or
// read from a path, so that tests drive them with fixture files. Used by the Linux readings
// (metrics_linux.cpp) and the Linux inventory's volume list; other modules call collector/metrics.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "collector/metrics.hpp"
#include "collector/sonda.hpp"

namespace vorn::collector {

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
