// The monitoring loop over hours of virtual time under two faults of its surroundings: the machine's wall
// clock set back and forward an hour while the server is out of reach, and a server that stays away for
// hours. The loop runs on a fake clock against a test server on the loopback that keeps the true time, so
// it refuses the signatures of a machine whose clock is an hour off, as the real one does. Each metrics
// snapshot carries its number as its processor figure; the server's record shows what arrived, in what
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "svc/loop.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/client.hpp"
#include "transport/queue.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

const test::MachineKey kKey{"m-1", "k-1"};

// The time outside the machine: it moves with the machine's monotonic clock and ignores every setting of
// the machine's wall clock.
class TrueClock final : public Clock {
  public:
    explicit TrueClock(test::FakeClock& machine)
        : machine_(machine), start_(machine.Monotonic()), wall_(machine.Now()) {}
    Time Now() override { return wall_.Add(std::chrono::duration_cast<Duration>(Elapsed())); }
    SteadyClock::time_point Monotonic() override { return machine_.Monotonic(); }
    bool WaitUntil(const Context& ctx, SteadyClock::time_point t) override {
        return machine_.WaitUntil(ctx, t);
    }
    // How long the test has run, on the monotonic clock.
    SteadyClock::duration Elapsed() { return machine_.Monotonic() - start_; }

  private:
    test::FakeClock& machine_;
    SteadyClock::time_point start_;
    Time wall_;
};

// One delivery as the server saw it: the snapshot's number and whether it was taken.
struct Entrega {
    int numero;
    bool aceita;
};

class TimeFaults : public ::testing::Test {
  protected:
    TimeFaults() {
        server_.Handle("POST", "/v1/ingest", [this](const test::RecordedRequest&) {
            std::lock_guard lock(mu_);
            const bool fora = foraDoAr_ && foraDoAr_(verdade_.Elapsed());
            aceitas_.push_back(!fora);
            return fora ? test::FakeReply{.status = 503, .body = "fora do ar"}
                        : test::FakeReply{.body = "{}"};
        });
        server_.RequireSignature("POST", "/v1/ingest", kKey);
    }

    // When, in the test's time, the server is away (answering 503).
    void foraDoAr(std::function<bool(SteadyClock::duration)> quando) {
        std::lock_guard lock(mu_);
        foraDoAr_ = std::move(quando);
    }

    static int numeroDe(const test::RecordedRequest& r) {
        auto j = ParseJson(r.body);
        EXPECT_TRUE(j.has_value()) << r.body;
        return j ? static_cast<int>((*j)["cpu_percent"].get<double>()) : -1;
    }

    // Runs the loop for `duracao` of monotonic time, collecting metrics every `metricas` (every snapshot is
    // written to disk, queued or not, so the tests keep their number to hundreds); `aCada` sees the elapsed
    // time at every wait, to set the machine's clock.
    void rodar(Duration duracao, std::chrono::seconds metricas,
               const std::function<void(SteadyClock::duration)>& aCada) {
        config::Config cfg{.ServerURL = server_.BaseUrl(), .MetricsIntervalSeconds = metricas.count()};
        auto queue = transport::NewQueueAt(dir_.Path() / "queue", svc::kFilaMaxima, clock_);
        ASSERT_TRUE(queue) << queue.error().Text();
        svc::Loop loop(svc::Dependencias{
            .logger = logger_,
            .cfg = cfg,
            .client = std::make_shared<const transport::Client>(
                transport::NewClient(cfg, transport::Signer{.clock = &clock_})),
            .cred = {kKey.machineId, kKey.apiKey},
            .queue = std::move(*queue),
            .checkpoint = clock_.Now(),
            .dados = dir_.Path(),
            .fontes = fontes(),
            .acoes = acoes(),
            .clock = &clock_,
        });
        auto run = WithCancel(Context::Background());
        clock_.onWait = [&](const Context&) {
            // Virtual hours pass in moments: the hourly update task ends before the next one is due.
            while (loop.Atualizando()) std::this_thread::sleep_for(1ms);
            aCada(verdade_.Elapsed());
            if (verdade_.Elapsed() >= duracao) run.Cancel();
        };
        loop.Rodar(run.Ctx());
        clock_.onWait = nullptr;
    }

