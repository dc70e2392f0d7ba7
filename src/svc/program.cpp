#include "svc/program.hpp"

#include <algorithm>

#include "enroll/enroll.hpp"
#include "svc/state.hpp"
#include "transport/queue.hpp"

namespace vorn::svc {

namespace {

constexpr Duration kJanelaInicialDeEventos = std::chrono::hours(24);

Result<Pronto> tentarIniciar(const Context& ctx) {
    auto cfg = config::Load();
    if (!cfg) return Fail(cfg.error());
    auto client = std::make_shared<const transport::Client>(transport::NewClient(*cfg));
    auto cred = enroll::EnsureEnrolled(ctx, *client, *cfg);
    if (!cred) return Fail(cred.error());
    return Pronto{.cfg = std::move(*cfg), .client = std::move(client), .cred = std::move(*cred)};
}

}  // namespace

Opcoes OpcoesDoSistema() {
    return Opcoes{.fontes = FontesDoSistema(), .acoes = AcoesDoSistema()};
}

bool esperar(const Context& ctx, Duration d, Relogio& relogio) {
    return relogio.EsperarAte(ctx, Depois(relogio.Monotono(), d));
}

std::optional<Pronto> prepare(const Context& ctx, logging::Logger& logger, Relogio& relogio) {
    if (auto h = config::Harden(); !h) {
        logger.Logf("atenção: não foi possível restringir as permissões da pasta de dados: {}",
                    h.error().Text());
    }
    Duration espera = kPrimeiraEspera;
    for (bool primeira = true;; primeira = false) {
        auto pronto = tentarIniciar(ctx);
        if (pronto) return std::move(*pronto);
        if (primeira) {
            logger.Logf("agente ainda não pôde iniciar ({}); vai continuar tentando", pronto.error().Text());
        }
        if (!esperar(ctx, espera, relogio)) return std::nullopt;
        espera = std::min(espera * 2, kEsperaMaxima);
    }
}

AgentProgram::AgentProgram(std::shared_ptr<logging::Logger> logger, Opcoes opcoes)
    : logger_(std::move(logger)), opcoes_(std::move(opcoes)) {}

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
    Relogio& relogio = opcoes_.relogio ? *opcoes_.relogio : RelogioDoSistema();
    auto pronto = prepare(ctx, *logger_, relogio);
    if (!pronto) return;
    logger_->Logf("agente pronto, machine_id={}", pronto->cred.MachineID);

    auto queue = transport::NewQueue(kFilaMaxima);
    if (!queue) {
        logger_->Logf("fila: {}", queue.error().Text());
        return;
    }
    auto dados = config::Dir();
    if (!dados) {
        logger_->Logf("fila: {}", dados.error().Text());
        return;
    }
    Time checkpoint = loadState(*dados / kStateFile);
    if (checkpoint.IsZero()) checkpoint = relogio.Agora().Add(-kJanelaInicialDeEventos);

    Loop loop(Dependencias{
        .logger = logger_,
        .cfg = pronto->cfg,
        .client = pronto->client,
        .cred = pronto->cred,
        .queue = std::move(*queue),
        .checkpoint = checkpoint,
        .dados = *dados,
        .fontes = opcoes_.fontes,
        .acoes = opcoes_.acoes,
        .relogio = &relogio,
    });

    auto ponte = broker::New(pronto->client, pronto->cred.MachineID, pronto->cred.APIKey, logger_);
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
