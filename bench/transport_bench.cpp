// The cost of the agent's side of the server protocol: building one signed ingest request, keeping the
// offline queue at its bound, and emptying a full queue into a server over real HTTP.
//
// Each benchmark's name carries the figure it is held to. The queue benchmarks work in a fresh folder under
// the system's temporary folder, on whatever disk holds it: every add writes, syncs and renames a file and
// syncs the folder, so their figures depend on that disk. The resend benchmark talks HTTP through the
// product's Client (libcurl, which keeps its connection alive) to the loopback test server, which checks
// every request's signature, so a badly signed request fails the run instead of being counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/context.hpp"
#include "base/time.hpp"
#include "bench/support.hpp"
#include "collector/snapshot_record.hpp"
#include "config/address.hpp"
#include "config/config.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_server.hpp"
#include "transport/client.hpp"
#include "transport/http.hpp"
#include "transport/queue.hpp"

namespace {

using namespace vorn;

constexpr std::int64_t kQueueBound = 500;  // the bound the service opens its queue with
constexpr int kResendItems = 500;
constexpr const char* kMachineID = "3f2c1a9e-7b64-4d0e-9c1f-5a8b2e7d4c10";
constexpr const char* kApiKey = "b7e4c2a19f0d83e6a5c1742d9e0b6f38c4a2d1e97f5b03c8a6d4e2f1b9c70a53";

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return !path_.empty(); }
    [[nodiscard]] const fs::path& Path() const noexcept { return path_; }

  private:
    fs::path path_;
};

// Queue names must grow: a clock one millisecond further on at every reading.
struct SteppingClock {
    SteppingClock() { clock.StepOnRead(std::chrono::milliseconds(1)); }
    test::FakeClock clock{Time::FromUnix(1740837909, 0)};
};

// Adds `n` copies of `s`; false (with the benchmark failed) on the first error.
bool fill(benchmark::State& state, transport::Queue& q, const collector::Snapshot& s, int n) {
    for (int i = 0; i < n; ++i) {
        if (auto r = q.Enqueue(s); !r) {
            state.SkipWithError(r.error().Text().c_str());
            return false;
        }
    }
    return true;
}

