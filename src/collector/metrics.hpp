// Live readings of the machine's load: the processor's busy share, physical memory use and the use of each
// counted volume. Both programs call these (the agent for its snapshots, the desktop client when no recent
// snapshot is on disk) and get the same figures. The readings keep no state and may run concurrently.
//
// Below the three readings are the formulas they share. What each platform reads them from is inside this
// module: the Windows drive rules in collector/drives.hpp, the Linux sources in collector/procfs.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "collector/snapshot_record.hpp"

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

// How long apart the two CPU readings of one sample are taken.
inline constexpr Duration kCPUSampleInterval = std::chrono::milliseconds(500);

// The formulas, module-internal: each platform's readings go through them.
namespace detail {

// Busy share between two readings: 0 when busy time did not grow, 100 when busy time grew but the total
// did not, otherwise Δbusy ÷ Δtotal × 100 clamped to 0..100.
[[nodiscard]] double BusyPercent(const CPUTimes& before, const CPUTimes& after);

// Takes a reading, waits `interval` (honouring ctx), takes another and gives BusyPercent. Errors of the
// reader and of the context are wrapped as "collector: cpu percent: %w".
[[nodiscard]] Result<double> SampleCPUPercent(const Context& ctx,
                                              const std::function<Result<CPUTimes>()>& read,
                                              Duration interval = kCPUSampleInterval);

// TotalMB and UsedMB by the 20-bit right shift (truncating); `load` is taken as the system gives it.
[[nodiscard]] RAMStats MakeRAMStats(std::uint64_t totalBytes, std::uint64_t availableBytes, double load);
// A volume of total size 0 reports 0 percent: the ratio has no value there and JSON has no NaN.
[[nodiscard]] DiskStats MakeDiskStats(std::string volume, std::uint64_t totalBytes, std::uint64_t freeBytes);

}  // namespace detail

// The size of a volume as its source reports it.
struct FreeSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // all free bytes of the volume
};

}  // namespace vorn::collector
