// Linux: the window shell and the tray live in a module of their own (libvornsuporte-gtk.so, installed
// beside the program), the only part of the client that links GTK 3, WebKitGTK 4.1 and Ayatana
// AppIndicator. The program loads it only when a display is available: loading those libraries maps and
// relocates some forty megabytes, which a client without a display (guard, page transport and status loop
// only) would carry for nothing. The module hands the program one table of entry points; only these
// types cross between the two, which are built together from the same headers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/files.hpp"
#include "client/app.hpp"
#include "client/bandeja.hpp"
#include "client/janela.hpp"

namespace vorn::client {

inline constexpr std::string_view kArquivoDoModuloGrafico = "libvornsuporte-gtk.so";
inline constexpr const char* kEntradaDoModuloGrafico = "vorn_modulo_grafico";

struct ModuloGrafico {
    // The build's version: a module left over from another build is not used.
    std::string_view versao;
    // Initialises GTK and makes the window; null when no display can be opened. `antesDeFechar` is the
    // App's onBeforeClose.
    std::unique_ptr<Janela> (*novaJanela)(std::function<Fechamento()> antesDeFechar, OpcoesDaJanela opcoes);
    // IniciarBandeja, on GTK's thread after novaJanela.
    std::unique_ptr<BandejaDoSistema> (*iniciarBandeja)(EventosDaBandeja eventos,
                                                        const fs::path& pastaDoIcone);
};

// The module's one exported symbol (kEntradaDoModuloGrafico).
using EntradaDoModuloGrafico = const ModuloGrafico* (*)();

}  // namespace vorn::client

extern "C" {
[[gnu::visibility("default")]] const vorn::client::ModuloGrafico* vorn_modulo_grafico();
}
