// The monitoring loop: one thread that waits on four timers and runs one job per tick (metrics, system
// error events, resending the offline queue, the update check), delivering each snapshot to the monitoring
// server, acting on the server's orders, queueing what could not be delivered and rewriting the
// last-snapshot file for the desktop client.
//
// Every job and every delivery runs on the loop's thread, so the record needs no lock. The inventory upload
// and the update check run in a task of their own each, behind an atomic guard that lets one run at a time;
// those tasks only use the client, the credential and the logger, which never change after start-up.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "broker/broker.hpp"
#include "collector/inventory.hpp"
#include "collector/snapshot_record.hpp"
#include "config/config.hpp"
#include "logging/logging.hpp"
#include "store/store.hpp"
#include "svc/agenda.hpp"
#include "transport/client.hpp"
#include "transport/queue.hpp"
#include "update/update.hpp"

namespace vorn::svc {

// What the loop reads from the machine. FontesDoSistema() reads this machine; tests substitute.
struct Fontes {
    std::function<Result<double>(const Context&)> cpu;
    std::function<Result<collector::RAMStats>(const Context&)> ram;
    std::function<Result<std::vector<collector::DiskStats>>(const Context&)> discos;
    std::function<Result<std::vector<collector::EventEntry>>(const Time& since, long long max)> eventos;
    std::function<Result<std::string>(const Context&)> vornDeskID;
    std::function<Result<std::string>(const Context&)> anyDeskID;
    std::function<collector::Inventory(const Context&)> inventario;
};
// The inventory is stamped with the clock's wall time.
[[nodiscard]] Fontes FontesDoSistema(Clock& clock);

// The actions that leave the loop's routine. AcoesDoSistema() performs them for real.
struct Acoes {
    // Removes everything from this machine (returns once the removal script is launched or has failed).
    std::function<void(logging::Logger&)> desinstalar;
    // The update check's two ways: the download portal, saying whether it applied a release and why not...
    std::function<update::PortalOutcome(const Context&, logging::Logger&)> atualizarPeloPortal;
    // ...and the monitoring server, with the server client's HTTP client, base address and the API key.
    std::function<Result<void>(const Context&, const transport::Client&, std::string_view apiKey,
                               logging::Logger&)>
        atualizarPeloServidor;
    // After a delivery, with the connection state it left and whether it connected: confirms a swap to
    // this version that waits for it (update::ConfirmarAtualizacao); gives whether one is still awaited.
    // Empty: nothing to confirm.
    std::function<bool(std::string_view estado, bool conectou, logging::Logger&)> confirmarAtualizacao;
};
// The update check works in the data directory `dataDir`.
[[nodiscard]] Acoes AcoesDoSistema(const std::filesystem::path& dataDir);

// Connection states, as stored in the last-snapshot file.
inline constexpr const char* kConectado = "conectado";
inline constexpr const char* kPendente = "pendente";
inline constexpr const char* kRecusado = "recusado";
inline constexpr const char* kSemContato = "sem_contato";

// The state a delivery error leaves the machine in (no error: "conectado").
[[nodiscard]] std::string estadoDaFalha(const std::optional<Error>& err);

// The queue's bound, and how long each delivery or resent item may take.
inline constexpr std::int64_t kFilaMaxima = 500;
inline constexpr Duration kPrazoDeEntrega = std::chrono::seconds(20);

struct Dependencias {
    std::shared_ptr<logging::Logger> logger;
    config::Config cfg;
    std::shared_ptr<const transport::Client> client;
    store::Credential cred;
    transport::Queue queue;
    Time checkpoint;
    std::filesystem::path dados;  // where state.json and last-snapshot.json are written
    Fontes fontes;
    Acoes acoes;
    Clock* clock = &SystemClock();  // wall time for records and queue names, monotonic time for timers
};

class Loop {
  public:
    explicit Loop(Dependencias d);
    ~Loop();  // waits for a running inventory or update task, which end with the run context
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // The optional local support bridge; the loop marks its notice when the server says a message waits.
    void UsarPonte(std::unique_ptr<broker::Broker> ponte) { ponte_ = std::move(ponte); }

    // Waits on the four timers and runs their jobs until `ctx` ends. Nothing runs at the start.
    void Rodar(const Context& ctx);

    void coletarMetricas(const Context& ctx);
    void coletarEventos(const Context& ctx);
    void reenviarPendentes(const Context& ctx);
    // True when the snapshot was delivered, queued after a failed delivery, or brought an uninstall order;
    // false only when it was lost.
    bool entregar(const Context& ctx, const collector::Snapshot& s);
    void dispararInventario(const Context& ctx);
    void dispararAtualizacao(const Context& ctx);

    [[nodiscard]] const Time& Checkpoint() const noexcept { return state_; }
    // Whether an update check is running (its guard is set).
    [[nodiscard]] bool Atualizando() const noexcept { return atualizando_->load(); }

  private:
    void avisarFalha(const Error& err, const std::string& estado);
    std::string idDoVornDesk(const Context& ctx);
    std::string idDoAnyDesk(const Context& ctx);

    std::shared_ptr<logging::Logger> logger_;
    config::Config cfg_;
    std::shared_ptr<const transport::Client> client_;
    store::Credential cred_;
    transport::Queue queue_;
    std::unique_ptr<broker::Broker> ponte_;
    Time state_;
    std::filesystem::path dados_;
    Fontes fontes_;
    Acoes acoes_;
    Clock& clock_;
    std::mt19937_64 rng_;

    collector::Snapshot lastSnapshot_;
    bool haveMetrics_ = false;
    // When the disks were last read, on the monotonic clock (none yet: the first tick reads them), so
    // setting the wall clock back or forth neither holds the readings back nor hurries them.
    std::optional<SteadyClock::time_point> lastDiskAt_;
    std::vector<collector::DiskStats> ultimosDiscos_;
    std::string vornDeskID_;
    std::string anyDeskID_;
    std::string ultimoAviso_;
    std::string empresa_;
    // Until the first delivery tells: whether a swap to this version waits for its confirmation.
    bool aguardandoConfirmacao_ = true;

    // Shared with the tasks, which may outlive a job but not the loop (the destructor joins them).
    std::shared_ptr<std::atomic<bool>> atualizando_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> inventariando_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread tarefaDeInventario_;
    std::jthread tarefaDeAtualizacao_;
};

}  // namespace vorn::svc
