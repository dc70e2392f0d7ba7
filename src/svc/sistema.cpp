// The loop's sources and actions on this machine.
#include "collector/eventlog.hpp"
#include "collector/inventory.hpp"
#include "collector/metrics.hpp"
#include "collector/remote_ids.hpp"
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

Acoes AcoesDoSistema(const std::filesystem::path& dataDir) {
    return Acoes{
        .desinstalar = [](logging::Logger& logger) { desinstalarTudo(logger); },
        .atualizarPeloPortal =
            [dataDir](const Context& ctx, logging::Logger& logger) {
                return update::CheckPortalAndApply(ctx, logger, update::AmbientePadrao(dataDir));
            },
        .atualizarPeloServidor =
            [dataDir](const Context& ctx, const transport::Client& client, std::string_view apiKey,
                      logging::Logger& logger) {
                return update::CheckAndApply(ctx, client.HTTP(), client.BaseURL(), apiKey, logger,
                                             update::AmbientePadrao(dataDir));
            },
    };
}

}  // namespace vorn::svc
