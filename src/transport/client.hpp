// The agent's one client of the monitoring server. Every request but enrolment is signed: the bearer API key
// plus an HMAC-SHA-256 over a canonical string that binds the time, a fresh nonce, the machine, the method,
// the decoded path and the body's digest. The client is created at start-up and only read afterwards, so
// the loop, the inventory and update tasks and the bridge's handlers share it freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "collector/snapshot_record.hpp"
#include "config/config.hpp"
#include "transport/http.hpp"
#include "transport/ingest.hpp"
#include "transport/support_records.hpp"

namespace vorn::transport {

// Reply bodies decoded as JSON are read through this cap; error texts carry at most kErrorBodyCap bytes.
inline constexpr std::size_t kReplyCap = 4 * 1024 * 1024;
inline constexpr std::size_t kErrorBodyCap = 2048;
inline constexpr std::size_t kIngestReplyCap = 4096;
inline constexpr std::size_t kAttachmentCap = 20 * 1024 * 1024;

struct Assinatura {
    std::string timestamp;  // UTC, RFC 3339, whole seconds, "Z"
    std::string nonce;      // 32 lowercase hex digits
    std::string signature;  // 64 lowercase hex digits
};

// Signs one request. Fails only when the random source fails ("transport: gerar nonce: %w").
[[nodiscard]] Result<Assinatura> signRequest(std::string_view apiKey, std::string_view machineID,
                                             std::string_view method, std::string_view path,
                                             std::string_view body);
// The canonical string that signRequest signs (six lines joined by "\n").
[[nodiscard]] std::string canonicalString(std::string_view timestamp, std::string_view nonce,
                                          std::string_view machineID, std::string_view method,
                                          std::string_view path, std::string_view body);
// Sets the six headers of a signed request, replacing earlier values of the same names.
void aplicarAssinatura(HttpRequest& req, std::string_view machineID, std::string_view apiKey,
                       const Assinatura& a);

// The decoded path of an absolute URL (no query or fragment), or an error when the URL is malformed.
[[nodiscard]] Result<std::string> decodedPath(std::string_view url);

class Client {
  public:
    // A client of `baseURL` (every trailing "/" removed) over `http`.
    Client(std::string baseURL, std::shared_ptr<const HttpClient> http)
        : baseURL_(std::move(baseURL)), http_(std::move(http)) {}

    [[nodiscard]] const std::string& BaseURL() const noexcept { return baseURL_; }
    [[nodiscard]] const HttpClient& HTTP() const noexcept { return *http_; }
    [[nodiscard]] std::shared_ptr<const HttpClient> SharedHTTP() const noexcept { return http_; }

    // Enrolment, the one unsigned request: trades the installation code for the machine's credential.
    struct Enrolment {
        std::string machineID;
        std::string apiKey;
    };
    [[nodiscard]] Result<Enrolment> Enroll(const Context& ctx, std::string_view token,
                                           std::string_view hostname, std::string_view hardwareID,
                                           std::string_view version) const;

    // Delivers one snapshot and gives the server's orders. Errors that mean "waiting for approval" (403)
    // and "credential refused" (401) wrap ErrAguardandoAprovacao and ErrCredencialRecusada.
    [[nodiscard]] Result<RespostaDoIngest> Ingest(const Context& ctx, std::string_view machineID,
                                                  std::string_view apiKey,
                                                  const collector::Snapshot& s) const;
    // Uploads the inventory, given as its compact JSON encoding.
    [[nodiscard]] Result<void> SendInventory(const Context& ctx, std::string_view machineID,
                                             std::string_view apiKey, std::string_view inventoryJSON) const;

