// The cost of one `vorn-agent collect` and of encoding the snapshot record.
//
// BM_CollectOnce runs the whole command (readings, record, indented JSON) with the real readings. Its
// "Time" column is wall time and includes the 500 ms processor sampling wait; its "CPU" column is the
// process's CPU time (every thread, including the disk worker), which is the cost apart from that wait.
#include <benchmark/benchmark.h>

#include <sstream>

#include "agent/collect.hpp"
#include "bench/support.hpp"
#include "collector/snapshot_record.hpp"

namespace {

using namespace vorn;

void BM_EncodeSnapshot(benchmark::State& state, JsonLayout layout, int events) {
    const collector::Snapshot s = bench::TypicalSnapshot(events);
    for (auto _ : state) {
        auto text = collector::EncodeSnapshot(s, layout);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK_CAPTURE(BM_EncodeSnapshot, indented_4disks, JsonLayout::Indented, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSnapshot, compact_4disks, JsonLayout::Compact, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSnapshot, compact_4disks_50events, JsonLayout::Compact, 50)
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
