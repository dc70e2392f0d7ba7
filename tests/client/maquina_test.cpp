// The machine view's methods with the snapshot file in a temporary data directory, a fixed "now" and
// stand-in live readings that count their calls.
#include "client/maquina.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "client/formato.hpp"
#include "snapshot/snapshot.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::client {
namespace {

using collector::DiskStats;
using collector::EventEntry;
using collector::RAMStats;
using std::chrono::seconds;

class MaquinaTest : public ::testing::Test {
  protected:
    MaquinaTest() {
        auto t = ParseRFC3339("2025-03-01T14:05:09Z");
        agora_ = *t;
        clock_.SetWall(agora_);
    }

    OpcoesDaMaquina opcoes() {
        OpcoesDaMaquina o;
        o.dataDir = dir_.Path();
        o.versao = "0.3.0";
        o.clock = &clock_;
        // Keeps the requested name so a test can check which service was asked for. A negative
        // `estado_` plays a service that is not installed; other values are passed on as the state
        // code, 4 for running and 1 for stopped.
        o.estadoDoServico = [this](std::string_view nome) -> Result<int> {
            servicoPedido_ = std::string(nome);
            if (estado_ < 0) return Failf("svcstatus: abrir serviço {}: não existe", nome);
            return estado_;
        };
        o.leituras = Leituras{
            .cpu = [this](const Context&) -> Result<double> {
                // Counted before the failure check, so a failed reading counts too. The processor,
                // memory and disk readings share this counter, which makes one full live reading
                // add 3.
                ++leiturasAoVivo_;
                if (cpuFalha_) return Failf("collector: cpu percent: sem amostra retornada");
                return 37.5;
            },
            .ram = [this](const Context&) -> Result<RAMStats> {
                ++leiturasAoVivo_;
                if (ramFalha_) return Failf("collector: ram: falhou");
                return RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 62};
            },
            .discos = [this](const Context&) -> Result<std::vector<DiskStats>> {
                ++leiturasAoVivo_;
                if (discosFalham_) return Failf("collector: disk partitions: falhou");
                return std::vector<DiskStats>{
                    {"/", 500'107'862'016, 400'000'000'000, 100'107'862'016, 79.98}};
            },
            .eventos = [this](const Time& desde, long long max) -> Result<std::vector<EventEntry>> {
                // The arguments are recorded even when the read then fails. An empty
                // `eventosPedidos_` therefore means the system log was not consulted at all.
                eventosPedidos_.emplace_back(desde, max);
                if (eventosFalham_) return Failf("collector: eventlog: falhou");
                return eventosDoLog_;
            },
            .vornDesk = [this](const Context&) -> Result<std::string> {
                if (vornDesk_.empty()) return Failf("collector: vorndesk: não encontrado");
                return vornDesk_;
            },
            .hostname = []() -> Result<std::string> { return std::string("estacao-07"); },
        };
        return o;
    }

    // A snapshot collected `idade` before now.
    void snapshotCom(Duration idade, std::vector<EventEntry> eventos = {}) {
        // Goes through the real snapshot writer, into the folder that `opcoes` hands to the
        // Maquina. The figures differ from the live ones, 12.5 against 37.5 for the processor, so
        // a result shows which source it came from.
        snapshot::Stored s;
        s.collectedAt = agora_.Add(-idade);
        s.cpuPercent = 12.5;
        s.ram = RAMStats{.totalMB = 8192, .usedMB = 2048, .percent = 25};
        // In units of 1024^3 bytes this is a 64 GB disk with 0.5 GB used and 63.5 GB free. 0.5 /
        // 64 is 0.78125 %, which a double holds exactly, so the JSON text can be compared
        // literally.
        s.disks = std::vector<DiskStats>{{"C:", 68'719'476'736, 536'870'912, 68'182'605'824, 0.78125}};
        s.eventLogs = std::move(eventos);
        s.estado = "conectado";
        s.empresa = "Padaria Exemplo";
        snapshot::WriteTo(dir_.Path() / snapshot::kFileName, s);
    }

    // Builds `n` events, oldest first: number i happens i minutes after `inicio` and carries the
    // message "e" plus i. With `n` at 0 the list is empty.
    static std::vector<EventEntry> eventos(int n, const Time& inicio) {
        std::vector<EventEntry> out;
        for (int i = 1; i <= n; ++i) {
            out.push_back(EventEntry{.time = inicio.Add(std::chrono::minutes(i)),
                                     .channel = "System",
                                     .level = "Error",
                                     .eventID = i,
                                     .source = "disco",
                                     .message = "e" + std::to_string(i)});
        }
        return out;
    }

    vorn::test::TempDir dir_;
    Time agora_;
    vorn::test::FakeClock clock_;
    int estado_ = 4;
    bool cpuFalha_ = false, ramFalha_ = false, discosFalham_ = false, eventosFalham_ = false;
    std::string vornDesk_;
    std::string servicoPedido_;
    int leiturasAoVivo_ = 0;
    std::vector<std::pair<Time, long long>> eventosPedidos_;
    std::vector<EventEntry> eventosDoLog_;
};

TEST_F(MaquinaTest, SnapshotDe90SegundosAindaValeEODe91Nao) {
    snapshotCom(seconds(90));
    // One Maquina serves both halves of the test, so the second call passes only if the snapshot
    // file is read again and not remembered.
    const Maquina m(opcoes());
    const MetricsView v = m.Metrics();
    EXPECT_EQ(v.Fonte, "servico");
    EXPECT_EQ(leiturasAoVivo_, 0);
    EXPECT_EQ(v.CollectedAt, horaLocal(agora_.Add(-seconds(90))));
    EXPECT_EQ(
        DumpCompact(ToJson(v)),
        R"({"cpuPercent":12.5,"ramPercent":25.0,"ramUsedGB":2.0,"ramTotalGB":8.0,"disks":[{"volume":"C:",)"
        R"("percent":0.78125,"usedLabel":"0,5 GB","totalLabel":"64,0 GB","freeLabel":"63,5 GB"}],)"
        R"("collectedAt":")" +
            v.CollectedAt + R"(","fonte":"servico"})");

