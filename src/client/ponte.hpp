// The desktop client's way to the agent's local bridge. The agent publishes the bridge's port and token in
// broker.json in its data directory; the client reads that file afresh, under one lock, before every request,
// so an agent restarted on another port is reached by the very next call, and keeps nothing of it between
// calls. Requests go over plain HTTP to 127.0.0.1 with the token as a bearer credential, through one HTTP
// client shared by all calls (safe for concurrent use), each bounded by one time limit. Replies are read
// through caps: a 200 body up to the caller's cap, any other body up to 512 bytes, which becomes the error's
// text so that the bridge's own message reaches the user unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "transport/http.hpp"

namespace vorn::client {

// "o serviço de monitoramento não está em execução" — broker.json missing, unreadable, not valid, port 0 or
// token empty.
extern const Error ErrPonteAusente;
// "o serviço de monitoramento não respondeu" — the request could not be made or got no reply in time.
extern const Error ErrPonteNaoRespondeu;
// "resposta inesperada do serviço de monitoramento" — a 200 reply that does not decode.
extern const Error ErrRespostaInesperada;

inline constexpr std::string_view kArquivoDeAcesso = "broker.json";
// Limit of one request to the bridge, reply included.
inline constexpr Duration kLimitePonte = std::chrono::seconds(45);
inline constexpr std::size_t kMaxJson = 8 * 1024 * 1024;    // a JSON reply
inline constexpr std::size_t kMaxErro = 512;                // the text of a reply that is not 200
inline constexpr std::size_t kMaxAnexo = 16 * 1024 * 1024;  // an attachment, either way

// The bridge's access record, as broker.json holds it.
struct Acesso {
    std::int64_t porta = 0;
    std::string token;
};

// One reply of the bridge. `body` holds at most the cap of its kind.
struct RespostaDaPonte {
    int status = 0;
    transport::HttpHeaders headers;  // of a 200 reply
    std::string body;
    bool cortado = false;  // the body went on past the cap and was cut there
    // The reply's headers arrived but its body could not be read to the end (connection lost, time out).
    std::optional<Error> erroDeLeitura;
};

class Ponte {
  public:
    // `dataDir` is the agent's data directory, where broker.json lives.
    Ponte(const std::filesystem::path& dataDir, std::unique_ptr<transport::HttpClient> http,
          Duration limite = kLimitePonte);

    // Reads broker.json: ErrPonteAusente unless it decodes with a port other than 0 and a token.
    [[nodiscard]] Result<Acesso> acesso() const;

    // One request to the bridge: `method` on http://127.0.0.1:<port><path> with "Authorization: Bearer
    // <token>" and, when not empty, `contentType`; no body when `body` has none. A 200 body is read up to
    // `max200` bytes, any other up to kMaxErro. Fails with acesso()'s error, or ErrPonteNaoRespondeu when the
    // request could not be built, sent or answered; any status is a reply.
    [[nodiscard]] Result<RespostaDaPonte> chamar(const Context& ctx, std::string_view method,
                                                 std::string_view path, std::optional<std::string> body,
                                                 std::string_view contentType,
                                                 std::size_t max200 = kMaxJson) const;

    // chamar, then: a 200 reply's body decoded as one JSON value (what follows it is ignored); an empty,
    // cut-off or malformed one gives ErrRespostaInesperada; any other status falhaDaPonte.
    [[nodiscard]] Result<Json> pedir(const Context& ctx, std::string_view method, std::string_view path,
                                     std::optional<std::string> body = std::nullopt,
                                     std::string_view contentType = {}) const;

    // The error for a reply that is not 200: its first 512 bytes with white space trimmed at both ends, or
    // "não foi possível falar com o suporte" when nothing is left.
    [[nodiscard]] static Error falhaDaPonte(const RespostaDaPonte& resposta);

  private:
    std::filesystem::path arquivo_;
    std::unique_ptr<transport::HttpClient> http_;
    Duration limite_;
    mutable std::mutex mu_;  // held only while broker.json is read
};

}  // namespace vorn::client
