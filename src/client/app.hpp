// The App core: the object the page calls, as far as the window and its quitting go. The shell and the tray
// arrive once, through the start-up hook; until then every window operation is skipped. Closing the window
// only hides it unless a full quit was asked for (encerrando) or the update installer has been started
// (instaladorAberto), so the tray and the status line stay.
#pragma once

#include <atomic>
#include <string>

#include "base/context.hpp"
#include "client/shell.hpp"

namespace vorn::client {

// The two process-wide flags, which only ever go from false to true, and the context of the page's calls.
// One instance per process, made by the program's entry and shared with the update flow.
struct SinaisDoProcesso {
    std::atomic<bool> encerrando{false};        // a full quit was asked for (tray "Sair", Encerrar)
    std::atomic<bool> instaladorAberto{false};  // the update flow has launched the new installer
    // Ends with the full quit: the page's calls (downloads, bridge calls, portal checks) run under it, so a
    // quit ends them at once and nothing is started after it.
    const CancelScope chamadas = WithCancel(Context::Background());

    void Encerrar() {
        encerrando.store(true);
        chamadas.Cancel();
    }
};

enum class Fechamento { Permitir, Vetar };

class App {
  public:
    explicit App(SinaisDoProcesso& sinais) : sinais_(sinais) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The start-up hook: the shell (the run-time context every window operation needs) and the tray, which
    // is null when it could not be started. Called once.
    void AoIniciar(Shell* shell, Bandeja* bandeja);

    // Bound methods of the page.
    void TrazerParaFrente();  // show and un-minimise
    void Encerrar();          // full quit
    // Opens an address in the user's browser through the shell ("Downloads" opens the portal).
    void AbrirEndereco(const std::string& endereco);

    // The shell's before-close hook.
    [[nodiscard]] Fechamento onBeforeClose();

    // The tray's actions: "Abrir painel", "Fechar janela", "Sair", and the end of the tray's loop.
    void mostrar();
    void esconder();
    void sair();
    void onExit();

  private:
    SinaisDoProcesso& sinais_;
    std::atomic<Shell*> shell_{nullptr};
    std::atomic<Bandeja*> bandeja_{nullptr};
    std::atomic<bool> bandejaEncerrada_{false};
};

}  // namespace vorn::client
