// The agent's local support bridge. The desktop client runs as the logged-on user and cannot read the
// machine's credential; the bridge, a small HTTP server on 127.0.0.1 with a port the system picks at every
// start and a random bearer token, takes its ticket requests, adds the credential and forwards them to the
// monitoring server through the server client, answering with the server's records re-encoded as JSON. Port
// and token are published in broker.json in the data directory, readable by local users. The bridge also
// carries one notice from the monitoring loop to the client: a new support message is waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "httpd/server.hpp"
#include "logging/logging.hpp"
#include "transport/client.hpp"

namespace vorn::broker {

// The content of broker.json: compact JSON, keys in this order.
struct Acesso {
    std::int64_t Porta = 0;  // "porta": the TCP port on 127.0.0.1
    std::string Token;       // "token": the bearer token
};
[[nodiscard]] Json ToJson(const Acesso& a);

// Bodies of POST /chamados and POST /mensagens are decoded from at most this many bytes; uploads to
// POST /anexo may have at most kUploadLimit bytes.
inline constexpr std::size_t kJsonBodyLimit = 32 * 1024;
inline constexpr std::size_t kUploadLimit = 20 * 1024 * 1024;
// A downloaded attachment up to this size is answered whole; a larger one is passed on as it arrives.
inline constexpr std::size_t kDownloadHeldBack = 64 * 1024;

// What the desktop client sends, as the routes read it. A body's first JSON value is decoded, as a
// streaming decoder reads it, and what follows is ignored; a blank body is "EOF".
[[nodiscard]] Result<Json> decodeBody(std::string_view body);
// The body of POST /mensagens. Missing and null keys stay empty; a key of another type makes it invalid.
struct Envio {
    std::string TicketID, Corpo, AttachmentID;
};
[[nodiscard]] Result<Envio> decodeEnvio(const Json& j);
// The "after" value of GET /mensagens: a decimal number with an optional "+", 0 when absent, negative or
// not a number, the largest int64 when too large.
[[nodiscard]] std::int64_t parseAfter(const std::optional<std::string>& value);

class Broker {
  public:
    // Shuts the bridge down (as when the context given to Start ends) and waits for it.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Opens the listener on 127.0.0.1, publishes broker.json and starts serving; returns at once. When `ctx`
    // ends the bridge refuses new connections, gives requests in flight up to the shutdown limit, then
    // deletes broker.json unless another process has replaced it since. Errors: "broker: escutar em
    // 127.0.0.1: %w", the data directory's and the access list's errors unchanged, "broker: serializar
    // acesso: %w", "broker: gravar acesso: %w".
    [[nodiscard]] Result<void> Start(const Context& ctx);

    // Raises the new-message notice; the next GET /aviso reports it and clears it.
    void MarcarAviso() noexcept;

  private:
    friend Result<std::unique_ptr<Broker>> New(std::shared_ptr<const transport::Client>, std::string,
                                               std::string, std::shared_ptr<logging::Logger>, fs::path,
                                               httpd::Limits);
    Broker(std::shared_ptr<const transport::Client> client, std::string machineID, std::string apiKey,
           std::shared_ptr<logging::Logger> logger, fs::path dataDir, std::string token,
           httpd::Limits limits);

    [[nodiscard]] Result<void> publicarAcesso(std::uint16_t port);
    [[nodiscard]] Result<void> removerAcesso();
    [[nodiscard]] std::vector<httpd::Route> rotas();
    [[nodiscard]] httpd::Guard protegido() const;
    [[nodiscard]] static httpd::Response responder(const Result<Json>& value);

    httpd::Response listar(const httpd::Request& r) const;
    httpd::Response abrir(const httpd::Request& r) const;
    httpd::Response mensagens(const httpd::Request& r) const;
    httpd::Response enviar(const httpd::Request& r) const;
    httpd::Response subirAnexo(const httpd::Request& r) const;
    httpd::Response baixarAnexo(const httpd::Request& r, httpd::ReplyStream& out) const;
    httpd::Response lerAviso(const httpd::Request& r);

    const std::shared_ptr<const transport::Client> client_;
    const std::string machineID_;
    const std::string apiKey_;
    const std::shared_ptr<logging::Logger> logger_;
    const fs::path dataDir_;  // where broker.json is published
    const std::string token_;
    const httpd::Limits limits_;
    std::atomic<bool> aviso_{false};

    std::optional<fs::path> acessoPath_;  // broker.json as published
    std::string acessoTexto_;             // and what it held then: deleted only while it still does
    std::unique_ptr<httpd::Server> srv_;
    std::optional<CancelScope> run_;  // the service's context, also ended by the destructor
    std::jthread shutdownTask_;
};

// A bridge with a fresh token (64 lowercase hex digits from 32 random bytes) over the shared client and the
// machine's identifier and API key, publishing broker.json in the data directory `dataDir`. Fails only when
// the random source fails: "broker: sortear token: %w".
[[nodiscard]] Result<std::unique_ptr<Broker>> New(std::shared_ptr<const transport::Client> client,
                                                  std::string machineID, std::string apiKey,
                                                  std::shared_ptr<logging::Logger> logger, fs::path dataDir,
                                                  httpd::Limits limits = {});

// The token check: no non-empty Origin or Sec-Fetch-Mode header (a browser page must not reach the bridge),
// then the first Authorization value, without an exact "Bearer " prefix when it has one, equal to the token
// byte for byte, compared in constant time.
[[nodiscard]] bool autorizado(const httpd::HeaderList& headers, std::string_view token);

}  // namespace vorn::broker
