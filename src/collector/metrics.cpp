// The formulas and the sampling step shared by both platforms' readings.
#include "collector/metrics.hpp"

#include <algorithm>

namespace vorn::collector {

// Example: busy 100 of total 1000 before and busy 150 of total 1200 after give 50 / 200 × 100 =
// 25.
double detail::BusyPercent(const CPUTimes& before, const CPUTimes& after) {
    const std::uint64_t busy1 = before.user + before.system;
    const std::uint64_t busy2 = after.user + after.system;
    const std::uint64_t total1 = busy1 + before.idle;
    const std::uint64_t total2 = busy2 + after.idle;
    // Tested before subtracting because the counters are unsigned: a busy count that went
    // backwards would wrap to a huge difference. Two equal readings also end here, with 0.
    if (busy2 <= busy1) return 0;
    // Busy time grew here, so a total that did not means idle fell by at least as much; dividing
    // would use zero or a wrapped difference.
    if (total2 <= total1) return 100;
    const double p = static_cast<double>(busy2 - busy1) / static_cast<double>(total2 - total1) * 100;
    // A small drop in idle can push the ratio past 100: busy +50 with idle −10 gives 50 / 40, or
    // 125, cut to 100.
    return std::clamp(p, 0.0, 100.0);
}

Result<double> detail::SampleCPUPercent(const Context& ctx, const std::function<Result<CPUTimes>()>& read,
                                        Duration interval) {
    auto first = read();
    if (!first) return Fail(Wrap(first.error(), "collector: cpu percent: "));
    if (!ctx.WaitFor(interval))
        return Fail(Wrap(ctx.Err().value_or(ErrCanceled), "collector: cpu percent: "));
    auto second = read();
    if (!second) return Fail(Wrap(second.error(), "collector: cpu percent: "));
    return BusyPercent(*first, *second);
}

RAMStats detail::MakeRAMStats(std::uint64_t totalBytes, std::uint64_t availableBytes, double load) {
    // Unsigned subtraction would wrap if more were available than the total, so that case counts
    // as nothing used.
    const std::uint64_t used = totalBytes > availableBytes ? totalBytes - availableBytes : 0;
    return RAMStats{.totalMB = totalBytes >> 20, .usedMB = used >> 20, .percent = load};
}

DiskStats detail::MakeDiskStats(std::string volume, std::uint64_t totalBytes, std::uint64_t freeBytes) {
    const std::uint64_t used = totalBytes > freeBytes ? totalBytes - freeBytes : 0;
    const double percent =
        totalBytes == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(totalBytes) * 100;
    return DiskStats{.volume = std::move(volume),
                     .totalBytes = totalBytes,
                     .usedBytes = used,
                     .freeBytes = freeBytes,
                     .percent = percent};
}

}  // namespace vorn::collector
