/*
 * Queries, formats and shows the status before the first wait, so even an immediate stop leaves
 * one reading displayed.
 */
#include "client/status_loop.hpp"

#include "svcstatus/svcstatus.hpp"

namespace vorn::client {

void statusLoop(const LacoDeStatus& laco) {
    do {
        const std::string linha = svcstatus::LinhaDeStatus(laco.consultar(kServicoMonitorado));
        laco.mostrar(linha, svcstatus::DicaDaBandeja(linha));
    } while (laco.esperar(kIntervaloDoStatus));
}

}  // namespace vorn::client
