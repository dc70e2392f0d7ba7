// The desktop client's two hot paths on the machine view and in the chat: Metrics built from a fresh
// last-snapshot.json (the machine view refreshes it every 5 s; target ≤ 1 ms), and SupportAttachment of a
// 16 MiB image turned into its data: address (target ≤ 150 ms), fetched from a loopback stand-in bridge over
// real HTTP through the product's client. Each benchmark's name carries its target.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support.hpp"
#include "client/maquina.hpp"
#include "client/ponte.hpp"
#include "client/suporte.hpp"
#include "snapshot/snapshot.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/http.hpp"

namespace {

using namespace vorn;

// The snapshot a busy workstation leaves: four disks and 40 events, rewritten just now.
void BM_MetricsDeSnapshotRecente_alvo1ms(benchmark::State& state) {
    test::TempDir dir;
    const collector::Snapshot typical = bench::TypicalSnapshot(40);
    snapshot::Stored s{.collectedAt = typical.collectedAt,
                       .cpuPercent = typical.cpuPercent,
                       .ram = typical.ram,
                       .disks = typical.disks,
                       .eventLogs = typical.eventLogs,
                       .lastSentAt = typical.collectedAt,
                       .lastSentOK = true,
                       .estado = "conectado",
                       .empresa = "Padaria Exemplo"};
    snapshot::WriteTo(dir.Path() / snapshot::kFileName, s);
    client::OpcoesDaMaquina o;
    o.dataDir = dir.Path();
    o.agora = [t = typical.collectedAt] { return t.Add(std::chrono::seconds(10)); };
    const client::Maquina maquina(std::move(o));
    for (auto _ : state) {
        client::MetricsView v = maquina.Metrics();
        if (v.Fonte != "servico") state.SkipWithError("a leitura não veio do snapshot");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_MetricsDeSnapshotRecente_alvo1ms)->Unit(benchmark::kMicrosecond);

void BM_SupportAttachment16MiB_alvo150ms(benchmark::State& state) {
    test::TempDir dir;
    test::FakeServer ponte;
    std::string imagem(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < imagem.size(); ++i) imagem[i] = static_cast<char>(i * 131 % 251);
    ponte.Reply("GET", "/anexo/*", {.headers = {{"Content-Type", "image/png"}}, .body = imagem});
    dir.Write("broker.json", fmt::format(R"({{"porta":{},"token":"t0k3n"}})", ponte.Port()));
    const client::Ponte p(dir.Path(), transport::NewHttpClient());
    const client::Suporte suporte(p);
    for (auto _ : state) {
        auto endereco = suporte.SupportAttachment("an1");
        if (!endereco) {
            state.SkipWithError(endereco.error().Text().c_str());
            break;
        }
        benchmark::DoNotOptimize(endereco->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(imagem.size()));
}
BENCHMARK(BM_SupportAttachment16MiB_alvo150ms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