    svc::Fontes fontes() {
        return svc::Fontes{
            .cpu = [this](const Context&) -> Result<double> { return ++coletas_; },
            .ram = [](const Context&) -> Result<collector::RAMStats> {
                return collector::RAMStats{8192, 4096, 50};
            },
            .discos = [this](const Context&) -> Result<std::vector<collector::DiskStats>> {
                leiturasDeDisco_.push_back(clock_.Monotonic());
                return std::vector{collector::DiskStats{"/", 100, 40, 60, 40}};
            },
            .eventos = [](const Time&, long long) -> Result<std::vector<collector::EventEntry>> {
                return std::vector<collector::EventEntry>{};
            },
            .vornDeskID = [](const Context&) -> Result<std::string> { return Failf("não instalado"); },
            .anyDeskID = [](const Context&) -> Result<std::string> { return Failf("não instalado"); },
            .inventario = [](const Context&) { return collector::Inventory{}; },
        };
    }

    static svc::Acoes acoes() {
        return svc::Acoes{
            .desinstalar = [](logging::Logger&) {},
            .atualizarPeloPortal = [](const Context&,
                                      logging::Logger&) { return update::PortalOutcome{.applied = true}; },
            .atualizarPeloServidor = [](const Context&, const transport::Client&, std::string_view,
                                        logging::Logger&) -> Result<void> { return {}; },
            .confirmarAtualizacao = {},
        };
    }

    // Every ingest the server received, in order. A request refused for its signature never reached the
    // handler; the others were taken unless the server was away. The loop sends one request at a time, so
    // the handler's answers come in the order of the record.
    std::vector<Entrega> entregas() {
        std::vector<Entrega> out;
        std::lock_guard lock(mu_);
        std::size_t respondidas = 0;
        for (const auto& r : server_.Requests()) {
            if (r.Path() != "/v1/ingest") continue;
            bool aceita = false;
            if (r.authError.empty()) {
                EXPECT_LT(respondidas, aceitas_.size());
                aceita = respondidas < aceitas_.size() && aceitas_[respondidas];
                ++respondidas;
            }
            out.push_back({numeroDe(r), aceita});
        }
        return out;
    }

    // What the record shows: the numbers taken, in order, and, in order, those whose first delivery failed.
    struct Resumo {
        std::vector<int> aceitas;
        std::vector<int> falharamPrimeiro;
    };
    Resumo resumo() {
        Resumo r;
        std::set<int> vistas;
        for (const auto& e : entregas()) {
            if (vistas.insert(e.numero).second && !e.aceita) r.falharamPrimeiro.push_back(e.numero);
            if (e.aceita) r.aceitas.push_back(e.numero);
        }
        return r;
    }

    // The taken numbers among `quais`, in the order they were taken.
    static std::vector<int> apenas(const std::vector<int>& aceitas, const std::vector<int>& quais) {
        const std::set<int> conjunto(quais.begin(), quais.end());
        std::vector<int> out;
        for (int n : aceitas) {
            if (conjunto.contains(n)) out.push_back(n);
        }
        return out;
    }

    std::size_t naFila() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.Path() / "queue")) ++n;
        return n;
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    TrueClock verdade_{clock_};
    test::FakeServer server_{verdade_};
    std::shared_ptr<logging::MemoryWriter> log_ = std::make_shared<logging::MemoryWriter>();
    std::shared_ptr<logging::Logger> logger_ = std::make_shared<logging::Logger>(log_);
    int coletas_ = 0;  // the loop runs on the test's thread
    std::vector<SteadyClock::time_point> leiturasDeDisco_;
    std::mutex mu_;  // the server's thread answers
    std::function<bool(SteadyClock::duration)> foraDoAr_;
    std::vector<bool> aceitas_;  // the answers, in order: taken or not
};

