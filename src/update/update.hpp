// The agent's self-update: finds a newer release of its own executable, verifies it, puts it in place of
// the running file and has the service restarted from it. Two independent ways find and verify a release:
// the provider's download portal (catalogue size and hash, Authenticode signature by the pinned provider
// certificate, the file itself answering `version` with the announced version, and the hash again on the
// very bytes installed), and the monitoring server's release endpoints (exact SHA-256 and an Ed25519
// signature over version and hash with the release key built into the agent). Both end in the same
// replacement and restart, which end the process on success. Everything that touches the machine (paths,
// the restart helper, the exit) comes from an Ambiente, so tests run on a temporary installation.
//
// A swapped-in program must show that it works: before the swap a watchdog is armed outside the service
// (it runs the previous program, kept as the backup), and the new program confirms itself with its first
// delivery that connects, or that ends as the previous program's last one did. A swap still unconfirmed
// when the watchdog runs is undone: the previous program is put back, the service restarted, and the
// version that failed is not taken again until a newer one is published.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assinatura/assinatura.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "logging/logging.hpp"
#include "transport/http.hpp"

namespace vorn::update {

// "update: nenhuma release publicada ainda" — the server answered 404 for the latest release.
extern const Error ErrNenhumaRelease;

// What an update acts on. AmbientePadrao() describes this process and this machine.
struct Ambiente {
    std::string versaoAtual{};   // the running version (the build's)
    std::string portalBase{};    // the download portal (the build's)
    std::string chavePublica{};  // Ed25519 release key, standard Base64 (the build's)
    fs::path dadosDir{};         // the data directory (the update folder is made inside it)
    fs::path executavel{};       // the running executable; empty: the process's own
    // The Authenticode check of a portal download: atualizacao::Verificar.
    std::function<Result<assinatura::Assinante>(std::string_view caminho)> verificar{};
    // Renames a file over another in one step, written through to disk.
    std::function<Result<void>(const fs::path& de, const fs::path& para)> renomear{};
    // The detached helper that restarts the service (see restartService).
    ProcessSpec reinicio{};
    // Ends the process at once with this status, skipping any clean-up.
    std::function<void(int status)> encerrar{};
    // Options of the portal's HTTP client (tests: a loopback TLS portal's CA).
    transport::HttpClientOptions portal{};
    // How the running agent's last delivery ended (the service loop's connection state), kept with a swap.
    std::string estadoDeEntrega{};
    // How long a swapped-in program has to confirm itself: kPrazoDeConfirmacao, or the duration in the
    // environment variable VORN_UPDATE_CONFIRM (tests of the whole service shorten it).
    std::chrono::seconds prazoDeConfirmacao{};
    // The watchdog over a swap, given the previous program (the backup), the data directory and the time
    // to wait: a process that runs "<previous program> rollback-check <data directory>" once the new
    // program has had that time to confirm itself. Linux: a transient systemd timer, outside the service
    // and its restarts. Windows: the previous program started detached, waiting by itself.
    std::function<ProcessSpec(const fs::path& anterior, const fs::path& dados, std::chrono::seconds prazo)>
        vigia{};
};
[[nodiscard]] Ambiente AmbientePadrao(fs::path dadosDir);

// Decodes the release key built into this program. The agent calls it when it starts and stops with the
// error's text ("update: chave pública de release embutida é inválida") when it fails.
[[nodiscard]] Result<void> CheckReleaseKey();

struct PortalOutcome {
    bool applied = false;          // the replacement was attempted
    std::optional<Error> error{};  // why it did not happen, or why the replacement failed
};

// The portal way. Not applied and no error when the portal has no newer agent release.
[[nodiscard]] PortalOutcome CheckPortalAndApply(const Context& ctx, logging::Logger& logger,
                                                const Ambiente& ambiente);

// The monitoring-server way, with the server client's HTTP client and base address and the machine's API
// key. A server that has published no release (404) is not an error and logs nothing.
[[nodiscard]] Result<void> CheckAndApply(const Context& ctx, const transport::HttpClient& http,
                                         std::string_view baseURL, std::string_view apiKey,
                                         logging::Logger& logger, const Ambiente& ambiente);

// How long a swapped-in program has by default to confirm itself before the watchdog undoes the swap.
inline constexpr std::chrono::seconds kPrazoDeConfirmacao{150};

// After each delivery of the running agent, with the connection state it left and whether it connected:
// confirms a swap to this version that waits for it when the delivery connected or ended as the previous
// program's last one did, and otherwise notes the state for the watchdog's log. Gives whether a
// confirmation is still awaited (false as soon as nothing is pending for this version).
[[nodiscard]] bool ConfirmarAtualizacao(const Ambiente& ambiente, std::string_view estado, bool conectou,
                                        logging::Logger& logger);

// The watchdog's check, run from the previous program: a swap still unconfirmed is undone (the previous
// program back under the executable's name, the failed version recorded as rolled back, the service
// restarted) and the log says which version and why; a confirmed or absent swap is left alone.
[[nodiscard]] Result<void> ReverterSeNaoConfirmada(const Ambiente& ambiente, logging::Logger& logger);

}  // namespace vorn::update
