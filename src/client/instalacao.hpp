// Installation management from the client's window: install the application, switch the monitoring on,
// repair or restart the service, and remove everything again behind the administrative password. The
// client does none of it with its own rights: it runs the installation package, the agent with its
// command line, or a temporary copy of itself with --uninstall-panel, elevated through an Elevator. Every
// outcome reaches the page as an InstallResult whose message is shown unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "client/install_result.hpp"
#include "elevate/elevate.hpp"

namespace vorn::client {

struct PanelState {
    bool Instalado = false;      // PanelPath exists
    bool RodandoDaqui = false;   // the running executable is PanelPath (letter case ignored)
    bool AutoStart = false;      // the logon shortcut exists
    std::string Caminho;         // PanelPath
    bool SenhaDefinida = false;  // the build carries an administrative hash
    friend bool operator==(const PanelState&, const PanelState&) = default;
};

struct ServiceConfigView {
    std::string ServerURL;  // from the agent's config.json; empty when it cannot be loaded
};

// The page's JSON: {"ok","mensagem"}, {"instalado","rodandoDaqui","autoStart","caminho","senhaDefinida"},
// {"serverURL"}.
void to_json(Json& j, const InstallResult& r);
void to_json(Json& j, const PanelState& s);
void to_json(Json& j, const ServiceConfigView& v);

// Where the product is installed (appinfo's paths by default).
struct Layout {
    std::string InstallDir;
    std::string AgentPath;
    std::string PanelPath;
    std::string StartMenuShortcut;
    std::string StartupShortcut;
};
[[nodiscard]] Layout LayoutPadrao();

// What the removal run does to the machine, replaceable so tests can record it.
struct AcoesDoSistema {
    // Waits for the process to end (at most `limite`), then pauses `pausa`; returns at once when the process
    // cannot be opened (it has already ended).
    std::function<void(long pid, std::chrono::milliseconds limite, std::chrono::milliseconds pausa)>
        aguardarProcesso;
    // Runs the program with one argument, hidden, waits for it and ignores how it ended.
    std::function<void(const std::string& programa, const std::string& argumento)> rodarSilencioso;
    std::function<void(std::chrono::milliseconds)> dormir;
    // Starts the deletion of the running copy's folder a few seconds after this process ends.
    std::function<void(const std::string& executavel)> limparCopiaTemporaria;
};
[[nodiscard]] AcoesDoSistema AcoesReais();

struct DependenciasDaInstalacao {
    elevate::Elevator* elevador = nullptr;  // required
    fs::path pastaTemporaria;               // the user's temporary folder
    Layout layout = LayoutPadrao();
    std::string executavel;  // the running executable, links resolved (caminhoAtual)
    std::string hashAdmin;   // the build's administrative hash (adminauth::Hash())
    fs::path pastaDeDados;   // the agent's data directory, for ServiceConfig
    long pid = 0;            // this process, which the removal waits for
    AcoesDoSistema sistema = AcoesReais();
};

// The arguments of `provision` for what the user typed, or the refusal to show.
[[nodiscard]] std::variant<std::string, InstallResult> argumentosDoProvision(std::string_view server,
                                                                             std::string_view code);

class Instalacao {
  public:
    explicit Instalacao(DependenciasDaInstalacao deps);

    // Bound methods of the page.
    [[nodiscard]] InstallResult InstallService(const std::string& server, const std::string& code);
    [[nodiscard]] InstallResult InstallPanel();
    [[nodiscard]] PanelState PanelStatus() const;
    [[nodiscard]] ServiceConfigView ServiceConfig() const;
    [[nodiscard]] InstallResult ServiceAction(const std::string& action);
    [[nodiscard]] InstallResult UninstallPanel(const std::string& password);

    // The run of `--uninstall-panel <pid>` in the elevated temporary copy: waits for the client, removes the
    // shortcuts, the service and the installation folder, and has the copy's folder deleted afterwards.
    void executarDesinstalacaoPainel(long pid);

    // The running executable copied into a new "vorn-remove-" folder of the temporary folder; the folder is
    // removed again when writing fails.
    [[nodiscard]] Result<fs::path> copiaTemporaria() const;

  private:
    [[nodiscard]] InstallResult abrirInstalador(std::string_view server, std::string_view token);
    [[nodiscard]] fs::path pastaDoExecutavel() const;

    DependenciasDaInstalacao deps_;
};

// The running executable's path with links resolved; the unresolved path if that fails; empty if even
// that is unknown.
[[nodiscard]] std::string caminhoAtual();
// True when the logon shortcut exists.
[[nodiscard]] bool autoStartAtivo(const Layout& layout);
// This process's id.
[[nodiscard]] long pidAtual();
// The real actions of AcoesReais. aguardarProcesso: see AcoesDoSistema. rodarSilencioso: hidden, without
// a time limit, result ignored.
void aguardarProcesso(long pid, std::chrono::milliseconds limite, std::chrono::milliseconds pausa);
void rodarSilencioso(const std::string& programa, const std::string& argumento);
// When the executable's folder is named "vorn-remove-…", starts a hidden, detached command interpreter
// (/bin/sh in a new session on Linux, cmd on Windows) that deletes that folder after `pausa`. On Windows
// the folder's name must be of letters, digits, "-", "_" and "." only, as copiaTemporaria makes it.
void limparCopiaTemporaria(const std::string& executavel, std::chrono::seconds pausa);

// "VornAgentSetup.exe" / "vorn-agent.exe" / "VornSuporte.exe" on Windows, without ".exe" on Linux.
extern const std::string_view kInstaladorDoAgente;
extern const std::string_view kNomeDoAgente;
extern const std::string_view kNomeDoPainel;

}  // namespace vorn::client