// Metrics every 20 s. The server is away from minute 10 to 50 of the true time. The machine's clock goes back
// an hour at minute 20 and is set right at 40, so the queue holds snapshots stamped before and after the
// step; from minute 60 to 75 it runs an hour ahead, and the server refuses its signatures. Disks are read
// every minute of the monotonic clock throughout, every snapshot arrives exactly once, and those that waited
// in the queue arrive in the order they were taken.
TEST_F(TimeFaults, WallClockSetBackAndForwardAnHourLosesNothingAndKeepsTheOrder) {
    foraDoAr([](SteadyClock::duration t) { return t >= 10min && t < 50min; });
    struct Passo {
        SteadyClock::duration quando;
        Duration quanto;
    };
    const std::vector<Passo> passos = {{20min, -1h}, {40min, 1h}, {60min, 1h}, {75min, -1h}};
    std::size_t proximo = 0;
    rodar(90min, 20s, [&](SteadyClock::duration t) {
        for (; proximo < passos.size() && t >= passos[proximo].quando; ++proximo) {
            clock_.ShiftWall(passos[proximo].quanto);
        }
    });
    ASSERT_EQ(proximo, passos.size());

    // Metrics every 20 s up to, not including, minute 90; disks on the first of them and every 60 s after.
    ASSERT_EQ(coletas_, 90 * 60 / 20 - 1);
    ASSERT_EQ(leiturasDeDisco_.size(), 90U);
    for (std::size_t i = 1; i < leiturasDeDisco_.size(); ++i) {
        EXPECT_EQ(leiturasDeDisco_[i] - leiturasDeDisco_[i - 1], 60s) << "reading " << i;
    }

    const Resumo r = resumo();
    // 40 minutes away and 15 refused, three snapshots a minute.
    EXPECT_EQ(r.falharamPrimeiro.size(), (40U + 15U) * 3U);
    std::vector<int> todas = r.aceitas;
    std::sort(todas.begin(), todas.end());
    std::vector<int> esperadas(static_cast<std::size_t>(coletas_));
    std::iota(esperadas.begin(), esperadas.end(), 1);
    EXPECT_EQ(todas, esperadas) << "every snapshot taken exactly once";
    EXPECT_EQ(apenas(r.aceitas, r.falharamPrimeiro), r.falharamPrimeiro) << "the queue sent in its order";
    EXPECT_EQ(naFila(), 0U);
    for (const auto& m : log_->Messages()) EXPECT_EQ(m.find("perdido"), std::string::npos) << m;
}

// Metrics every 15 s. The server is away for two hours and ten minutes: 520 snapshots fail, the queue keeps
// the newest 500 of them, and once the server is back those 500 arrive oldest first; everything else arrives
// once, as it was taken.
TEST_F(TimeFaults, ServerAwayForHoursKeepsTheNewest500AndSendsThemOldestFirst) {
    foraDoAr([](SteadyClock::duration t) { return t >= 5min && t < 2h + 15min; });
    rodar(2h + 25min, 15s, [](SteadyClock::duration) {});

    const Resumo r = resumo();
    ASSERT_EQ(r.falharamPrimeiro.size(), 130U * 4U);
    const std::vector<int> guardadas(r.falharamPrimeiro.end() - svc::kFilaMaxima, r.falharamPrimeiro.end());
    EXPECT_EQ(apenas(r.aceitas, r.falharamPrimeiro), guardadas);

    std::set<int> descartadas(r.falharamPrimeiro.begin(), r.falharamPrimeiro.end() - svc::kFilaMaxima);
    std::vector<int> esperadas;
    for (int n = 1; n <= coletas_; ++n) {
        if (!descartadas.contains(n)) esperadas.push_back(n);
    }
    std::vector<int> todas = r.aceitas;
    std::sort(todas.begin(), todas.end());
    EXPECT_EQ(todas, esperadas) << "every snapshot the queue kept, or that never failed, taken exactly once";
    EXPECT_EQ(naFila(), 0U);
}

}  // namespace
}  // namespace vorn