    // One second past the limit, the whole view switches to live readings and CollectedAt becomes
    // the current time instead of the snapshot's.
    snapshotCom(seconds(91));
    const MetricsView local = m.Metrics();
    EXPECT_EQ(local.Fonte, "local");
    EXPECT_EQ(local.CollectedAt, horaLocal(agora_));
    EXPECT_EQ(leiturasAoVivo_, 3);
    EXPECT_EQ(local.CPUPercent, 37.5);
    EXPECT_EQ(local.RAMPercent, 62);
    // 10240 MB / 1024 = 10 GB, and 16384 / 1024 = 16 for the total.
    EXPECT_EQ(local.RAMUsedGB, 10);
    EXPECT_EQ(local.RAMTotalGB, 16);
    ASSERT_EQ(local.Disks.size(), 1U);
    // 500,107,862,016 bytes / 1024^3 is about 465.8, shown rounded and without the decimal that
    // the 64,0 GB label above keeps.
    EXPECT_EQ(local.Disks[0].TotalLabel, "466 GB");
    EXPECT_TRUE(local.Error.empty());
}

TEST_F(MaquinaTest, LeituraLocalQueFalhaDeixaZerosESoOProcessadorAvisa) {
    // Memory and disk failures leave zeros and an empty list without a message; the processor
    // failure alone fills the error. The "error" key is left out of the JSON when the text is
    // empty, as the snapshot case above shows.
    cpuFalha_ = ramFalha_ = discosFalham_ = true;
    const MetricsView v = Maquina(opcoes()).Metrics();  // no snapshot at all
    EXPECT_EQ(v.Fonte, "local");
    EXPECT_EQ(
        DumpCompact(ToJson(v)),
        R"({"cpuPercent":0.0,"ramPercent":0.0,"ramUsedGB":0.0,"ramTotalGB":0.0,"disks":[],"collectedAt":")" +
            v.CollectedAt + R"(","fonte":"local","error":"Não foi possível ler o processador."})");

    cpuFalha_ = false;
    EXPECT_EQ(Maquina(opcoes()).Metrics().Error, "");
}

TEST_F(MaquinaTest, TrintaEventosDaoDo30oAo19o) {
    snapshotCom(seconds(30), eventos(30, agora_.Add(-std::chrono::hours(2))));
    const auto v = Maquina(opcoes()).EventLogs();
    ASSERT_EQ(v.size(), 12U);
    // The snapshot holds e1 to e30, oldest first, and the view gives the newest 12 in reverse:
    // index 0 is e30 and index 11 is e19.
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].Message, "e" + std::to_string(30 - i));
    EXPECT_TRUE(eventosPedidos_.empty());
    EXPECT_EQ(v[0].Level, "Error");
    EXPECT_EQ(v[0].Source, "disco");
    EXPECT_EQ(v[0].Time, "12:35");  // the 30th: two hours back plus 30 minutes, as stored in UTC
    EXPECT_EQ(DumpCompact(ToJson(std::vector<EventView>{v[0]})),
              R"([{"level":"Error","source":"disco","message":"e30","time":"12:35"}])");
}