// One ingest request as Client::Ingest prepares it before the exchange: the compact body, the decoded path
// of the URL, a fresh signature over both and the six headers.
void BM_EncodeAndSign_target30us(benchmark::State& state) {
    const collector::Snapshot s = bench::TypicalSnapshot(20);
    const std::string url = "https://monitor.example.com/v1/ingest";
    std::size_t bodyBytes = 0;
    for (auto _ : state) {
        transport::HttpRequest req{.method = "POST", .url = url};
        auto body = collector::EncodeSnapshot(s, JsonLayout::Compact);
        auto path = transport::decodedPath(req.url);
        if (!body || !path) {
            state.SkipWithError(!body ? body.error().Text().c_str() : path.error().Text().c_str());
            break;
        }
        auto sig = transport::signRequest(kApiKey, kMachineID, req.method, *path, *body);
        if (!sig) {
            state.SkipWithError(sig.error().Text().c_str());
            break;
        }
        bodyBytes = body->size();
        req.body = std::move(*body);
        transport::aplicarAssinatura(req, kMachineID, kApiKey, *sig);
        benchmark::DoNotOptimize(req);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(bodyBytes);
}
BENCHMARK(BM_EncodeAndSign_target30us)->Unit(benchmark::kMicrosecond);

// The two halves of the figure above, to show which one a change moved.
void BM_EncodeAndSign_part_Encode(benchmark::State& state) {
    const collector::Snapshot s = bench::TypicalSnapshot(20);
    for (auto _ : state) {
        auto body = collector::EncodeSnapshot(s, JsonLayout::Compact);
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndSign_part_Encode)->Unit(benchmark::kMicrosecond);

void BM_EncodeAndSign_part_Sign(benchmark::State& state) {
    auto encoded = collector::EncodeSnapshot(bench::TypicalSnapshot(20), JsonLayout::Compact);
    if (!encoded) {
        state.SkipWithError(encoded.error().Text().c_str());
        return;
    }
    const std::string url = "https://monitor.example.com/v1/ingest";
    for (auto _ : state) {
        transport::HttpRequest req{.method = "POST", .url = url, .body = *encoded};
        auto path = transport::decodedPath(req.url);
        if (!path) {
            state.SkipWithError(path.error().Text().c_str());
            break;
        }
        auto sig = transport::signRequest(kApiKey, kMachineID, req.method, *path, *req.body);
        if (!sig) {
            state.SkipWithError(sig.error().Text().c_str());
            break;
        }
        transport::aplicarAssinatura(req, kMachineID, kApiKey, *sig);
        benchmark::DoNotOptimize(req);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndSign_part_Sign)->Unit(benchmark::kMicrosecond);

// One add to a queue already at its bound: encode, write and sync a file, list the folder, drop the oldest.
void BM_QueueEnqueueAtBound500_target2ms(benchmark::State& state) {
    const collector::Snapshot s = bench::TypicalSnapshot(20);
    ScratchDir dir;
    SteppingClock stepping;
    auto q = transport::NewQueueAt(dir.Path() / "queue", kQueueBound, stepping.clock);
    if (!dir.Ok() || !q) {
        state.SkipWithError(q ? "mkdtemp failed" : q.error().Text().c_str());
        return;
    }
    if (!fill(state, *q, s, static_cast<int>(kQueueBound))) return;
    for (auto _ : state) {
        if (auto r = q->Enqueue(s); !r) {
            state.SkipWithError(r.error().Text().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    auto left = q->Pending();
    if (!left || std::ssize(*left) != kQueueBound) state.SkipWithError("the queue did not stay at its bound");
}
BENCHMARK(BM_QueueEnqueueAtBound500_target2ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// Listing a queue of 500: what every add does to trim, and what a resend pass does first.
void BM_QueuePending500(benchmark::State& state) {
    const collector::Snapshot s = bench::TypicalSnapshot(20);
    ScratchDir dir;
    SteppingClock stepping;
    auto q = transport::NewQueueAt(dir.Path() / "queue", kQueueBound, stepping.clock);
    if (!dir.Ok() || !q) {
        state.SkipWithError(q ? "mkdtemp failed" : q.error().Text().c_str());
        return;
    }
    if (!fill(state, *q, s, static_cast<int>(kQueueBound))) return;
    for (auto _ : state) {
        auto names = q->Pending();
        if (!names || std::ssize(*names) != kQueueBound) {
            state.SkipWithError("Pending did not list 500 items");
            break;
        }
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kQueueBound);
}
BENCHMARK(BM_QueuePending500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A resend pass over a full queue, done as the service's resend job does it: list, then for each item
// oldest first load it, deliver it under its own 20-second deadline and remove it. Refilling the queue
// between passes is not timed.
void BM_Resend500_target1s(benchmark::State& state) {
    const collector::Snapshot s = bench::TypicalSnapshot(20);
    ScratchDir dir;
    SteppingClock stepping;
    auto q = transport::NewQueueAt(dir.Path() / "queue", kQueueBound, stepping.clock);
    if (!dir.Ok() || !q) {
        state.SkipWithError(q ? "mkdtemp failed" : q.error().Text().c_str());
        return;
    }

    test::FakeServer server;
    server.Reply("POST", "/v1/ingest", test::FakeReply{.status = 200, .body = "{}"});
    server.RequireSignature("POST", "/v1/ingest", test::MachineKey{kMachineID, kApiKey});
    config::Config cfg;
    cfg.ServerURL = server.BaseUrl();
    // The configuration's own rule: plain HTTP is accepted only towards an internal address like this one.
    if (auto ok = config::conferirEsquema(cfg.ServerURL); !ok) {
        state.SkipWithError(ok.error().Text().c_str());
        return;
    }
    const transport::Client client = transport::NewClient(cfg);
    const Context bg = Context::Background();

    std::int64_t sent = 0;
    Duration inIngest{};  // wall time inside Ingest; the rest of a pass is the queue's file work
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = fill(state, *q, s, kResendItems);
        state.ResumeTiming();
        if (!filled) break;

        auto names = q->Pending();
        if (!names || std::ssize(*names) != kResendItems) {
            state.SkipWithError("the queue does not hold 500 items");
            break;
        }
        bool failed = false;
        for (const std::string& name : *names) {
            collector::Snapshot item;
            if (!q->Load(name, item)) {
                (void)q->Remove(name);
                continue;
            }
            const CancelScope deadline = WithTimeout(bg, std::chrono::seconds(20));
            const auto start = SteadyClock::now();
            auto reply = client.Ingest(deadline.Ctx(), kMachineID, kApiKey, item);
            inIngest += SteadyClock::now() - start;
            if (!reply) {
                state.SkipWithError(reply.error().Text().c_str());
                failed = true;
                break;
            }
            if (auto r = q->Remove(name); !r) {
                state.SkipWithError(r.error().Text().c_str());
                failed = true;
                break;
            }
            ++sent;
        }
        if (failed) break;
    }
    state.SetItemsProcessed(sent);
    if (sent > 0) {
        state.counters["ingest_s_per_snapshot"] =
            std::chrono::duration<double>(inIngest).count() / static_cast<double>(sent);
    }
    state.counters["per_snapshot_s"] = benchmark::Counter(
        static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const auto received = server.Requests();
    std::size_t connections = 0;
    for (const auto& r : received) connections = std::max(connections, r.connection);
    // How many TCP connections carried the passes: the client keeps its connection alive between requests.
    state.counters["connections"] = static_cast<double>(connections);
    if (received.size() != static_cast<std::size_t>(sent)) {
        state.SkipWithError("the server did not receive every snapshot");
    }
}
BENCHMARK(BM_Resend500_target1s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
