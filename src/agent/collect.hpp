// `vorn-agent collect`: one collection without the service, for diagnosis. Prints the snapshot as JSON
// indented by two spaces, or one "erro na coleta:" line on standard error and nothing on standard output.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "collector/eventlog.hpp"
#include "collector/metrics.hpp"
#include "collector/remote_ids.hpp"
#include "collector/snapshot_record.hpp"

namespace vorn::agent {

inline constexpr Duration kCollectTimeout = std::chrono::seconds(30);
inline constexpr Duration kCollectDefaultSince = std::chrono::hours(24);
inline constexpr int kCollectMaxEvents = 200;

// The readings collect takes, in this order, and the clock that dates them; tests replace them.
struct CollectReaders {
    std::function<Result<double>(const Context&)> cpu = collector::CPUPercent;
    std::function<Result<collector::RAMStats>(const Context&)> ram = collector::RAM;
    std::function<Result<std::vector<collector::DiskStats>>(const Context&)> disks = collector::Disks;
    std::function<Result<std::vector<collector::EventEntry>>(const Time& since, long long max)> events =
        collector::EventLogs;
    std::function<Result<std::string>(const Context&)> vornDesk = collector::VornDeskID;
    std::function<Result<std::string>(const Context&)> anyDesk = collector::AnyDeskID;
    Clock* clock = &SystemClock();
};

// Processor, memory, disks and the error events of the last `since` (at most kCollectMaxEvents), stopping at
// the first failure, wrapped as "cpu: %w", "ram: %w", "disk: %w" and "eventlog: %w"; then the two
// remote-access numbers, where a failure only leaves that field empty.
[[nodiscard]] Result<collector::Snapshot> collectSnapshot(const Context& ctx, Duration since,
                                                          const CollectReaders& readers = {});

// `args` are the arguments after the command word. Returns the exit status: 0, 1 on a collection failure,
// 2 on a bad flag (after the flag set printed the problem and the usage), 0 after -h.
[[nodiscard]] int runCollectOnce(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                 const CollectReaders& readers = {});

}  // namespace vorn::agent
