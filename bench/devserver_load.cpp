// The reference monitoring server under a fleet: starts the real `vorn-devserver serve` as a child process
// on a database in a temporary folder, makes an auto-approving installation code with its command line,
// enrols the agents through the product's client, then has every agent deliver a signed snapshot every
// 5 seconds, the agents' turns spread evenly over the period (200 agents: one delivery every 25 ms). Each
// agent has a client of its own, so it keeps its own kept-alive connection as a real agent does; a small
// pool of threads takes the deliveries in schedule order. Prints the latency of each Ingest call and the
// server's processor share and peak resident memory over the delivery phase.
//
//   devserver_load [seconds=30] [path of vorn-devserver] [agents=200] [threads=12]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/time.hpp"
#include "bench/support.hpp"
#include "collector/snapshot_record.hpp"
#include "config/config.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/client.hpp"

namespace {

using namespace vorn;
using namespace std::chrono_literals;

constexpr auto kPeriod = 5s;  // the agent's default metrics interval

// What one metrics tick sends on an ordinary workstation, with a few events from the last event tick.
collector::Snapshot freshSnapshot() {
    collector::Snapshot s = bench::TypicalSnapshot(3);
    s.collectedAt = Time::Now();
    return s;
}

double selfCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// The address from the server's first line ("ouvindo em http://127.0.0.1:PORT"), waiting up to 10 s.
std::string waitForAddress(const fs::path& out) {
    constexpr std::string_view kPrefix = "ouvindo em ";
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(out);
        std::string line;
        if (std::getline(in, line) && in.good() && line.starts_with(kPrefix))
            return line.substr(kPrefix.size());
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// One of the devserver's operator commands; its standard output, or an error.
Result<std::string> runCommand(const std::string& exe, std::vector<std::string> args) {
    const std::string name = args.empty() ? "" : args[0];
    auto r = RunProcess(Context::Background(),
                        ProcessSpec{.program = exe, .args = std::move(args), .rawCommandLine = {}}, 30s);
    if (!r) return Fail(r.error());
    if (r->exitCode != 0) return Failf("{} {}: saiu com {}", exe, name, r->exitCode);
    return r->stdoutText;
}

struct Agent {
    std::string machineID, apiKey;
    transport::Client client;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string exe = argc > 2 && argv[2][0] != '\0' ? argv[2] : VORN_DEVSERVER_EXE;
    const int agents = argc > 3 ? std::atoi(argv[3]) : 200;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 12;
    if (seconds <= 0 || agents <= 0 || threads <= 0) {
        std::fprintf(stderr,
                     "uso: devserver_load [segundos=30] [vorn-devserver] [agentes=200] [threads=12]\n");
        return 2;
    }

    test::TempDir dir;
    const fs::path db = dir.Path() / "dev.db";
    const fs::path serverOut = dir.Path() / "server.out";
    const fs::path serverErr = dir.Path() / "server.err";
    bench::ChildProcess server({exe, "serve", "-listen", "127.0.0.1:0", "-db", PathToUTF8(db)}, {}, serverOut,
                               serverErr);
    if (server.Pid() <= 0) {
        std::fprintf(stderr, "não foi possível iniciar %s\n", exe.c_str());
        return 1;
    }
    const std::string url = waitForAddress(serverOut);
    if (url.empty()) {
        std::fprintf(stderr, "o servidor não disse o endereço em 10 s\n");
        return 1;
    }
    auto code = runCommand(
        exe, {"code-create", "-db", PathToUTF8(db), "-company", "Bancada de Carga", "-auto-approve"});
    if (!code) {
        std::fprintf(stderr, "%s\n", code.error().Text().c_str());
        return 1;
    }
    while (!code->empty() && (code->back() == '\n' || code->back() == '\r')) code->pop_back();

    config::Config cfg;
    cfg.ServerURL = url;
    const Context ctx = Context::Background();

    // Enrolment, one machine after another, as a fleet being installed would arrive.
    std::vector<Agent> fleet;
    fleet.reserve(static_cast<std::size_t>(agents));
    const auto enrolBegin = SteadyClock::now();
    for (int i = 0; i < agents; ++i) {
        transport::Client client = transport::NewClient(cfg);
        char host[32], hw[64];
        std::snprintf(host, sizeof host, "BANCADA-%03d", i);
        std::snprintf(hw, sizeof hw, "hw-bancada-%08x-%04d", static_cast<unsigned>(::getpid()), i);
        auto e = client.Enroll(ctx, *code, host, hw, "0.0.0-bench");
        if (!e || e->machineID.empty() || e->apiKey.empty()) {
            std::fprintf(stderr, "inscrição %d: %s\n", i,
                         e ? "resposta sem credencial" : e.error().Text().c_str());
            return 1;
        }
        fleet.push_back(Agent{std::move(e->machineID), std::move(e->apiKey), std::move(client)});
    }
    const double enrolSeconds = std::chrono::duration<double>(SteadyClock::now() - enrolBegin).count();

    // Slot k is agent k % agents at begin + k * step; the run takes every slot due before its end.
    const auto step = std::chrono::duration_cast<SteadyClock::duration>(kPeriod) / agents;
    const auto slots = static_cast<std::int64_t>(std::chrono::seconds(seconds) / step);
    std::atomic<std::int64_t> nextSlot{0};
    std::atomic<int> errors{0};
    std::mutex firstErrorMu;
    std::string firstError;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
    std::vector<double> worstLateness(static_cast<std::size_t>(threads), 0.0);

    const pid_t pid = server.Pid();
    const double serverCpu0 = bench::CpuSeconds(pid);
    const double selfCpu0 = selfCpuSeconds();
    const auto begin = SteadyClock::now();
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                auto& lat = latencies[static_cast<std::size_t>(t)];
                auto& late = worstLateness[static_cast<std::size_t>(t)];
                for (std::int64_t k = nextSlot++; k < slots; k = nextSlot++) {
                    const auto due = begin + k * step;
                    std::this_thread::sleep_until(due);
                    const auto t0 = SteadyClock::now();
                    late = std::max(late, std::chrono::duration<double, std::milli>(t0 - due).count());
                    Agent& a = fleet[static_cast<std::size_t>(k % agents)];
                    auto r = a.client.Ingest(ctx, a.machineID, a.apiKey, freshSnapshot());
                    const auto t1 = SteadyClock::now();
                    lat.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                    if (!r) {
                        if (errors++ == 0) {
                            std::lock_guard lock(firstErrorMu);
                            firstError = r.error().Text();
                        }
                    }
                }
            });
        }
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - begin).count();
    const double serverCpu = bench::CpuSeconds(pid) - serverCpu0;
    const double selfCpu = selfCpuSeconds() - selfCpu0;
    const long peakKiB = bench::StatusKiB(pid, "VmHWM:");

    // Every agent's deliveries must have reached the database, not just been answered.
    int seen = -1;
    if (auto list = runCommand(exe, {"machines", "-db", PathToUTF8(db)})) {
        seen = 0;
        std::istringstream lines(*list);
        for (std::string line; std::getline(lines, line);) seen += line.ends_with("visto nunca") ? 0 : 1;
    }
    const int exitStatus = server.Stop();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    const double lateMs = *std::max_element(worstLateness.begin(), worstLateness.end());

    std::printf("devserver_load: %d agents, one ingest each every %lld s, %d threads, %d s\n", agents,
                static_cast<long long>(kPeriod.count()), threads, seconds);
    std::printf("enrolment  %d machines in %.2f s\n", agents, enrolSeconds);
    std::printf("ingests    %zu in %.2f s (%.1f/s), %d errors; machines seen by the server %d/%d\n",
                all.size(), wall, static_cast<double>(all.size()) / wall, errors.load(), seen, agents);
    if (!firstError.empty()) std::printf("  first error: %s\n", firstError.c_str());
    std::printf("latency    p50 %.2f ms, p95 %.2f ms, p99 %.2f ms (target <= 20 ms), max %.2f ms\n",
                bench::Percentile(all, 0.50), bench::Percentile(all, 0.95), bench::Percentile(all, 0.99),
                all.empty() ? 0.0 : all.back());
    std::printf("schedule   latest start %.2f ms behind its slot\n", lateMs);
    std::printf("server CPU %.2f s = %.1f %% of one core; peak RSS %.2f MiB\n", serverCpu,
                100.0 * serverCpu / wall, static_cast<double>(peakKiB) / 1024.0);
    std::printf("load CPU   %.2f s = %.1f %% of one core (this process, on the same machine)\n", selfCpu,
                100.0 * selfCpu / wall);
    std::printf("server exit status after SIGTERM: %d\n", exitStatus);
    return errors.load() == 0 && seen == agents && exitStatus == 0 ? 0 : 1;
}
