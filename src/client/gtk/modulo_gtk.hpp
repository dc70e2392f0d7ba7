// The window module's two makers, gathered into its entry table by modulo_gtk.cpp.
#pragma once

#include <functional>
#include <memory>

#include "client/modulo_grafico.hpp"

namespace vorn::client::gtk {

// ModuloGrafico::novaJanela: a GTK 3 window with a WebKitGTK view of the page.
[[nodiscard]] std::unique_ptr<Janela> novaJanela(std::function<Fechamento()> antesDeFechar,
                                                 OpcoesDaJanela opcoes);
// ModuloGrafico::iniciarBandeja: an Ayatana AppIndicator with a GTK menu.
[[nodiscard]] std::unique_ptr<BandejaDoSistema> iniciarBandeja(EventosDaBandeja eventos,
                                                               const fs::path& pastaDoIcone);

}  // namespace vorn::client::gtk
