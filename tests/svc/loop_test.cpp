#include "svc/loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "base/files.hpp"
#include "base/json.hpp"
#include "snapshot/snapshot.hpp"
#include "svc/state.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/client.hpp"

namespace vorn::svc {
namespace {

using test::FakeReply;
using test::RecordedRequest;
using namespace std::chrono_literals;

const test::MachineKey kKey{"m-1", "k-1"};

collector::Snapshot snap(double cpu, Time at = {}) {
    collector::Snapshot s;
    s.cpuPercent = cpu;
    s.collectedAt = at;
    return s;
}

collector::EventEntry evento(std::int64_t unix, std::string message) {
    return collector::EventEntry{.time = Time::FromUnix(unix, 0),
                                 .channel = "System",
                                 .level = "Error",
                                 .eventID = 7,
                                 .source = "disk",
                                 .message = std::move(message)};
}

class LoopTest : public ::testing::Test {
  protected:
    LoopTest() {
        server_.Handle("POST", "/v1/ingest", [this](const RecordedRequest&) {
            std::lock_guard lock(mu_);
            if (respostas_.empty()) return FakeReply{.body = "{}"};
            FakeReply r = respostas_.front();
            if (respostas_.size() > 1) respostas_.erase(respostas_.begin());
            return r;
        });
        server_.Reply("POST", "/v1/inventory", FakeReply{.body = "{}"});
        server_.RequireSignature("POST", "/v1/ingest", kKey);
        server_.RequireSignature("POST", "/v1/inventory", kKey);
    }

    // The replies to the next deliveries, in order; the last one repeats.
    void Responder(std::vector<FakeReply> r) {
        std::lock_guard lock(mu_);
        respostas_ = std::move(r);
    }

    std::unique_ptr<Loop> novoLoop(const fs::path& fila, config::Config cfg = {}) {
        cfg.ServerURL = server_.BaseUrl();
        auto queue = transport::NewQueueAt(fila, kFilaMaxima, clock_);
        EXPECT_TRUE(queue) << queue.error().Text();
        return std::make_unique<Loop>(Dependencias{
            .logger = logger_,
            .cfg = cfg,
            .client = std::make_shared<const transport::Client>(transport::NewClient(cfg)),
            .cred = {kKey.machineId, kKey.apiKey},
            .queue = std::move(*queue),
            .checkpoint = checkpoint_,
            .dados = dir_.Path(),
            .fontes = fontes_,
            .acoes = acoes_,
            .clock = &clock_,
        });
    }

    std::vector<RecordedRequest> ingests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : server_.Requests()) {
            if (r.Path() == "/v1/ingest") {
                EXPECT_EQ(r.authError, "");
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<std::string> mensagens() const { return log_->Messages(); }
    std::size_t linhasCom(std::string_view prefixo) const {
        std::size_t n = 0;
        for (auto& m : mensagens()) n += m.starts_with(prefixo) ? 1 : 0;
        return n;
    }
    snapshot::Stored ultimo() const {
        auto s = snapshot::ReadFrom(dir_.Path() / snapshot::kFileName);
        EXPECT_TRUE(s.has_value());
        return s.value_or(snapshot::Stored{});
    }
    std::size_t naFila() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.Path() / "queue")) ++n;
        return n;
    }

