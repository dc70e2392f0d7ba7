// The desktop client's two hot paths on the machine view and in the chat: Metrics built from a fresh
// last-snapshot.json (the machine view refreshes it every 5 s; target ≤ 1 ms), and SupportAttachment of a
// 16 MiB image turned into its data: address (target ≤ 150 ms), fetched from a loopback stand-in bridge over
// real HTTP through the product's client; then the same address as the page gets it, through the page
// transport's listener and the program's method table, read by a stand-in page that keeps nothing. Each
// benchmark's name carries its target.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/support.hpp"
#include "client/app.hpp"
#include "client/atualizar.hpp"
#include "client/instalacao.hpp"
#include "client/maquina.hpp"
#include "client/metodos.hpp"
#include "client/page_transport.hpp"
#include "client/ponte.hpp"
#include "client/suporte.hpp"
#include "snapshot/snapshot.hpp"
#include "tests/client/elevador_falso.hpp"
#include "tests/support/fake_clock.hpp"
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
    test::FakeClock clock(typical.collectedAt.Add(std::chrono::seconds(10)));
    client::OpcoesDaMaquina o;
    o.dataDir = dir.Path();
    o.clock = &clock;
    const client::Maquina maquina(std::move(o));
    for (auto _ : state) {
        client::MetricsView v = maquina.Metrics();
        if (v.Fonte != "servico") state.SkipWithError("a leitura não veio do snapshot");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_MetricsDeSnapshotRecente_alvo1ms)->Unit(benchmark::kMicrosecond);

// A 16 MiB image that the stand-in bridge serves as /anexo/<id>.
std::string imagemDeTeste() {
    std::string imagem(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < imagem.size(); ++i) imagem[i] = static_cast<char>(i * 131 % 251);
    return imagem;
}

void BM_SupportAttachment16MiB_alvo150ms(benchmark::State& state) {
    test::TempDir dir;
    test::FakeServer ponte;
    const std::string imagem = imagemDeTeste();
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

// The page's whole path: POST /app/SupportAttachment through the page transport and the program's method
// table, to the last byte of the JSON reply. The stand-in page counts the bytes and checks the reply's
// start, length and end, keeping nothing (the web view's own copy is its process's cost, not the client's).
void BM_SupportAttachment16MiBPelaPagina(benchmark::State& state) {
    test::TempDir dir;
    test::FakeServer ponte;
    const std::string imagem = imagemDeTeste();
    ponte.Reply("GET", "/anexo/*", {.headers = {{"Content-Type", "image/png"}}, .body = imagem});
    dir.Write("broker.json", fmt::format(R"({{"porta":{},"token":"t0k3n"}})", ponte.Port()));

    client::test::ElevadorFalso elevador;
    client::SinaisDoProcesso sinais;
    const client::Ponte p(dir.Path(), transport::NewHttpClient());
    const client::Suporte suporte(p);
    const client::Maquina maquina(
        client::OpcoesDaMaquina{.dataDir = dir.Path(), .versao = "0.3.0", .estadoDoServico = {}});
    client::Atualizador atualizador(client::OpcoesDaAtualizacao{.portalBase = "https://127.0.0.1:1",
                                                                .politica = {},
                                                                .assinanteEsperado = "Vorn Test Signer",
                                                                .pastaTemporaria = dir.Path(),
                                                                .versao = "0.3.0"},
                                    elevador, sinais.instaladorAberto);
    client::Instalacao instalacao(client::DependenciasDaInstalacao{.elevador = &elevador,
                                                                   .pastaTemporaria = dir.Path(),
                                                                   .executavel = {},
                                                                   .hashAdmin = {},
                                                                   .pastaDeDados = dir.Path()});
    client::App app(sinais);
    client::PageTransport pagina(client::MetodosDaPagina(client::ObjetosDaPagina{.app = app,
                                                                                 .suporte = suporte,
                                                                                 .maquina = maquina,
                                                                                 .atualizador = atualizador,
                                                                                 .instalacao = instalacao,
                                                                                 .portal = {}}),
                                 {});
    if (auto s = pagina.Start(); !s) {
        state.SkipWithError(s.error().Text().c_str());
        return;
    }
    const std::string origem = fmt::format("http://127.0.0.1:{}", pagina.Port());
    const transport::HttpRequest pedido{
        .method = "POST",
        .url = origem + "/app/SupportAttachment",
        .headers = {{"Origin", origem},
                    {"Authorization", "Bearer " + pagina.Token()},
                    {"Content-Type", "application/json"}},
        .body = R"(["an1"])",
    };
    constexpr std::string_view inicio = R"("data:image/png;base64,)";
    const std::size_t esperado = inicio.size() + (imagem.size() + 2) / 3 * 4 + 1;
    const auto leitor = transport::NewHttpClient();

    for (auto _ : state) {
        std::size_t lidos = 0;
        bool formaCerta = true;
        char ultimo = 0;
        const transport::BodyLimit limite{
            .max = 32 * 1024 * 1024, .sink = [&](std::string_view parte) -> Result<void> {
                if (lidos < inicio.size()) {
                    const std::size_t n = std::min(parte.size(), inicio.size() - lidos);
                    formaCerta = formaCerta && parte.substr(0, n) == inicio.substr(lidos, n);
                }
                lidos += parte.size();
                ultimo = parte.back();
                return {};
            }};
        auto r = leitor->Do(Context::Background(), pedido, limite, std::chrono::seconds(30));
        if (!r || r->status != 200 || lidos != esperado || !formaCerta || ultimo != '"') {
            state.SkipWithError(r ? fmt::format("status {}, {} bytes", r->status, lidos).c_str()
                                  : r.error().Text().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(imagem.size()));
    pagina.Shutdown();
}
BENCHMARK(BM_SupportAttachment16MiBPelaPagina)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
