// The removal the monitoring server can order: the remote-access tool's own uninstaller first, then a
// detached script that stops and unregisters the service and deletes the installation from outside the
// process. The removal runs once per process; a second order while one is under way, or after the script
// was launched, is dropped. The four entry points use the real machine; the pieces below them take their
// folders and programs as parameters so tests run them against stand-ins.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "logging/logging.hpp"

namespace vorn::svc {

// The word the remote-access tool's uninstall entry is found by.
inline constexpr std::string_view kProdutoDeAcessoRemoto = "vorndesk";

// The loop waits while the remote-access uninstaller runs, so one that hangs (a hidden dialog, a stuck
// service) would stop monitoring for good; ten minutes is ample for a silent uninstall.
inline constexpr Duration kLimiteDoDesinstalador = std::chrono::minutes(10);

// Called by delivery when the server orders the machine uninstalled. Runs on the caller's thread and
// returns once the script has been launched or the removal has failed (which allows a later order).
void desinstalarTudo(logging::Logger& logger);

// Runs the remote-access tool's uninstaller silently and waits for it, at most kLimiteDoDesinstalador.
[[nodiscard]] Result<void> removerVornDesk(logging::Logger& logger);

// The uninstall command of the installed product whose entry name contains `produto` (lowercase): the
// uninstall registry on Windows, the package database (dpkg) on Linux. Not found: "desinstalador de
// \"<produto>\" não encontrado no registro".
[[nodiscard]] Result<std::string> comandoDeDesinstalacao(std::string_view produto);

// Writes the removal script to a new private folder in the temporary folder and starts it detached.
[[nodiscard]] Result<void> dispararRoteiroDeRemocao(logging::Logger& logger);

// The pieces, module-internal: for the entry points above, the platform files and tests.
namespace detail {

// The two steps of desinstalarTudo.
struct PassosDaRemocao {
    std::function<Result<void>(logging::Logger&)> removerFerramenta;
    std::function<Result<void>(logging::Logger&)> dispararRoteiro;
};

// desinstalarTudo with its guard and steps given; the entry point passes the process's one guard.
void desinstalarTudo(logging::Logger& logger, std::atomic<bool>& guarda, const PassosDaRemocao& passos);

// Runs one uninstall command hidden (cmd /C with the silent switch " /S" on Windows, /bin/sh -c on Linux)
// and waits for it. Errors: failing to start, "exit status N", or the process killed after `limite`.
[[nodiscard]] Result<void> rodarDesinstalador(std::string_view comando, Duration limite);

// The command line rodarDesinstalador runs for one uninstall command.
[[nodiscard]] ProcessSpec chamadaDoDesinstalador(std::string_view comando);

// What the script deletes and runs: appinfo's paths, written into the script so its shell reads them as they
// are (quoted; in the Windows script every "%" doubled).
struct CaminhosDaInstalacao {
    std::string agente;             // AgentPath
    std::string atalhoDeLogon;      // StartupShortcut
    std::string atalhoDoMenu;       // StartMenuShortcut
    std::string pastaDeInstalacao;  // InstallDir
    // The installation's record in the system's list of installed programs, removed with it: Linux, the
    // Debian package when dpkg lists it as installed (empty otherwise); Windows, the Apps & features key.
    std::string registro{};
};
[[nodiscard]] CaminhosDaInstalacao caminhosDaInstalacao();
// The record of this installation (see CaminhosDaInstalacao::registro).
[[nodiscard]] std::string registroDaInstalacao();

// "vorn-remocao.cmd" on Windows, "vorn-remocao.sh" on Linux.
extern const std::string_view kNomeDoRoteiro;

// The script's whole text: wait, end the desktop clients, stop and unregister the service through the
// agent, wait, remove the installation's record (Linux: dpkg --remove, which keeps the data as the rest
// of the removal does), delete both shortcuts and the installation folder. Each command's output is
// suppressed and a failing command does not stop the next. The data directory and the script itself stay.
[[nodiscard]] std::string textoDoRoteiro(const CaminhosDaInstalacao& caminhos);

// The command that runs the script at `roteiro` outside the service, so stopping the service does not
// end it.
[[nodiscard]] ProcessSpec inicioDoRoteiro(const fs::path& roteiro);

// Where the script's folder is made: the folder the system names as temporary for this process's account,
// or (Linux, as a systemd service) the data folder, which the unit that runs the script also sees.
[[nodiscard]] fs::path pastaTemporaria();

// A folder made for one removal script inside `pasta` (the shared temporary folder): a random name, created
// by this call and failing rather than reusing anything that already exists there, and open to this
// account and administrators only (Linux: mkdtemp, mode 0700). Whatever another account left in the
// temporary folder is thus never written through nor in the way.
[[nodiscard]] Result<fs::path> pastaPrivadaNova(const fs::path& pasta);

// Where dispararRoteiroDeRemocao writes the script, what goes in it and how it is started. The script goes
// into a new private folder inside `pasta`.
struct Roteiro {
    fs::path pasta;
    CaminhosDaInstalacao caminhos;
    std::function<Result<void>(const ProcessSpec&)> iniciar;
};
// The real one: the temporary folder, appinfo's paths, started detached.
[[nodiscard]] Roteiro roteiroPadrao();

[[nodiscard]] Result<void> dispararRoteiroDeRemocao(logging::Logger& logger, const Roteiro& roteiro);

}  // namespace detail

}  // namespace vorn::svc
