// The client's window shell: the desktop window that shows the page and carries out the App's window
// operations. Linux: a GTK 3 window with a WebKitGTK view of the page, from the window module
// (modulo_grafico.hpp). Windows: Microsoft Edge's app window
// on the page's address (the WebView2 SDK is not available to this build), or the default browser when Edge
// is missing. Either way the page reaches the App only through the page transport, whose address (token
// included) the shell is given. Every operation may be called from any thread; the shell carries it over
// to its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "client/shell.hpp"

namespace vorn::client {

class App;

struct OpcoesDaJanela {
    std::string endereco;      // the page's address with "#token=<hex>"
    bool escondida = false;    // --startup: the window starts hidden (tray only)
    std::string navegador;     // Windows: msedge.exe (LocalizarNavegador); empty opens the default browser
    fs::path perfil;           // Windows: Edge's profile folder for the client
    fs::path modulo{};         // Linux: the window module's file (kArquivoDoModuloGrafico beside the program)
    bool ferramentas = false;  // Linux: the web inspector (debug builds, on request only)
    // Linux, development builds only (VORN_WINDOW_AUTOMATION): WebKitWebDriver drives the view, and the page
    // gets a fake microphone. The window's end-to-end test starts the client this way.
    bool automacao = false;
};

inline constexpr int kLarguraDaJanela = 1060;
inline constexpr int kAlturaDaJanela = 720;
inline constexpr int kLarguraMinima = 880;
inline constexpr int kAlturaMinima = 600;

class Janela : public Shell {
  public:
    // Runs the shell on the calling thread (the program's main thread) until a quit gets past
    // onBeforeClose. `aoIniciar` is the start-up hook: it runs once on the shell's thread when the window
    // exists. Errors only when the shell cannot run at all.
    [[nodiscard]] virtual Result<void> Rodar(const std::function<void()>& aoIniciar) = 0;
};

// Null when there is nothing to show a window on, and the program then runs without one. Linux: no display
// can be opened; the window module is loaded only when DISPLAY or WAYLAND_DISPLAY names one, and an error
// says it could not be loaded. Windows: the session has no visible desktop; never an error.
[[nodiscard]] Result<std::unique_ptr<Janela>> NovaJanela(App& app, OpcoesDaJanela opcoes);

// Windows: the Edge program (the App Paths registration, then the usual install folders), or empty. Linux:
// empty.
[[nodiscard]] std::string LocalizarNavegador();

}  // namespace vorn::client
