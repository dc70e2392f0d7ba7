// One Derivar call: a full PBKDF2-HMAC-SHA-256 run of 250000 iterations.
#include <benchmark/benchmark.h>

#include "adminauth/adminauth.hpp"

static void BM_Derivar(benchmark::State& state) {
    for (auto _ : state) {
        auto h = vorn::adminauth::Derivar("senha-de-teste");
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Derivar)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
