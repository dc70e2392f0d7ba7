/*
 * Takes the agent from service start to a running monitoring loop and down again. Start launches a
 * task that clears leftovers, stays in prepare until configuration and credential are there, opens
 * the queue, restores the checkpoint and enters the loop. Stop only cancels that task's context;
 * Wait and the destructor are what wait for its end. mu_ orders Start and Stop, while runningMu_
 * covers just the flag Wait sleeps on, so a waiting caller does not block Stop.
 */
#include "svc/program.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "enroll/enroll.hpp"
#include "snapshot/snapshot.hpp"
#include "svc/state.hpp"
#include "transport/queue.hpp"

namespace vorn::svc {

namespace {

// How far back events are read when no checkpoint has been saved yet.
constexpr Duration kJanelaInicialDeEventos = std::chrono::hours(24);

// Reads the configuration afresh at each attempt, so one written while the agent waits is picked
// up without a restart. The client's signer keeps a pointer to the clock, which must therefore
// outlive the client.
Result<Pronto> tentarIniciar(const Context& ctx, const config::Locations& at, Clock& clock) {
    auto cfg = config::Load(at.dataDir);
    if (!cfg) return Fail(cfg.error());
    auto client = std::make_shared<const transport::Client>(
        transport::NewClient(*cfg, transport::Signer{.clock = &clock}));
    auto cred = enroll::EnsureEnrolled(ctx, *client, *cfg, at);
    if (!cred) return Fail(cred.error());
    return Pronto{.cfg = std::move(*cfg), .client = std::move(client), .cred = std::move(*cred)};
}

}  // namespace

Opcoes OpcoesDoSistema(const config::Locations& at) {
    return Opcoes{.fontes = FontesDoSistema(SystemClock()), .acoes = AcoesDoSistema(at.dataDir)};
}

void limparTemporarios(const std::filesystem::path& dataDir) {
    // The files of the data directory that are replaced whole (WriteFileAtomic, temporary file beside them).
    static constexpr std::array<std::string_view, 6> kSubstituidos = {
        snapshot::kFileName,     kStateFile,    "config.json", "credentials.dat",
        "credentials.dat.sonda", "broker.json",
    };
    // Listed first, then removed: the folder is not changed under its own listing.
    std::vector<std::filesystem::path> restos;
    // A folder that cannot be opened sets ec, and the loop then does nothing.
    std::error_code ec;
    std::filesystem::directory_iterator it(dataDir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        // Uses its own error code, so one entry whose type cannot be read does not end the
        // listing.
        if (it->is_directory(typeEc)) continue;
        const auto alvo = AtomicTempTarget(PathToUTF8(it->path().filename()));
        if (alvo && std::find(kSubstituidos.begin(), kSubstituidos.end(), *alvo) != kSubstituidos.end())
            restos.push_back(it->path());
    }
    for (const auto& resto : restos) {
        std::error_code removeEc;
        std::filesystem::remove(resto, removeEc);
    }
}

bool esperar(const Context& ctx, Duration d, Clock& clock) {
    return clock.WaitUntil(ctx, Depois(clock.Monotonic(), d));
}

std::optional<Pronto> prepare(const Context& ctx, logging::Logger& logger, const config::Locations& at,
                              Clock& clock) {
    // Failing to restrict the folder is only logged; start-up goes on.
    if (auto h = config::Harden(at.dataDir); !h) {
        logger.Logf("atenção: não foi possível restringir as permissões da pasta de dados: {}",
                    h.error().Text());
    }
    Duration espera = kPrimeiraEspera;
    for (bool primeira = true;; primeira = false) {
        auto pronto = tentarIniciar(ctx, at, clock);
        if (pronto) return std::move(*pronto);
        if (primeira) {
            logger.Logf("agente ainda não pôde iniciar ({}); vai continuar tentando", pronto.error().Text());
        }
        if (!esperar(ctx, espera, clock)) return std::nullopt;
        // Doubled after each wait and capped: 15, 30, 60, 120, 240, then 300 s from there on.
        espera = std::min(espera * 2, kEsperaMaxima);
    }
}

AgentProgram::AgentProgram(std::shared_ptr<logging::Logger> logger, config::Locations at, Opcoes opcoes)
    : logger_(std::move(logger)), at_(std::move(at)), opcoes_(std::move(opcoes)) {}

AgentProgram::~AgentProgram() {
    (void)Stop();
    // Joined here and not left to the jthread's destructor: runningMu_ and ended_ are declared
    // after task_, so they would be destroyed first while the ending task still uses them.
    if (task_.joinable()) task_.join();
}

Result<void> AgentProgram::Start() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_->Cancel();
    // The earlier run must be over before its context is replaced and before a new one writes to
    // the same data directory. run does not lock mu_, so joining under it does not deadlock.
    if (task_.joinable()) task_.join();
    cancel_.emplace(WithCancel(Context::Background()));
    {
        std::lock_guard running(runningMu_);
        // Set before the launch, so a Wait right after Start cannot take the new task for one that
        // has ended.
        running_ = true;
    }
    task_ = std::jthread([this, ctx = cancel_->Ctx()] {
        run(ctx);
        std::lock_guard running(runningMu_);
        running_ = false;
        ended_.notify_all();
    });
    return {};
}

Result<void> AgentProgram::Stop() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_->Cancel();
    return {};
}

bool AgentProgram::Wait(Duration limit) {
    std::unique_lock running(runningMu_);
    // Returns true at once when no task is running, also before the first Start, and false when
    // the limit passes first.
    return ended_.wait_for(running, limit, [this] { return !running_; });
}

void AgentProgram::run(const Context& ctx) {
    Clock& clock = *opcoes_.clock;
    // Start joined any earlier run task, and the command line only writes config.json before it restarts
    // the service: nothing is replacing these files now.
    limparTemporarios(at_.dataDir);
    auto pronto = prepare(ctx, *logger_, at_, clock);
    // Empty only when the context ended while waiting, so there is nothing to report.
    if (!pronto) return;
    logger_->Logf("agente pronto, machine_id={}", pronto->cred.MachineID);

    auto queue = transport::NewQueue(at_.dataDir, kFilaMaxima, clock);
    if (!queue) {
        logger_->Logf("fila: {}", queue.error().Text());
        return;
    }
    Time checkpoint = loadState(at_.dataDir / kStateFile);
    // Without a saved checkpoint, event collection starts 24 hours back instead of at the zero
    // time.
    if (checkpoint.IsZero()) checkpoint = clock.Now().Add(-kJanelaInicialDeEventos);

    Loop loop(Dependencias{
        .logger = logger_,
        .cfg = pronto->cfg,
        .client = pronto->client,
        .cred = pronto->cred,
        .queue = std::move(*queue),
        .checkpoint = checkpoint,
        .dados = at_.dataDir,
        .fontes = opcoes_.fontes,
        .acoes = opcoes_.acoes,
        .clock = &clock,
    });

    auto ponte =
        broker::New(pronto->client, pronto->cred.MachineID, pronto->cred.APIKey, logger_, at_.dataDir);
    if (ponte) {
        // A failed start is folded into the same result as a failed creation, so both reach the
        // one log line below and the agent runs on without the bridge.
        if (auto started = (*ponte)->Start(ctx); !started) ponte = Fail(started.error());
    }
    if (!ponte) {
        logger_->Logf("ponte local do suporte indisponível: {}", ponte.error().Text());
    } else {
        // The loop now owns the bridge, which is destroyed with it when run returns, before
        // running_ turns false.
        loop.UsarPonte(std::move(*ponte));
    }

    loop.Rodar(ctx);
}

}  // namespace vorn::svc
