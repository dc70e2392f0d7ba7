// The agent's service program: the object the service layer starts and stops. Start launches one task that
// waits, retrying with a growing delay, until there is a valid configuration and a credential, then opens
// the offline queue, starts the local support bridge and runs the monitoring loop until Stop.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "broker/broker.hpp"
#include "config/config.hpp"
#include "config/locations.hpp"
#include "logging/logging.hpp"
#include "store/store.hpp"
#include "svc/agenda.hpp"
#include "svc/loop.hpp"
#include "svc/service_layer.hpp"
#include "transport/client.hpp"

namespace vorn::svc {

// What the program uses besides its locations; OpcoesDoSistema() is this machine, tests substitute
// sources, actions and the clock.
struct Opcoes {
    Fontes fontes;
    Acoes acoes;
    Clock* clock = &SystemClock();
};
// The update check's actions work in the data directory of `at`.
[[nodiscard]] Opcoes OpcoesDoSistema(const config::Locations& at);

// The first wait after a failed start-up attempt, and the longest.
inline constexpr Duration kPrimeiraEspera = std::chrono::seconds(15);
inline constexpr Duration kEsperaMaxima = std::chrono::seconds(300);

struct Pronto {
    config::Config cfg;
    std::shared_ptr<const transport::Client> client;
    store::Credential cred;
};

// Retries loading the configuration from the data directory of `at` and obtaining the credential (15 s,
// doubling to 300 s, on the clock's monotonic time) until both succeed; nullopt when the context ended
// first. Only the first failure is logged.
[[nodiscard]] std::optional<Pronto> prepare(const Context& ctx, logging::Logger& logger,
                                            const config::Locations& at, Clock& clock);

// Removes what a process killed in the middle of replacing one of the agent's files in the data directory
// `dataDir` left behind: the temporary files of last-snapshot.json, state.json, config.json, credentials.dat
// (and its save probe) and broker.json. The queue's own are the queue's (NewQueue). Nothing else is touched.
// For the start of the run task, before anything of this process writes there.
void limparTemporarios(const std::filesystem::path& dataDir);

// True when `d` elapsed on the clock's monotonic time, false when the context ended first.
bool esperar(const Context& ctx, Duration d, Clock& clock);

class AgentProgram final : public Program {
  public:
    AgentProgram(std::shared_ptr<logging::Logger> logger, config::Locations at, Opcoes opcoes);
    // Stops the run task and waits for it (the loop's job in progress, the bridge's shutdown).
    ~AgentProgram() override;
    AgentProgram(const AgentProgram&) = delete;
    AgentProgram& operator=(const AgentProgram&) = delete;

    // Launches the run task and returns at once, also while the agent still waits for its configuration.
    Result<void> Start() override;
    // Asks the run task to end and returns at once.
    Result<void> Stop() override;
    // True once the run task has ended: the loop's job in progress returned and the bridge shut down.
    bool Wait(Duration limit) override;

  private:
    void run(const Context& ctx);

    std::shared_ptr<logging::Logger> logger_;
    config::Locations at_;
    Opcoes opcoes_;
    std::mutex mu_;
    std::optional<CancelScope> cancel_;
    std::jthread task_;
    // Whether a run task is under way; guarded by runningMu_, announced on ended_ when it turns false.
    std::mutex runningMu_;
    std::condition_variable ended_;
    bool running_ = false;
};

}  // namespace vorn::svc
