// The download portal's release catalogue and verified downloads, shared by the agent (its own executable,
// the `servico` entry) and the desktop client (its installer, the `cliente` entry). This module reads the
// catalogue, decides whether a published version is newer than the running one, and downloads a release so
// that its size and SHA-256 match what the catalogue announced, from the portal itself only: download
// paths must stay under /baixar/ on the portal base, and redirects may not leave the portal's host or
// HTTPS. Nothing is logged here; callers tell the verification failures apart by the four sentinels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assinatura/assinatura.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "transport/http.hpp"

namespace vorn::atualizacao {

// "atualizacao: endereço de download recusado" — a download path or a redirect pointed outside the portal.
extern const Error ErrDownloadRecusado;
// "atualizacao: publicação sem hash, atualização descartada"
extern const Error ErrSemHash;
// "atualizacao: tamanho do arquivo não confere"
extern const Error ErrTamanhoDiverge;
// "atualizacao: hash do arquivo não confere"
extern const Error ErrHashDiverge;

// The portal's base address, the build setting VORN_PORTAL_BASE.
[[nodiscard]] std::string_view PortalBase();

// One published file of the catalogue.
struct Artefato {
    std::string Versao{};       // versao: compared by MaisNova
    std::string Arquivo{};      // arquivo: file name, for display only
    std::int64_t Tamanho = 0;   // tamanho: size in bytes; 0 or less means unknown
    std::string SHA256{};       // sha256: 64 hex digits, either case, white space around allowed
    std::string URL{};          // url: path on the portal, under /baixar/
    std::string PublicadoEm{};  // publicado_em: kept as text

    // The download address: the portal base without its trailing "/" followed by the trimmed `url`, which
    // must begin with "/baixar/" and contain no "..". Otherwise "%w: %q" wrapping ErrDownloadRecusado.
    [[nodiscard]] Result<std::string> enderecoEm(std::string_view base) const;
};

struct Catalogo {
    std::optional<Artefato> Cliente{};  // cliente: the desktop client's installer
    std::optional<Artefato> Servico{};  // servico: the agent's executable
};

// The first address of a chain and what the policy compares of it and of every redirect target.
struct Endereco {
    std::string esquema{};  // lower case, as "https"
    std::string host{};     // host and port as written, without user information
};
// Splits an absolute address; nullopt when it has no scheme and host.
[[nodiscard]] std::optional<Endereco> lerEndereco(std::string_view url);
// The redirect policy: followed only while fewer than three requests of the chain have been made (at most
// two redirects), to https, on exactly the first request's host and port.
[[nodiscard]] bool redirecionamentoPermitido(const Endereco& primeiro, int requisicoesFeitas,
                                             const Endereco& destino);
// The absolute address a Location value points to from `atual` (absolute, "//host...", "/path", "?query"
// or a path relative to the current folder).
[[nodiscard]] std::string resolverLocation(std::string_view atual, std::string_view location);

// Limit of one portal request, redirects and body included.
inline constexpr Duration kLimitePortal = std::chrono::seconds(900);

// HTTP client for the portal: every request is a GET bounded by kLimitePortal, and redirects (301, 302,
// 303, 307, 308 with a Location) are followed here, by the policy above, never by the transport. A refused
// redirect fails the request with "GET <target>: " wrapping ErrDownloadRecusado. The body of a redirect
// never reaches a caller's sink. Safe to share between threads.
class ClientePortal {
  public:
    explicit ClientePortal(std::unique_ptr<transport::HttpClient> http) : http_(std::move(http)) {}

    [[nodiscard]] Result<transport::HttpResponse> Get(const Context& ctx, const std::string& url,
                                                      const transport::HttpHeaders& headers,
                                                      const transport::BodyLimit& body) const;

  private:
    std::unique_ptr<transport::HttpClient> http_;
};

// The portal client on the platform's HTTP client. `options` exists for tests (a loopback TLS portal).
[[nodiscard]] std::unique_ptr<ClientePortal> ClienteHTTP(const transport::HttpClientOptions& options = {});

// GET <base>/api/agente/versao. Transport failures are returned unchanged; a 200 body is read up to 65,536
// bytes and decoded ("atualizacao: catálogo em formato inesperado: %w"); any other status gives
// "atualizacao: catálogo respondeu %d: %s" with at most 512 bytes of the body, trimmed.
[[nodiscard]] Result<Catalogo> Consultar(const Context& ctx, const ClientePortal& cliente,
                                         std::string_view base);

// Largest download accepted; more is not read.
inline constexpr std::uint64_t kMaxDownload = 209'715'200;

// Downloads `artefato` to `destino`, readable and writable by its owner only, hashing while it streams.
// Refuses an announced hash that is not 64 characters (ErrSemHash) before any request. On every failure
// after the file was created the file is deleted; on success it stays, matching size and hash.
[[nodiscard]] Result<void> Baixar(const Context& ctx, const ClientePortal& cliente, std::string_view base,
                                  const fs::path& destino, const Artefato& artefato);

// Reads the whole file and compares its SHA-256 with `sha256` (trimmed, any case). Gives the bytes that
// were checked; a different hash is ErrHashDiverge itself; a read failure is returned unchanged.
[[nodiscard]] Result<std::string> ConferirHashEmDisco(const fs::path& caminho, std::string_view sha256);

// Version comparison of the portal: trim, drop one leading "v", up to three dot-separated pieces, each read
// as its leading digits (an empty run is 0), missing pieces 0. "1.2.3-rc1" reads as 1, 2, 3.
[[nodiscard]] std::string_view soNumeros(std::string_view peca);
[[nodiscard]] std::array<std::uint64_t, 3> partes(std::string_view versao);
// True when `candidata` is strictly newer than `atual`.
[[nodiscard]] bool MaisNova(std::string_view candidata, std::string_view atual);

// The Authenticode check of a downloaded file against the provider as publisher: ConferirDe with the
// build's expected signer name (VORN_EXPECTED_SIGNER) and pinned fingerprints.
[[nodiscard]] Result<assinatura::Assinante> Verificar(std::string_view caminho);

// ---- The desktop client's installation package (the catalogue's `cliente` entry)

// The file name the package is saved under: "VornClientSetup.exe" on Windows, "VornClientSetup.deb" on Linux.
[[nodiscard]] std::string_view NomeDoPacote();

// Downloads the package as Baixar does. On Linux its detached signature is published beside it, at the
// package's address plus ".p7s", and is downloaded too, through the same client and redirect rule, to
// `destino` plus ".p7s" (owner only, at most assinatura::kMaxAssinaturaSeparada bytes): a 404 there is
// ErrSemAssinatura of assinatura, a longer file wraps ErrAssinaturaInvalida, another status gives
// "atualizacao: download da assinatura respondeu %d". On every failure neither file remains.
[[nodiscard]] Result<void> BaixarPacote(const Context& ctx, const ClientePortal& cliente,
                                        std::string_view base, const fs::path& destino,
                                        const Artefato& artefato);

// The signature check of a downloaded package against the publisher `esperado` and the pins of `politica`
// (assinatura::ConferirPacoteDe).
[[nodiscard]] Result<assinatura::Assinante> VerificarPacote(std::string_view caminho,
                                                            std::string_view esperado,
                                                            const assinatura::Politica& politica);

}  // namespace vorn::atualizacao