    test::TempDir dir_;
    test::FakeServer server_;
    test::FakeClock clock_;
    std::shared_ptr<logging::MemoryWriter> log_ = std::make_shared<logging::MemoryWriter>();
    std::shared_ptr<logging::Logger> logger_ = std::make_shared<logging::Logger>(log_);
    Time checkpoint_ = Time::FromUnix(1'700'000'000, 0);

    std::atomic<int> leiturasDeDisco_{0};
    std::vector<collector::EventEntry> eventos_;
    std::string vornDesk_;
    std::atomic<int> desinstalacoes_{0};
    Fontes fontes_{
        .cpu = [](const Context&) -> Result<double> { return 12.5; },
        .ram = [](const Context&) -> Result<collector::RAMStats> {
            return collector::RAMStats{8192, 4096, 50};
        },
        .discos = [this](const Context&) -> Result<std::vector<collector::DiskStats>> {
            ++leiturasDeDisco_;
            return std::vector{collector::DiskStats{"C:", 100, 40, 60, 40}};
        },
        .eventos = [this](const Time& since, long long max) -> Result<std::vector<collector::EventEntry>> {
            EXPECT_EQ(max, 500);
            std::vector<collector::EventEntry> novos;
            for (auto& e : eventos_) {
                if (e.time.After(since)) novos.push_back(e);
            }
            return novos;
        },
        .vornDeskID = [this](const Context&) -> Result<std::string> {
            if (vornDesk_.empty()) return Failf("não instalado");
            return vornDesk_;
        },
        .anyDeskID = [](const Context&) -> Result<std::string> { return Failf("não instalado"); },
        .inventario = [](const Context&) { return collector::Inventory{}; },
    };
    Acoes acoes_{
        .desinstalar = [this](logging::Logger&) { ++desinstalacoes_; },
        .atualizarPeloPortal = [](const Context&, logging::Logger&) { return update::PortalOutcome{}; },
        .atualizarPeloServidor = [](const Context&, const transport::Client&, std::string_view,
                                    logging::Logger&) -> Result<void> { return {}; },
        .confirmarAtualizacao = {},
    };

  private:
    std::mutex mu_;
    std::vector<FakeReply> respostas_;
};

// Disks are read on the first tick and then only once DiskInterval has passed; the snapshots in between
// carry no disks while the last-snapshot file keeps showing the last reading.
TEST_F(LoopTest, DisksOnlyWhenDueAndTheFileKeepsTheLastReading) {
    auto loop = novoLoop(dir_.Path() / "queue");
    const auto ctx = Context::Background();
    loop->coletarMetricas(ctx);
    clock_.Advance(5s);
    loop->coletarMetricas(ctx);
    clock_.Advance(55s);
    loop->coletarMetricas(ctx);

    EXPECT_EQ(leiturasDeDisco_.load(), 2);
    auto enviados = ingests();
    ASSERT_EQ(enviados.size(), 3U);
    for (std::size_t i : {0U, 2U}) EXPECT_NE(enviados[i].body.find(R"("volume":"C:")"), std::string::npos);
    EXPECT_NE(enviados[1].body.find(R"("disks":null)"), std::string::npos) << enviados[1].body;

    clock_.Advance(5s);
    loop->coletarMetricas(ctx);
    const snapshot::Stored s = ultimo();
    ASSERT_TRUE(s.disks.has_value());
    EXPECT_EQ(s.disks->at(0).volume, "C:");
    EXPECT_EQ(s.estado, "conectado");
    EXPECT_TRUE(s.lastSentOK);
    EXPECT_DOUBLE_EQ(s.cpuPercent, 12.5);
}

// The disk interval is measured on the monotonic clock: a wall clock set back an hour does not hold the
// disks back for that hour, and one set forward does not read them early.
TEST_F(LoopTest, DiskIntervalIgnoresTheWallClockBeingSet) {
    auto loop = novoLoop(dir_.Path() / "queue");
    const auto ctx = Context::Background();
    loop->coletarMetricas(ctx);
    ASSERT_EQ(leiturasDeDisco_.load(), 1);

    clock_.ShiftWall(-1h);
    clock_.Advance(60s);
    loop->coletarMetricas(ctx);
    EXPECT_EQ(leiturasDeDisco_.load(), 2);

    clock_.ShiftWall(2h);
    clock_.Advance(5s);
    loop->coletarMetricas(ctx);
    EXPECT_EQ(leiturasDeDisco_.load(), 2);
    EXPECT_EQ(ingests().size(), 3U);
}

// The connection state follows each reply; the notice for "pendente" is logged once per entry into the
// state, and every failed delivery is queued.
TEST_F(LoopTest, FailedDeliveriesAreClassifiedNoticedOnceAndQueued) {
    auto loop = novoLoop(dir_.Path() / "queue");
    const auto ctx = Context::Background();
    const FakeReply pendente{.status = 403, .body = "aguardando"};
    Responder({pendente, pendente, FakeReply{.status = 500, .body = "falhou"}, pendente,
               FakeReply{.status = 401}, FakeReply{.body = R"({"client_name":"Padaria Sol"})"}});

    struct Passo {
        const char* estado;
        bool ok;
    };
    const std::vector<Passo> passos = {{"pendente", false}, {"pendente", false}, {"sem_contato", false},
                                       {"pendente", false}, {"recusado", false}, {"conectado", true}};
    for (std::size_t i = 0; i < passos.size(); ++i) {
        EXPECT_TRUE(loop->entregar(ctx, snap(0, clock_.Now())));
        const snapshot::Stored s = ultimo();
        EXPECT_EQ(s.estado, passos[i].estado) << i;
        EXPECT_EQ(s.lastSentOK, passos[i].ok) << i;
        clock_.Advance(1s);
    }
    EXPECT_EQ(ultimo().empresa, "Padaria Sol");
    EXPECT_EQ(naFila(), 5U);
    EXPECT_EQ(linhasCom("ATENÇÃO: máquina aguardando aprovação no CRM"), 2U);
    EXPECT_EQ(linhasCom("ATENÇÃO: o servidor recusou a credencial desta máquina."), 1U);
    EXPECT_EQ(linhasCom("ingest falhou, enfileirando para retry: "), 1U);
}

// A swap waiting for this version's confirmation hears of each delivery, with the state it left, until it
// says that nothing is pending any more.
TEST_F(LoopTest, DeliveriesConfirmAPendingSwapUntilItIsSettled) {
    std::vector<std::pair<std::string, bool>> vistas;
    acoes_.confirmarAtualizacao = [&vistas](std::string_view estado, bool conectou, logging::Logger&) {
        vistas.emplace_back(estado, conectou);
        return !conectou;
    };
    auto loop = novoLoop(dir_.Path() / "queue");
    Responder({FakeReply{.status = 500, .body = "falhou"}, FakeReply{.body = "{}"}});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(loop->entregar(Context::Background(), snap(0, clock_.Now())));
    EXPECT_EQ(vistas,
              (std::vector<std::pair<std::string, bool>>{{"sem_contato", false}, {"conectado", true}}));
}

// An uninstall order starts the removal and leaves everything else alone.
TEST_F(LoopTest, UninstallOrderRemovesAndTouchesNothingElse) {
    auto loop = novoLoop(dir_.Path() / "queue");
    Responder({FakeReply{.body = R"({"uninstall":true,"want_inventory":true,"client_name":"X"})"}});
    EXPECT_TRUE(loop->entregar(Context::Background(), snap(0)));
    EXPECT_EQ(desinstalacoes_.load(), 1);
    EXPECT_FALSE(fs::exists(dir_.Path() / snapshot::kFileName));
    EXPECT_EQ(naFila(), 0U);
}

// Two inventory requests while the first upload still runs start one upload only; the guard is free again
// once it ends.
TEST_F(LoopTest, OneInventoryUploadAtATime) {
    std::latch liberar(1);
    std::atomic<int> coletas{0};
    fontes_.inventario = [&](const Context&) {
        ++coletas;
        liberar.wait();
        return collector::Inventory{};
    };
    auto loop = novoLoop(dir_.Path() / "queue");
    Responder({FakeReply{.body = R"({"want_inventory":true})"}});
    const auto ctx = Context::Background();
    EXPECT_TRUE(loop->entregar(ctx, snap(0)));
    EXPECT_TRUE(loop->entregar(ctx, snap(0)));
    liberar.count_down();

    auto prazo = WithTimeout(ctx, 10s);
    ASSERT_TRUE(server_.WaitForRequests(3, prazo.Ctx()));
    loop.reset();  // waits for the task
    EXPECT_EQ(coletas.load(), 1);
    std::size_t uploads = 0;
    for (auto& r : server_.Requests()) {
        if (r.Path() == "/v1/inventory") {
            ++uploads;
            EXPECT_EQ(r.authError, "");
            EXPECT_TRUE(ParseJson(r.body)) << r.body;
        }
    }
    EXPECT_EQ(uploads, 1U);
}

// The checkpoint moves to the newest delivered event and is saved; a snapshot that could be neither
// delivered nor queued leaves it, so the same events come again.
TEST_F(LoopTest, EventCheckpointMovesOnlyWhenTheSnapshotIsSafe) {
    eventos_ = {evento(1'700'000'100, "a"), evento(1'700'000'300, "b"), evento(1'700'000'200, "c")};
    auto loop = novoLoop(dir_.Path() / "queue");
    // The queue's folder becomes a file: queueing fails.
    fs::remove_all(dir_.Path() / "queue");
    dir_.Write("queue", "x");
    const auto ctx = Context::Background();

    Responder({FakeReply{.status = 502}, FakeReply{.body = "{}"}});
    loop->coletarEventos(ctx);
    EXPECT_TRUE(loop->Checkpoint().Equal(checkpoint_));
    EXPECT_FALSE(fs::exists(dir_.Path() / kStateFile));
    EXPECT_EQ(linhasCom("fila: "), 1U);
    EXPECT_NE(mensagens().back().find(" — este snapshot foi perdido"), std::string::npos);

    loop->coletarEventos(ctx);
    auto enviados = ingests();
    ASSERT_EQ(enviados.size(), 2U);
    EXPECT_EQ(enviados[0].body, enviados[1].body);  // the same events again
    EXPECT_NE(enviados[1].body.find(R"("message":"c")"), std::string::npos);
    EXPECT_TRUE(loop->Checkpoint().Equal(Time::FromUnix(1'700'000'300, 0)));
    EXPECT_TRUE(loadState(dir_.Path() / kStateFile).Equal(Time::FromUnix(1'700'000'300, 0)));

    // Nothing new and no remote-access tool: nothing is sent.
    loop->coletarEventos(ctx);
    EXPECT_EQ(ingests().size(), 2U);
}

// With a remote-access number found once, every event tick sends it, events or not, without asking again.
TEST_F(LoopTest, RemoteAccessNumberIsCachedAndSentEveryTick) {
    std::atomic<int> perguntas{0};
    fontes_.vornDeskID = [&](const Context&) -> Result<std::string> {
        ++perguntas;
        return std::string("123 456 789");
    };
    auto loop = novoLoop(dir_.Path() / "queue");
    loop->coletarMetricas(Context::Background());
    loop->coletarEventos(Context::Background());
    loop->coletarEventos(Context::Background());
    EXPECT_EQ(perguntas.load(), 1);
    auto enviados = ingests();
    ASSERT_EQ(enviados.size(), 3U);
    for (std::size_t i : {1U, 2U}) {
        auto j = ParseJson(enviados[i].body);
        ASSERT_TRUE(j);
        EXPECT_EQ((*j)["vorndesk_id"], "123 456 789");
        EXPECT_EQ((*j)["cpu_percent"], 12.5);  // copied from the last metrics
    }
}

// A resend pass sends oldest first and stops at the first failure: with the third of five failing, the
// first two are gone and the last three stay. An unreadable item is dropped. Replies are not acted on.
TEST_F(LoopTest, ResendStopsAtTheFirstFailureAndKeepsTheRest) {
    auto loop = novoLoop(dir_.Path() / "queue");
    const auto ctx = Context::Background();
    Responder({FakeReply{.status = 503}});
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(loop->entregar(ctx, snap(static_cast<double>(i))));
        clock_.Advance(1s);
    }
    dir_.Write("queue/00000000000000000000.json", "não é json");
    ASSERT_EQ(naFila(), 6U);

    Responder({FakeReply{.body = R"({"uninstall":true,"client_name":"Outra"})"},
               FakeReply{.body = R"({"uninstall":true})"}, FakeReply{.status = 500}});
    const std::string antes = ReadFile(dir_.Path() / snapshot::kFileName).value_or("");
    loop->reenviarPendentes(ctx);

    EXPECT_EQ(naFila(), 3U);
    auto enviados = ingests();
    ASSERT_EQ(enviados.size(), 8U);
    for (int i = 0; i < 3; ++i) {
        auto j = ParseJson(enviados[5 + static_cast<std::size_t>(i)].body);
        ASSERT_TRUE(j);
        EXPECT_EQ((*j)["cpu_percent"], static_cast<double>(i));
    }
    EXPECT_EQ(desinstalacoes_.load(), 0);
    EXPECT_EQ(ReadFile(dir_.Path() / snapshot::kFileName).value_or(""), antes);
    EXPECT_EQ(linhasCom("reenviando 6 snapshot(s) pendente(s)"), 1U);
    EXPECT_EQ(linhasCom("retry falhou, tentando de novo mais tarde: "), 1U);
}

// The update task tries the portal first and the server unless a release was applied; a firing while a
// check still runs is skipped.
TEST_F(LoopTest, UpdateCheckPortalThenServerOneAtATime) {
    struct Caso {
        bool aplicou;
        std::string erroDoPortal;
        bool servidor;
    };
    const std::vector<Caso> casos = {
        {false, "", true},
        {false, "portal fora do ar", true},
        {true, "reinício falhou", false},
    };
    for (const auto& caso : casos) {
        std::latch liberar(1);
        std::atomic<int> portal{0}, servidor{0};
        acoes_.atualizarPeloPortal = [&](const Context& ctx, logging::Logger&) {
            ++portal;
            liberar.wait();
            EXPECT_TRUE(ctx.Deadline().has_value());
            update::PortalOutcome r{.applied = caso.aplicou};
            if (!caso.erroDoPortal.empty()) r.error = Error(caso.erroDoPortal);
            return r;
        };
        acoes_.atualizarPeloServidor = [&](const Context&, const transport::Client& c, std::string_view key,
                                           logging::Logger&) -> Result<void> {
            ++servidor;
            EXPECT_EQ(c.BaseURL(), server_.BaseUrl());
            EXPECT_EQ(key, kKey.apiKey);
            return Failf("sem release");
        };
        log_ = std::make_shared<logging::MemoryWriter>();
        logger_ = std::make_shared<logging::Logger>(log_);
        auto loop = novoLoop(dir_.Path() / "queue");
        loop->dispararAtualizacao(Context::Background());
        loop->dispararAtualizacao(Context::Background());
        liberar.count_down();
        loop.reset();
        EXPECT_EQ(portal.load(), 1);
        EXPECT_EQ(servidor.load(), caso.servidor ? 1 : 0);
        std::vector<std::string> esperadas;
        if (!caso.erroDoPortal.empty()) esperadas.push_back("update: " + caso.erroDoPortal);
        if (caso.servidor) esperadas.emplace_back("update: sem release");
        EXPECT_EQ(mensagens(), esperadas);
    }
}

// Run the loop over virtual time: nothing at the start, then metrics every 5 s, events every 20 s, the
// resend every 60 s and the update once within the first hour and hourly after it. Intervals of 0 and
// intervals too large for the timers both run at the defaults.
TEST_F(LoopTest, TimersFireOnTheirPeriods) {
    config::Config padrao;
    config::Config enorme{.MetricsIntervalSeconds = 9'223'372'037,
                          .EventLogIntervalSeconds = INT64_MAX,
                          .UpdateCheckIntervalSeconds = 9'300'000'000};
    for (const config::Config& cfg : {padrao, enorme}) {
        std::atomic<int> metricas{0}, eventos{0}, atualizacoes{0};
        fontes_.cpu = [&](const Context&) -> Result<double> {
            ++metricas;
            return Failf("sem leitura");
        };
        fontes_.eventos = [&](const Time&, long long) -> Result<std::vector<collector::EventEntry>> {
            ++eventos;
            return Failf("sem leitura");
        };
        acoes_.atualizarPeloPortal = [&](const Context&, logging::Logger&) {
            ++atualizacoes;
            return update::PortalOutcome{.applied = true};
        };
        log_ = std::make_shared<logging::MemoryWriter>();
        logger_ = std::make_shared<logging::Logger>(log_);
        auto loop = novoLoop(dir_.Path() / "queue", cfg);
        dir_.Write("queue/00000000000000000001.json", "{}");
        const auto inicio = clock_.Monotonic();
        auto run = WithCancel(Context::Background());
        clock_.onWait = [&](const Context&) {
            // Virtual hours pass in milliseconds: let an update task end before the next one is due, as it
            // would in real time, so the second firing is not skipped as overlapping.
            while (loop->Atualizando()) std::this_thread::sleep_for(1ms);
            if (clock_.Monotonic() - inicio >= 2h) run.Cancel();
        };
        loop->Rodar(run.Ctx());
        loop.reset();
        clock_.onWait = nullptr;

        // Every period up to, not including, the two-hour mark, where the run ends.
        EXPECT_EQ(metricas.load(), 2 * 3600 / 5 - 1);
        EXPECT_EQ(eventos.load(), 2 * 3600 / 20 - 1);
        EXPECT_EQ(atualizacoes.load(), 2);
        EXPECT_EQ(linhasCom("reenviando 1 snapshot(s) pendente(s)"), 1U);  // the first resend sent it
    }
}

}  // namespace
}  // namespace vorn::svc