    // Support tickets, forwarded for the desktop client through the local bridge.
    [[nodiscard]] Result<Ticket> AbrirChamado(const Context& ctx, std::string_view machineID,
                                              std::string_view apiKey, const AberturaDeChamado& a) const;
    [[nodiscard]] Result<std::optional<std::vector<Ticket>>> ListarChamados(const Context& ctx,
                                                                            std::string_view machineID,
                                                                            std::string_view apiKey) const;
    [[nodiscard]] Result<std::optional<std::vector<Mensagem>>> MensagensDoChamado(const Context& ctx,
                                                                                  std::string_view machineID,
                                                                                  std::string_view apiKey,
                                                                                  std::string_view ticketID,
                                                                                  std::int64_t after) const;
    [[nodiscard]] Result<Mensagem> EnviarMensagemDeSuporte(const Context& ctx, std::string_view machineID,
                                                           std::string_view apiKey, std::string_view ticketID,
                                                           std::string_view corpo,
                                                           std::string_view attachmentID) const;
    [[nodiscard]] Result<AnexoEnviado> EnviarAnexo(const Context& ctx, std::string_view machineID,
                                                   std::string_view apiKey, std::string_view ticketID,
                                                   std::string_view contentType, std::string_view data) const;
    struct Anexo {
        std::string data;
        std::string contentType;
    };
    [[nodiscard]] Result<Anexo> BaixarAnexo(const Context& ctx, std::string_view machineID,
                                            std::string_view apiKey, std::string_view attachmentID) const;
    // BaixarAnexo for a caller that passes the file on instead of holding it: `start` gets the content type
    // (empty when the server sent none) and the length the server declared, if any, before the first piece;
    // `piece` gets the bytes in order, never more than kAttachmentCap in all. Either one returning an error
    // ends the download with that error. Gives the content type; fails as BaixarAnexo does (a declared
    // length over the cap fails before any piece).
    struct AttachmentSink {
        std::function<Result<void>(std::string_view contentType, std::optional<std::uint64_t> length)> start;
        BodySink piece;
    };
    [[nodiscard]] Result<std::string> StreamAttachment(const Context& ctx, std::string_view machineID,
                                                       std::string_view apiKey, std::string_view attachmentID,
                                                       const AttachmentSink& sink) const;

    // Builds, signs and sends one request to base + `path` (which may carry a query). A request without a
    // body (nullopt) has no body at all. A non-empty contentType replaces the signed request's default.
    [[nodiscard]] Result<HttpResponse> assinarEEnviar(
        const Context& ctx, std::string_view machineID, std::string_view apiKey, std::string_view method,
        std::string_view path, std::optional<std::string_view> body, std::string_view contentType,
        const BodyLimit& limit = {kReplyCap, OverCap::kTruncate}) const;

  private:
    // Why a signed request was not exchanged, by step, so each caller can name the step in its own words.
    struct SendFailure {
        enum class Step { Build, Sign, Exchange } step;
        Error err;
        // The error under the caller's prefix for that step.
        [[nodiscard]] Error As(std::string_view build, std::string_view sign,
                               std::string_view exchange) const;
    };
    [[nodiscard]] std::expected<HttpResponse, SendFailure> send(
        const Context& ctx, std::string_view machineID, std::string_view apiKey, std::string_view method,
        std::string_view path, std::optional<std::string_view> body, std::string_view contentType,
        const BodyLimit& limit) const;

    std::string baseURL_;
    std::shared_ptr<const HttpClient> http_;
};

// The client for the configured server, over the platform's HTTP client. Never fails.
[[nodiscard]] Client NewClient(const config::Config& cfg);
[[nodiscard]] Client NewClient(const config::Config& cfg, std::shared_ptr<const HttpClient> http);

// Reads a JSON reply of a support call: 200/202 decode (first JSON value, unknown keys ignored), anything
// else fails with "transport: %s: status %d: %s". `label` is the path without its query.
template <typename T>
using Decoder = Result<T> (*)(const Json&);
[[nodiscard]] Result<Json> lerRespostaJSON(const HttpResponse& res, std::string_view label);
template <typename T>
[[nodiscard]] Result<T> lerResposta(const HttpResponse& res, std::string_view label, Decoder<T> decode) {
    auto j = lerRespostaJSON(res, label);
    if (!j) return Fail(j.error());
    auto v = decode(*j);
    if (!v) return Fail(Wrap(v.error(), "transport: {}: parsear resposta: ", label));
    return v;
}

// Percent-escaping of a query component (space as "+") and of one path segment (whatever the value holds,
// it stays one segment: "/" is escaped, and so are the dots of "." and "..").
[[nodiscard]] std::string QueryEscape(std::string_view s);
[[nodiscard]] std::string PathEscape(std::string_view s);

}  // namespace vorn::transport