TEST_F(MaquinaTest, SnapshotDeCincoMinutosComEventosDaOsEventosMasNaoAsMetricas) {
    // 300 seconds lies between the two age limits: above the 90 allowed for metrics, below the 600
    // allowed for events. The same file is thus used by one method and passed over by the other.
    snapshotCom(std::chrono::minutes(5), eventos(2, agora_.Add(-std::chrono::hours(1))));
    const Maquina m(opcoes());
    const auto ev = m.EventLogs();
    ASSERT_EQ(ev.size(), 2U);
    EXPECT_EQ(ev[0].Message, "e2");
    EXPECT_TRUE(eventosPedidos_.empty());
    EXPECT_EQ(m.Metrics().Fonte, "local");
}

TEST_F(MaquinaTest, SnapshotSemEventosOuVelhoLeOLogDas24Horas) {
    eventosDoLog_ = eventos(3, agora_.Add(-std::chrono::hours(3)));
    const Maquina m(opcoes());
    struct Caso {
        Duration idade;
        int eventosNoSnapshot;
    };
    // Two separate reasons to turn to the log: a snapshot young enough but without events, and one
    // with events but a second past the ten minutes. In the latter the two stored events must not
    // appear, so the three from the log are expected, newest first.
    for (const Caso c : {Caso{std::chrono::minutes(5), 0}, Caso{seconds(601), 2}}) {
        snapshotCom(c.idade, eventos(c.eventosNoSnapshot, agora_.Add(-std::chrono::hours(1))));
        eventosPedidos_.clear();
        const auto ev = m.EventLogs();
        ASSERT_EQ(eventosPedidos_.size(), 1U);
        EXPECT_TRUE(eventosPedidos_[0].first.Equal(agora_.Add(-std::chrono::hours(24))));
        // The log is asked for up to 40 entries from the last 24 hours.
        EXPECT_EQ(eventosPedidos_[0].second, 40);
        ASSERT_EQ(ev.size(), 3U);
        EXPECT_EQ(ev[0].Message, "e3");
    }
    // Ten minutes exactly still count.
    snapshotCom(seconds(600), eventos(1, agora_.Add(-std::chrono::hours(1))));
    eventosPedidos_.clear();
    EXPECT_EQ(m.EventLogs().size(), 1U);
    EXPECT_TRUE(eventosPedidos_.empty());

    eventosFalham_ = true;
    // With no snapshot and a failing log nothing is left to show, and the result is an empty list
    // rather than an error.
    std::filesystem::remove(dir_.Path() / snapshot::kFileName);
    EXPECT_TRUE(m.EventLogs().empty());
}

TEST_F(MaquinaTest, StatusComServicoParadoEAusente) {
    snapshotCom(std::chrono::hours(48));  // old, but the state and company still show
    estado_ = 1;
    vornDesk_ = "123 456 789";
    const Maquina m(opcoes());
    StatusView v = m.Status();
    EXPECT_EQ(servicoPedido_, "VornAgent");
    EXPECT_EQ(
        DumpCompact(ToJson(v)),
        R"({"hostname":"estacao-07","service":"Parado","running":false,"installed":true,)"
        R"("vornDeskId":"123 456 789","version":"0.3.0","estado":"conectado","empresa":"Padaria Exemplo"})");

    // The service state is queried on each Status call, so the same Maquina reports the change
    // from 1 to 4 without being rebuilt.
    estado_ = 4;
    v = m.Status();
    EXPECT_EQ(v.Service, "Rodando");
    EXPECT_TRUE(v.Running && v.Installed);

    // The failed query becomes the text for a missing service, with both flags false. The company
    // still comes from the snapshot, since the two sources do not depend on each other.
    estado_ = -1;
    vornDesk_.clear();
    v = m.Status();
    EXPECT_EQ(v.Service, "Não instalado");
    EXPECT_FALSE(v.Running || v.Installed);
    EXPECT_EQ(v.VornDeskID, "");
    EXPECT_EQ(v.Empresa, "Padaria Exemplo");

    // Without the file, the state and company fall back to empty strings and the call still
    // succeeds.
    std::filesystem::remove(dir_.Path() / snapshot::kFileName);
    v = m.Status();
    EXPECT_EQ(v.Estado, "");
    EXPECT_EQ(v.Empresa, "");
}

TEST_F(MaquinaTest, VornDeskIDVazioQuandoNaoHa) {
    const Maquina m(opcoes());
    EXPECT_EQ(m.VornDeskID(), "");
    vornDesk_ = "987654321";
    EXPECT_EQ(m.VornDeskID(), "987654321");
}

}  // namespace
}  // namespace vorn::client
