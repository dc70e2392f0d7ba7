/*
 * Samples the machine on timers and gets each sample to the server or into the offline queue.
 * Rodar asks the agenda what is due, picks one job and runs it; the two collecting jobs hand a
 * snapshot to entregar, which sends it, obeys the reply, queues it on failure and rewrites the
 * last-snapshot file. Event collection reuses the latest metrics and moves its checkpoint only
 * when entregar did not lose the snapshot. The inventory and update tasks work on values captured
 * at launch, not on the loop's own members.
 */
#include "svc/loop.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "snapshot/snapshot.hpp"
#include "svc/state.hpp"
#include "transport/ingest.hpp"

namespace vorn::svc {

namespace {

constexpr long long kEventosPorLeitura = 500;
constexpr Duration kPrazoDoInventario = std::chrono::seconds(60);
constexpr Duration kPrazoDoEnvioDoInventario = std::chrono::seconds(20);
constexpr Duration kPrazoDaAtualizacao = std::chrono::seconds(300);

constexpr const char* kAvisoPendente =
    "máquina aguardando aprovação no CRM; os dados ficam em fila até alguém aprovar";
constexpr const char* kAvisoRecusado =
    "o servidor recusou a credencial desta máquina. Ela foi removida ou recusada no CRM. Para cadastrar de "
    "novo, desinstale e instale outra vez com o código do cliente";

// An interval the timers cannot hold (it saturated when read) runs at its default instead.
Duration periodo(Duration lido, std::chrono::seconds padrao) {
    return lido == Duration::max() ? Duration(padrao) : lido;
}

}  // namespace

// Any error other than the two answers about the credential counts as no contact, whatever its
// cause.
std::string estadoDaFalha(const std::optional<Error>& err) {
    if (!err) return kConectado;
    if (Is(*err, transport::ErrAguardandoAprovacao)) return kPendente;
    if (Is(*err, transport::ErrCredencialRecusada)) return kRecusado;
    return kSemContato;
}

// The clock is kept by reference, so d.clock must not be null and must outlive the loop.
Loop::Loop(Dependencias d)
    : logger_(std::move(d.logger)),
      cfg_(std::move(d.cfg)),
      client_(std::move(d.client)),
      cred_(std::move(d.cred)),
      queue_(std::move(d.queue)),
      state_(d.checkpoint),
      dados_(std::move(d.dados)),
      fontes_(std::move(d.fontes)),
      acoes_(std::move(d.acoes)),
      clock_(*d.clock),
      rng_(std::random_device{}()) {}

// The two jthreads are the last members, so they are destroyed, and joined, before anything else.
// Their lambdas take no stop token: the run context or their own deadlines are what cut them
// short.
Loop::~Loop() = default;

void Loop::Rodar(const Context& ctx) {
    const Duration atualizacao = periodo(cfg_.UpdateCheckInterval(), std::chrono::seconds(3600));
    Agenda agenda(clock_.Monotonic(),
                  Periodos{
                      .metricas = periodo(cfg_.MetricsInterval(), std::chrono::seconds(5)),
                      .eventos = periodo(cfg_.EventLogInterval(), std::chrono::seconds(20)),
                      .reenvio = periodo(cfg_.ResendInterval(), std::chrono::seconds(60)),
                      .atualizacao = atualizacao,
                      .primeiraAtualizacao = PrimeiroAtraso(atualizacao, rng_),
                  });
    while (!ctx.Done()) {
        const auto prontas = agenda.Prontas(clock_.Monotonic());
        if (prontas.empty()) {
            // False means the context ended. After a normal wake-up the agenda is asked again,
            // because only Prontas marks a timer as pending.
            if (!clock_.WaitUntil(ctx, agenda.Proxima())) break;
            continue;
        }
        // Several ready at once: one at random now, the others on the following turns.
        std::uniform_int_distribution<std::size_t> sorteio(0, prontas.size() - 1);
        // Taking the first entry instead would favour metrics: with deliveries slower than its
        // period, that timer would be due at every turn and the others would starve.
        const Tarefa t = prontas[sorteio(rng_)];
        // Served before the job: a tick that comes while the job runs stays pending (one at most). The
        // update job only launches its task, so its timer is re-armed a full period from the launch.
        agenda.Servida(t, clock_.Monotonic());
        switch (t) {
            case Tarefa::Metricas:
                coletarMetricas(ctx);
                break;
            case Tarefa::Eventos:
                coletarEventos(ctx);
                break;
            case Tarefa::Reenvio:
                reenviarPendentes(ctx);
                break;
            case Tarefa::Atualizacao:
                dispararAtualizacao(ctx);
                break;
        }
    }
}

// A failed CPU or RAM reading drops the whole tick, since a snapshot without them would report
// zeros as measurements. A failed disk reading only leaves the disks unset.
void Loop::coletarMetricas(const Context& ctx) {
    auto cpu = fontes_.cpu(ctx);
    if (!cpu) {
        logger_->Logf("cpu: {}", cpu.error().Text());
        return;
    }
    auto ram = fontes_.ram(ctx);
    if (!ram) {
        logger_->Logf("ram: {}", ram.error().Text());
        return;
    }
    collector::Snapshot s;
    s.cpuPercent = *cpu;
    s.ram = *ram;
    const SteadyClock::time_point agora = clock_.Monotonic();
    // Disks follow their own interval but are only looked at on a metrics tick: with metrics every
    // 5 s and a disk interval of 12 s, they are read every 15 s.
    if (!lastDiskAt_ || agora - *lastDiskAt_ >= cfg_.DiskInterval()) {
        auto discos = fontes_.discos(ctx);
        if (!discos) {
            logger_->Logf("disk: {}", discos.error().Text());
        } else {
            s.disks = std::move(*discos);
            // Set only on success, so a failed reading is tried again at the next metrics tick and
            // not a whole disk interval later.
            lastDiskAt_ = agora;
        }
    }
    s.collectedAt = clock_.Now().UTC();
    // Kept before the delivery, so coletarEventos can reuse these readings even if this snapshot
    // does not get through.
    lastSnapshot_ = s;
    haveMetrics_ = true;
    (void)entregar(ctx, s);
}

void Loop::coletarEventos(const Context& ctx) {
    auto eventos = fontes_.eventos(state_, kEventosPorLeitura);
    if (!eventos) {
        logger_->Logf("eventlog: {}", eventos.error().Text());
        return;
    }
    std::string vornDesk = idDoVornDesk(ctx);
    std::string anyDesk = idDoAnyDesk(ctx);
    // A known ID is cached and stays non-empty, so from then on a snapshot goes out at each
    // successful event reading, even with no new events.
    if (eventos->empty() && vornDesk.empty() && anyDesk.empty()) return;

    collector::Snapshot s;
    if (haveMetrics_) {
        s.cpuPercent = lastSnapshot_.cpuPercent;
        s.ram = lastSnapshot_.ram;
        s.disks = lastSnapshot_.disks;
    }
    s.eventLogs = std::move(*eventos);
    s.vornDeskID = std::move(vornDesk);
    s.anyDeskID = std::move(anyDesk);
    s.collectedAt = clock_.Now().UTC();
    if (!entregar(ctx, s)) return;  // lost: the same events are read again next time

    // The snapshot is now delivered or queued, or an uninstall order came, so the checkpoint may
    // pass these events. Starting from the current value and taking the newest time makes the
    // result independent of the entries' order and keeps it from moving back.
    Time novo = state_;
    for (const auto& e : s.eventLogs) {
        if (e.time.After(novo)) novo = e.time;
    }
    if (!novo.Equal(state_)) {
        state_ = novo;
        saveState(dados_ / kStateFile, state_);
    }
}

void Loop::reenviarPendentes(const Context& ctx) {
    auto pendentes = queue_.Pending();
    if (!pendentes || pendentes->empty()) return;
    logger_->Logf("reenviando {} snapshot(s) pendente(s)", pendentes->size());
    for (const auto& nome : *pendentes) {
        collector::Snapshot s;
        // An entry that cannot be loaded is dropped; kept, it would fail again in every round.
        if (!queue_.Load(nome, s)) {
            (void)queue_.Remove(nome);
            continue;
        }
        auto prazo = WithTimeout(ctx, kPrazoDeEntrega);
        auto r = client_->Ingest(prazo.Ctx(), cred_.MachineID, cred_.APIKey, s);
        if (!r) {
            logger_->Logf("retry falhou, tentando de novo mais tarde: {}", r.error().Text());
            // Stops at the first failure and leaves the rest queued. With the server out of reach,
            // the job then costs one 20 s deadline at most instead of one for each of up to 500
            // items, during which no other job could run.
            return;
        }
        (void)queue_.Remove(nome);
    }
}

bool Loop::entregar(const Context& ctx, const collector::Snapshot& s) {
    std::optional<Error> falha;
    {
        auto prazo = WithTimeout(ctx, kPrazoDeEntrega);
        auto r = client_->Ingest(prazo.Ctx(), cred_.MachineID, cred_.APIKey, s);
        if (!r) {
            falha = r.error();
        } else {
            if (r->Uninstall) {
                // Returns before the queue and the last-snapshot file are touched, as the machine
                // is being cleared. True tells coletarEventos that nothing was lost.
                acoes_.desinstalar(*logger_);
                return true;
            }
            if (r->WantInventory) dispararInventario(ctx);
            if (r->SupportNovo && ponte_) ponte_->MarcarAviso();
            empresa_ = r->ClientName;
        }
    }
    const std::string estado = estadoDaFalha(falha);
    // Asked after failed deliveries too, with the state they left. Once the action answers false,
    // it is not called again in this loop's life.
    if (aguardandoConfirmacao_ && acoes_.confirmarAtualizacao) {
        aguardandoConfirmacao_ = acoes_.confirmarAtualizacao(estado, !falha, *logger_);
    }

    bool resultado = true;
    if (!falha) {
        // Forgets the last warning, so a refusal that comes back after a good delivery is logged
        // again.
        ultimoAviso_.clear();
    } else {
        avisarFalha(*falha, estado);
        if (auto q = queue_.Enqueue(s); !q) {
            logger_->Logf("fila: {} — este snapshot foi perdido", q.error().Text());
            resultado = false;
        }
    }
    // Most snapshots carry no fresh disks, so the last non-empty list is remembered and the file
    // does not lose them between disk readings.
    if (s.disks && !s.disks->empty()) ultimosDiscos_ = *s.disks;

    // Written after failures as well, so its reader sees the new state. lastSentAt is then the
    // time of the attempt, and lastSentOK tells whether it succeeded; empresa keeps the name from
    // the last successful reply.
    snapshot::WriteTo(dados_ / snapshot::kFileName,
                      snapshot::Stored{
                          .collectedAt = s.collectedAt,
                          .cpuPercent = s.cpuPercent,
                          .ram = s.ram,
                          .disks = ultimosDiscos_.empty()
                                       ? std::nullopt
                                       : std::optional<std::vector<collector::DiskStats>>(ultimosDiscos_),
                          .eventLogs = s.eventLogs,
                          .lastSentAt = clock_.Now().UTC(),
                          .lastSentOK = !falha,
                          .estado = estado,
                          .empresa = empresa_,
                      });
    return resultado;
}

// Logs a pending or refused state once, when it is entered: pending, pending, refused gives two
// lines. Any other failure is logged each time and resets the memory, so a later pending state is
// announced again.
void Loop::avisarFalha(const Error& err, const std::string& estado) {
    if (estado == kPendente || estado == kRecusado) {
        if (ultimoAviso_ == estado) return;
        ultimoAviso_ = estado;
        logger_->Logf("ATENÇÃO: {}", estado == kPendente ? kAvisoPendente : kAvisoRecusado);
        return;
    }
    logger_->Logf("ingest falhou, enfileirando para retry: {}", err.Text());
    ultimoAviso_.clear();
}

// Caches the first non-empty ID for the life of the loop. An error or an empty answer is not
// logged and is simply tried again at the next event reading.
std::string Loop::idDoVornDesk(const Context& ctx) {
    if (vornDeskID_.empty()) {
        if (auto id = fontes_.vornDeskID(ctx)) vornDeskID_ = *id;
    }
    return vornDeskID_;
}

std::string Loop::idDoAnyDesk(const Context& ctx) {
    if (anyDeskID_.empty()) {
        if (auto id = fontes_.anyDeskID(ctx)) anyDeskID_ = *id;
    }
    return anyDeskID_;
}

void Loop::dispararInventario(const Context& ctx) {
    bool livre = false;
    // Testing and setting the guard in one step keeps a second request from starting a task or
    // blocking the loop in a join; a request that comes while one runs is dropped.
    if (!inventariando_->compare_exchange_strong(livre, true)) return;
    // The previous task has cleared the guard, so it is ending: this join is immediate.
    tarefaDeInventario_ = std::jthread([ctx, guarda = inventariando_, logger = logger_, client = client_,
                                        cred = cred_, coletar = fontes_.inventario] {
        // Clears the guard on every way out, the early return included; left set, it would stop
        // all later uploads.
        struct Liberar {
            std::atomic<bool>& g;
            ~Liberar() { g.store(false); }
        } liberar{*guarda};
        collector::Inventory inv;
        {
            // Collection and sending have separate deadlines, so a slow collection does not eat
            // into the 20 s for the upload.
            auto prazo = WithTimeout(ctx, kPrazoDoInventario);
            inv = coletar(prazo.Ctx());
        }
        auto json = collector::EncodeInventory(inv, JsonLayout::Compact);
        if (!json) {
            logger->Logf("inventário: coleta falhou: {}", json.error().Text());
            return;
        }
        auto prazo = WithTimeout(ctx, kPrazoDoEnvioDoInventario);
        if (auto r = client->SendInventory(prazo.Ctx(), cred.MachineID, cred.APIKey, *json); !r) {
            logger->Logf("inventário: envio falhou: {}", r.error().Text());
        }
    });
}

void Loop::dispararAtualizacao(const Context& ctx) {
    bool livre = false;
    if (!atualizando_->compare_exchange_strong(livre, true)) return;
    // The clear guard means the earlier task is at its end, so replacing its jthread, which joins
    // it, does not hold up the loop.
    tarefaDeAtualizacao_ = std::jthread([ctx, guarda = atualizando_, logger = logger_, client = client_,
                                         apiKey = cred_.APIKey, acoes = acoes_] {
        struct Liberar {
            std::atomic<bool>& g;
            ~Liberar() { g.store(false); }
        } liberar{*guarda};
        // One 300 s deadline covers both ways: time spent on the portal is taken from what the
        // server attempt has left.
        auto prazo = WithTimeout(ctx, kPrazoDaAtualizacao);
        const update::PortalOutcome portal = acoes.atualizarPeloPortal(prazo.Ctx(), *logger);
        if (portal.error) logger->Logf("update: {}", portal.error->Text());
        // The server is the fallback whenever the portal applied nothing, whether or not it
        // reported an error.
        if (portal.applied) return;
        if (auto r = acoes.atualizarPeloServidor(prazo.Ctx(), *client, apiKey, *logger); !r) {
            logger->Logf("update: {}", r.error().Text());
        }
    });
}

}  // namespace vorn::svc
