// The cost of two of the collector's sources on Linux: reading the journal and taking the inventory.
//
// BM_JournalEvents runs the whole journal read (starting the program, reading its JSON lines, mapping,
// ordering) against a stand-in for journalctl: a shell script that prints 500 entries written at start-up in
// the shape journalctl gives them with our --output-fields. BM_ParseJournal is the mapping of the same lines
// alone, so the difference is the cost of starting and reading the program.
//
// BM_CollectInventory is one inventory of this machine with the system's queries. Its "Time" column is wall
// time, which is what a server waiting for the inventory sees.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "collector/inventory.hpp"
#include "collector/journal.hpp"

namespace {

using namespace vorn;

constexpr int kEntries = 500;

// A fresh folder under the temporary folder, removed with its contents at the end.
class PastaTemporaria {
  public:
    PastaTemporaria() {
        std::string modelo = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
        if (mkdtemp(modelo.data()) != nullptr) path_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

// Entries as a busy machine's journal holds them: mostly errors from system services, some kernel critical
// messages, user services, a few non-UTF-8 messages written as byte arrays. Oldest first, one a second.
std::string journalLines(int count) {
    struct Origem {
        const char* transport;
        const char* unit;
        const char* userUnit;
        const char* slice;
        const char* ident;
        const char* comm;
        int priority;
        const char* message;
    };
    static constexpr Origem kOrigens[] = {
        {"syslog", "ssh.service", nullptr, "system.slice", "sshd", "sshd", 3,
         "error: kex_exchange_identification: Connection closed by remote host 192.0.2.17 port 51234"},
        {"kernel", nullptr, nullptr, nullptr, "kernel", nullptr, 2,
         "nvme nvme0: I/O 417 QID 3 timeout, aborting; controller is resetting after repeated command "
         "timeouts"},
        {"journal", "systemd-resolved.service", nullptr, "system.slice", "systemd-resolved",
         "systemd-resolve", 3, "Failed to send hostname reply: Transport endpoint is not connected"},
        {"stdout", "user@1000.service", "pipewire.service", "user-1000.slice", "pipewire", "pipewire", 3,
         "spa.alsa: hw:0: snd_pcm_avail after recover: Broken pipe"},
        {"syslog", "cron.service", nullptr, "system.slice", "CRON", "cron", 3,
         "(root) ERROR (failed to change user to 'backup': No such file or directory)"},
        {"kernel", nullptr, nullptr, nullptr, "kernel", nullptr, 0,
         "Out of memory: Killed process 48213 (chrome) total-vm:41234567kB, anon-rss:2345678kB, "
         "file-rss:0kB, shmem-rss:12345kB, UID:1000 pgtables:9876kB oom_score_adj:300"},
        {"journal", "NetworkManager.service", nullptr, "system.slice", "NetworkManager", "NetworkManager", 3,
         "<error> [1740837909.5123] device (wlp2s0): Activation: failed for connection 'Escritório 5G'"},
    };
    std::string out;
    for (int i = 0; i < count; ++i) {
        const Origem& o = kOrigens[static_cast<std::size_t>(i) % std::size(kOrigens)];
        const std::uint64_t usec = 1740837909'000000ULL + static_cast<std::uint64_t>(i) * 1'000'000 + 512345;
        Json e = {
            {"__CURSOR", "s=6f3c1e0b2d5a4f7c9e8d1a2b3c4d5e6f;i=" + std::to_string(0x62f4869351060 + i) +
                             ";b=0d9e4a7c2b1f4e3d8c6a5b4e3d2c1b0a;m=" + std::to_string(123456789 + i) +
                             ";t=" + std::to_string(usec) + ";x=9a8b7c6d5e4f3a2b"},
            {"__REALTIME_TIMESTAMP", std::to_string(usec)},
            {"__MONOTONIC_TIMESTAMP", std::to_string(123456789 + i * 1000)},
            {"_BOOT_ID", "0d9e4a7c2b1f4e3d8c6a5b4e3d2c1b0a"},
            {"PRIORITY", std::to_string(o.priority)},
            {"_TRANSPORT", o.transport},
            {"SYSLOG_IDENTIFIER", o.ident},
        };
        if (o.unit != nullptr) e["_SYSTEMD_UNIT"] = o.unit;
        if (o.userUnit != nullptr) e["_SYSTEMD_USER_UNIT"] = o.userUnit;
        if (o.slice != nullptr) e["_SYSTEMD_SLICE"] = o.slice;
        if (o.comm != nullptr) e["_COMM"] = o.comm;
        if (i % 50 == 49) {
            // A message with colour escapes and a stray Latin-1 byte: journalctl writes its bytes.
            e["MESSAGE"] = Json::array({27, 91, 49, 109, 102, 97, 108, 104, 97, 32, 0xE9, 27, 91, 48, 109});
        } else {
            e["MESSAGE"] = o.message;
        }
        out += e.dump();
        out += '\n';
    }
    return out;
}

void BM_JournalEvents(benchmark::State& state) {
    PastaTemporaria pasta;
    if (pasta.Path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto fixture = pasta.Path() / "journal.jsonl";
    const auto stub = pasta.Path() / "journalctl";
    std::ofstream(fixture, std::ios::binary) << journalLines(kEntries);
    std::ofstream(stub, std::ios::binary) << "#!/bin/sh\nexec cat '" << fixture.string() << "'\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(fixture));

    const std::string program = PathToUTF8(stub);
    for (auto _ : state) {
        auto got = collector::JournalEvents(Context::Background(), program, Time{}, 0);
        if (!got || got->size() != kEntries) {
            state.SkipWithError(got ? "the stand-in's entries were not all read"
                                    : got.error().Text().c_str());
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_JournalEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ParseJournal(benchmark::State& state) {
    const std::string lines = journalLines(kEntries);
    for (auto _ : state) {
        auto got = collector::parseJournal(lines, Time{}, 0);
        if (got.size() != kEntries) {
            state.SkipWithError("the entries were not all read");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_ParseJournal)->Unit(benchmark::kMillisecond);

void BM_CollectInventory(benchmark::State& state) {
    std::vector<std::string> notas;
    for (auto _ : state) {
        auto inv = collector::CollectInventory(Context::Background(), SystemClock());
        notas = inv.erros;
        benchmark::DoNotOptimize(inv);
    }
    // A failed query ends early, so a collection with notes is not the full cost: show them.
    state.counters["erros"] = static_cast<double>(notas.size());
    std::string rotulo;
    for (const auto& n : notas) rotulo += (rotulo.empty() ? "" : "; ") + n;
    state.SetLabel(rotulo);
}
BENCHMARK(BM_CollectInventory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
