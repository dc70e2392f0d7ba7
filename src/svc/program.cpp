#include "svc/program.hpp"

#include <algorithm>

#include "enroll/enroll.hpp"
#include "svc/state.hpp"
#include "transport/queue.hpp"

namespace vorn::svc {

namespace {

constexpr Duration kJanelaInicialDeEventos = std::chrono::hours(24);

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

bool esperar(const Context& ctx, Duration d, Clock& clock) {
    return clock.WaitUntil(ctx, Depois(clock.Monotonic(), d));
}

std::optional<Pronto> prepare(const Context& ctx, logging::Logger& logger, const config::Locations& at,
                              Clock& clock) {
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
        espera = std::min(espera * 2, kEsperaMaxima);
    }
}

AgentProgram::AgentProgram(std::shared_ptr<logging::Logger> logger, config::Locations at, Opcoes opcoes)
    : logger_(std::move(logger)), at_(std::move(at)), opcoes_(std::move(opcoes)) {}

AgentProgram::~AgentProgram() {
    (void)Stop();
    if (task_.joinable()) task_.join();
}

Result<void> AgentProgram::Start() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_->Cancel();
    if (task_.joinable()) task_.join();
    cancel_.emplace(WithCancel(Context::Background()));
    {
        std::lock_guard running(runningMu_);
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
    return ended_.wait_for(running, limit, [this] { return !running_; });
}

void AgentProgram::run(const Context& ctx) {
    Clock& clock = *opcoes_.clock;
    auto pronto = prepare(ctx, *logger_, at_, clock);
    if (!pronto) return;
    logger_->Logf("agente pronto, machine_id={}", pronto->cred.MachineID);

    auto queue = transport::NewQueue(at_.dataDir, kFilaMaxima, clock);
    if (!queue) {
        logger_->Logf("fila: {}", queue.error().Text());
        return;
    }
    Time checkpoint = loadState(at_.dataDir / kStateFile);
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
        if (auto started = (*ponte)->Start(ctx); !started) ponte = Fail(started.error());
    }
    if (!ponte) {
        logger_->Logf("ponte local do suporte indisponível: {}", ponte.error().Text());
    } else {
        loop.UsarPonte(std::move(*ponte));
    }

    loop.Rodar(ctx);
}

}  // namespace vorn::svc
