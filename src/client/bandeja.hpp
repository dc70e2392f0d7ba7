// The notification-area icon and its menu. The menu is one fixed table, drawn by each platform's tray
// (Ayatana AppIndicator on Linux, Shell_NotifyIcon on Windows): "Abrir painel", the status line (disabled,
// rewritten by the status loop), "Fechar janela" and "Sair", with separators between. The tray only reports
// which item was clicked and when its loop ended; what that means is the App's business.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "client/shell.hpp"

namespace vorn::client {

enum class AcaoDaBandeja { Nenhuma, Mostrar, Esconder, Sair };

struct ItemDaBandeja {
    std::string_view titulo;  // empty for a separator
    std::string_view dica;
    bool habilitado = false;
    AcaoDaBandeja acao = AcaoDaBandeja::Nenhuma;
    [[nodiscard]] constexpr bool separador() const { return titulo.empty(); }
};

inline constexpr std::string_view kDicaInicial = "Vorn Suporte";
inline constexpr std::array<ItemDaBandeja, 6> kMenuDaBandeja{{
    {"Abrir painel", "Mostra a janela do suporte", true, AcaoDaBandeja::Mostrar},
    {},
    {"Monitoramento: verificando...", "", false, AcaoDaBandeja::Nenhuma},
    {},
    {"Fechar janela", "O monitoramento continua rodando", true, AcaoDaBandeja::Esconder},
    {"Sair", "Encerra o Vorn Suporte por completo", true, AcaoDaBandeja::Sair},
}};
// The status line's position in kMenuDaBandeja.
inline constexpr std::size_t kItemDeStatus = 2;

class App;
// The click's action on the App: mostrar, esconder or sair.
void executar(App& app, AcaoDaBandeja acao);

// A menu entry as the platform's menu holds it now, read back for tests and diagnostics.
struct ItemMostrado {
    std::string titulo;  // empty for a separator
    bool habilitado = false;
    bool separador = false;
    friend bool operator==(const ItemMostrado&, const ItemMostrado&) = default;
};

class BandejaDoSistema : public Bandeja {
  public:
    // Sets the status item's title and the icon's tooltip; from any thread.
    virtual void DefinirStatus(const std::string& linha, const std::string& dica) = 0;
    // Whether the icon is shown by the system now.
    [[nodiscard]] virtual bool IconeVisivel() const = 0;
    // The menu as the platform holds it, and the icon's tooltip.
    [[nodiscard]] virtual std::vector<ItemMostrado> Menu() const = 0;
    [[nodiscard]] virtual std::string Dica() const = 0;
};

struct EventosDaBandeja {
    // An enabled item was clicked.
    std::function<void(AcaoDaBandeja)> aoClicar;
    // The tray's loop ended (after Quit, or because the icon could not be made or was lost for good).
    std::function<void()> aoTerminar;
};

// Starts the tray. Linux: on the GTK main thread, after NovaJanela made the window (the tray comes from the
// same window module; null when it was not loaded); the tray lives in GTK's main loop and
// its icon is written as a PNG into `pastaDoIcone` (the status notifier protocol names icons by file); it
// counts as ended whenever no status notifier host is on the session bus. Windows: the tray's own thread
// with a hidden window and its message loop; `pastaDoIcone` is unused (the icon is a resource). The
// accessors Menu and Dica read the platform's menu: on Linux call them on GTK's thread.
[[nodiscard]] std::unique_ptr<BandejaDoSistema> IniciarBandeja(EventosDaBandeja eventos,
                                                               const fs::path& pastaDoIcone);

}  // namespace vorn::client
