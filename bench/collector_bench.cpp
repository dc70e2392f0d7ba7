// The cost of one `vorn-agent collect` and of encoding the snapshot record.
//
// BM_CollectOnce runs the whole command (readings, record, indented JSON) with the real readings. Its
// "Time" column is wall time and includes the 500 ms processor sampling wait; its "CPU" column is the
// process's CPU time (every thread, including the disk worker), which is the cost apart from that wait.
#include <benchmark/benchmark.h>

#include <sstream>

#include "agent/collect.hpp"
#include "collector/snapshot_record.hpp"

namespace {

using namespace vorn;

collector::Snapshot typicalSnapshot(int events) {
    collector::Snapshot s;
    s.collectedAt = Time::FromUnix(1740837909, 512345678);
    s.cpuPercent = 12.345678901234567;
    s.ram = collector::RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 63};
    s.disks = std::vector<collector::DiskStats>{
        {"C:", 511101104128, 301234567890, 209866536238, 58.93800191986557},
        {"D:", 1000202039296, 123456789012, 876745250284, 12.343183023425137},
        {"E:", 31914983424, 31914983424, 0, 100},
    };
    for (int i = 0; i < events; ++i) {
        s.eventLogs.push_back(collector::EventEntry{
            .time = Time::FromUnix(1740837000 + i, 123456700),
            .channel = "System",
            .level = "Error",
            .eventID = 7031,
            .source = "Service Control Manager",
            .message = "Spooler | 1 | 60000 | 1 | Reiniciar o serviço | 0 | <Binary data>"});
    }
    return s;
}

void BM_EncodeSnapshot(benchmark::State& state, collector::JsonLayout layout, int events) {
    const collector::Snapshot s = typicalSnapshot(events);
    for (auto _ : state) {
        auto text = collector::EncodeSnapshot(s, layout);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK_CAPTURE(BM_EncodeSnapshot, indented_3disks, collector::JsonLayout::Indented, 0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSnapshot, compact_3disks, collector::JsonLayout::Compact, 0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSnapshot, compact_3disks_50events, collector::JsonLayout::Compact, 50)
    ->Unit(benchmark::kMicrosecond);

void BM_CollectOnce(benchmark::State& state) {
    for (auto _ : state) {
        std::ostringstream out, err;
        if (agent::runCollectOnce({}, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CollectOnce)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
