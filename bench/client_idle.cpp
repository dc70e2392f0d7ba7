// Idle footprint of the desktop client without a display: runs the real VornSuporte with DISPLAY and
// WAYLAND_DISPLAY unset (guard, page transport and status loop only) in its own folders, waits for its
// "Vorn Suporte: <address>" line, lets it sit idle, then prints its resident set from smaps_rollup (target
// <= 12 MiB), how much of it is mapped from files, whether any GTK or WebKit library is mapped, and how
// often each of its threads woke while idle.
//
//   client_idle [idle seconds=10] [path of VornSuporte]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "bench/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// The "<key>: <n> kB" lines of /proc/<pid>/smaps_rollup, in KiB.
std::map<std::string, long> rollup(pid_t pid) {
    std::map<std::string, long> campos;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string linha; std::getline(in, linha);) {
        const auto dois = linha.find(':');
        if (dois == std::string::npos || linha.find(" kB") == std::string::npos) continue;
        campos[linha.substr(0, dois)] = std::strtol(linha.c_str() + dois + 1, nullptr, 10);
    }
    return campos;
}

// Context switches of each thread so far (a sleeping thread switches once each time it wakes).
std::map<std::string, long> trocasPorTarefa(pid_t pid) {
    std::map<std::string, long> trocas;
    const std::filesystem::path tarefas = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tarefas, ec)) {
        const long v = vorn::bench::StatusKiB(static_cast<pid_t>(std::stol(t.path().filename())),
                                              "voluntary_ctxt_switches:");
        if (v >= 0) trocas[t.path().filename().string()] = v;
    }
    return trocas;
}

bool mapeia(pid_t pid, std::string_view parte) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string linha; std::getline(in, linha);) {
        if (linha.find(parte) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int segundos = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string cliente = argc > 2 ? argv[2] : VORN_CLIENT_EXE;

    vorn::test::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "run");
    std::filesystem::permissions(dir.Path() / "run", std::filesystem::perms::owner_all);
    const std::string pasta = vorn::PathToUTF8(dir.Path());
    vorn::bench::ChildProcess filho({cliente},
                                    {"DISPLAY", "WAYLAND_DISPLAY", "ProgramData=" + pasta,
                                     "XDG_RUNTIME_DIR=" + pasta + "/run", "TMPDIR=" + pasta},
                                    dir.Path() / "out", dir.Path() / "err");
    const pid_t pid = filho.Pid();
    if (pid <= 0) {
        std::perror("posix_spawn");
        return 1;
    }
    const auto limite = std::chrono::steady_clock::now() + 10s;
    std::string linha;
    while (std::chrono::steady_clock::now() < limite) {
        std::ifstream out(dir.Path() / "out");
        if (std::getline(out, linha) && linha.starts_with("Vorn Suporte: http")) break;
        linha.clear();
        std::this_thread::sleep_for(20ms);
    }
    if (linha.empty()) {
        std::fprintf(stderr, "client_idle: o cliente não escreveu o endereço em 10 s\n");
        return 1;
    }

    const auto antes = trocasPorTarefa(pid);
    const double cpuAntes = vorn::bench::CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    const auto depois = trocasPorTarefa(pid);
    const double cpu = vorn::bench::CpuSeconds(pid) - cpuAntes;
    const auto r = rollup(pid);
    const long pico = vorn::bench::StatusKiB(pid, "VmHWM:");
    const bool gtk = mapeia(pid, "libgtk-3") || mapeia(pid, "libwebkit2gtk") || mapeia(pid, "appindicator");
    const int fim = filho.Stop();

    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf("client_idle: %s, %d s idle, exit status %d after SIGTERM\n", cliente.c_str(), segundos, fim);
    std::printf("RSS        %.2f MiB (target <= 12 MiB); peak %.2f MiB\n", mib(r.at("Rss")), mib(pico));
    std::printf("  PSS %.2f MiB, anonymous %.2f MiB, mapped from files %.2f MiB\n", mib(r.at("Pss")),
                mib(r.at("Pss_Anon")), mib(r.at("Pss_File")));
    std::printf("GTK/WebKit/AppIndicator mapped: %s\n", gtk ? "yes" : "no");
    std::printf("CPU while idle %.3f s\n", cpu);
    for (const auto& [tarefa, n] : depois) {
        const auto a = antes.find(tarefa);
        if (a == antes.end()) continue;
        std::printf("  thread %s: %.2f wakeups/s\n", tarefa.c_str(),
                    static_cast<double>(n - a->second) / segundos);
    }
    return 0;
}
