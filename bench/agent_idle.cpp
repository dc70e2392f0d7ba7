// Idle footprint of the real agent: runs `vorn-agent` in the foreground for a while with a 1-second metrics
// interval against a loopback stand-in for the monitoring server (which enrols it and accepts everything),
// then prints the agent's peak resident memory and the processor time it used.
//
//   agent_idle [seconds=60] [path of vorn-agent]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "bench/support.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string agent = argc > 2 ? argv[2] : VORN_AGENT_EXE;

    vorn::test::FakeServer server;
    server.Reply("POST", "/v1/enroll", {.body = R"({"machine_id":"m-idle","api_key":"k-idle"})"});
    server.Reply("POST", "/v1/ingest", {.body = R"({"client_name":"Bancada"})"});
    server.Reply("POST", "/v1/inventory", {.body = "{}"});

    vorn::test::TempDir dir;
    dir.Write("VornAgent/config.json", R"({"server_url":")" + server.BaseUrl() +
                                           R"(","enroll_token":"R4TW9PNC","metrics_interval_seconds":1})");
    vorn::bench::ChildProcess child({agent}, {"ProgramData=" + vorn::PathToUTF8(dir.Path())}, "/dev/null",
                                    {});
    const pid_t pid = child.Pid();
    if (pid <= 0) {
        std::perror("posix_spawn");
        return 1;
    }
    ::sleep(static_cast<unsigned>(seconds));

    const long rss = vorn::bench::StatusKiB(pid, "VmHWM:");
    const long anon = vorn::bench::StatusKiB(pid, "RssAnon:");
    const long file = vorn::bench::StatusKiB(pid, "RssFile:");
    const double cpu = vorn::bench::CpuSeconds(pid);
    child.Stop();

    std::size_t ingests = 0;
    for (const auto& r : server.Requests()) ingests += r.Path() == "/v1/ingest" ? 1 : 0;
    std::printf("agent_idle: %d s, %zu deliveries\n", seconds, ingests);
    std::printf("peak RSS   %.2f MiB (target <= 10 MiB)\n", static_cast<double>(rss) / 1024.0);
    // Most of the resident set is shared library code mapped from files, shared with every other process.
    std::printf("  at the end: private %.2f MiB, mapped from files %.2f MiB\n",
                static_cast<double>(anon) / 1024.0, static_cast<double>(file) / 1024.0);
    std::printf("CPU        %.3f s = %.2f %% of one core (target <= 1 %%)\n", cpu, 100.0 * cpu / seconds);
    return 0;
}
