// The agent's self-update: finds a newer release of its own executable, verifies it, puts it in place of
// the running file and has the service restarted from it. Two independent ways find and verify a release:
// the provider's download portal (catalogue size and hash, Authenticode signature by the pinned provider
// certificate, the file itself answering `version` with the announced version, and the hash again on the
// very bytes installed), and the monitoring server's release endpoints (exact SHA-256 and an Ed25519
// signature over version and hash with the release key built into the agent). Both end in the same
// replacement and restart, which end the process on success. Everything that touches the machine (paths,
// the restart helper, the exit) comes from an Ambiente, so tests run on a temporary installation.
#pragma once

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
    fs::path dadosDir{};         // the data directory; empty: config::Dir()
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
};
[[nodiscard]] Ambiente AmbientePadrao();

// Decodes the release key built into this program. The agent calls it when it starts and stops with the
// error's text ("update: chave pública de release embutida é inválida") when it fails.
[[nodiscard]] Result<void> CheckReleaseKey();

struct PortalOutcome {
    bool applied = false;          // the replacement was attempted
    std::optional<Error> error{};  // why it did not happen, or why the replacement failed
};

// The portal way. Not applied and no error when the portal has no newer agent release.
[[nodiscard]] PortalOutcome CheckPortalAndApply(const Context& ctx, logging::Logger& logger,
                                                const Ambiente& ambiente = AmbientePadrao());

// The monitoring-server way, with the server client's HTTP client and base address and the machine's API
// key. A server that has published no release (404) is not an error and logs nothing.
[[nodiscard]] Result<void> CheckAndApply(const Context& ctx, const transport::HttpClient& http,
                                         std::string_view baseURL, std::string_view apiKey,
                                         logging::Logger& logger,
                                         const Ambiente& ambiente = AmbientePadrao());

}  // namespace vorn::update
