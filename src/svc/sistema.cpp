// The loop's sources and actions on this machine.
#include "collector/eventlog.hpp"
#include "collector/inventory.hpp"
#include "collector/metrics.hpp"
#include "collector/remote_ids.hpp"
#include "snapshot/snapshot.hpp"
#include "svc/loop.hpp"
#include "svc/remocao.hpp"

namespace vorn::svc {

Fontes FontesDoSistema(Clock& clock) {
    return Fontes{
        .cpu = [](const Context& ctx) { return collector::CPUPercent(ctx); },
        .ram = [](const Context& ctx) { return collector::RAM(ctx); },
        .discos = [](const Context& ctx) { return collector::Disks(ctx); },
        .eventos = [](const Time& since, long long max) { return collector::EventLogs(since, max); },
        .vornDeskID = [](const Context& ctx) { return collector::VornDeskID(ctx); },
        .anyDeskID = [](const Context& ctx) { return collector::AnyDeskID(ctx); },
        .inventario = [&clock](const Context& ctx) { return collector::CollectInventory(ctx, clock); },
    };
}

namespace {

// The machine's update settings, with the state the last delivery left (from the last-snapshot file).
update::Ambiente ambienteDeAtualizacao(const std::filesystem::path& dataDir) {
    auto ambiente = update::AmbientePadrao(dataDir);
    // When no snapshot can be read, estadoDeEntrega stays as AmbientePadrao set it.
    if (auto ultimo = snapshot::ReadFrom(dataDir / snapshot::kFileName))
        ambiente.estadoDeEntrega = ultimo->estado;
    return ambiente;
}

}  // namespace

// The update lambdas copy dataDir, since they run long after this call returns and its argument
// may be gone.
Acoes AcoesDoSistema(const std::filesystem::path& dataDir) {
    return Acoes{
        .desinstalar = [](logging::Logger& logger) { desinstalarTudo(logger); },
        .atualizarPeloPortal =
            [dataDir](const Context& ctx, logging::Logger& logger) {
                // The environment is built inside the call, not once at start-up, so every check
                // sees the state of the latest delivery on disk.
                return update::CheckPortalAndApply(ctx, logger, ambienteDeAtualizacao(dataDir));
            },
        .atualizarPeloServidor =
            [dataDir](const Context& ctx, const transport::Client& client, std::string_view apiKey,
                      logging::Logger& logger) {
                // Goes through the client's own HTTP object and base URL, so the check reaches the
                // same server as the deliveries.
                return update::CheckAndApply(ctx, client.HTTP(), client.BaseURL(), apiKey, logger,
                                             ambienteDeAtualizacao(dataDir));
            },
        .confirmarAtualizacao =
            [dataDir](std::string_view estado, bool conectou, logging::Logger& logger) {
                // Takes the plain defaults without reading the snapshot file, because the caller
                // passes the state in directly.
                return update::ConfirmarAtualizacao(update::AmbientePadrao(dataDir), estado, conectou,
                                                    logger);
            },
    };
}

}  // namespace vorn::svc
