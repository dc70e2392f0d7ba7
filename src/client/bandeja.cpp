/*
 * Turns a clicked menu entry's action into the matching App call; Nenhuma, which separators and
 * the status line carry, does nothing.
 */
#include "client/bandeja.hpp"

#include "client/app.hpp"

namespace vorn::client {

void executar(App& app, AcaoDaBandeja acao) {
    switch (acao) {
        case AcaoDaBandeja::Mostrar:
            app.mostrar();
            break;
        case AcaoDaBandeja::Esconder:
            app.esconder();
            break;
        case AcaoDaBandeja::Sair:
            app.sair();
            break;
        case AcaoDaBandeja::Nenhuma:
            break;
    }
}

}  // namespace vorn::client
