/*
 * Runs an HTTP bridge on the loopback address that forwards support-ticket calls to
 * transport::Client, adding the machine ID and API key, so that local callers need only a token.
 * New draws the token; Start opens the listener, publishes port and token in broker.json, then
 * serves. Each request passes the guard before its handler decodes it, and responder turns the
 * client's result into JSON or a 502; downloads are streamed instead. Cancelling the context given
 * to Start, or destroying the broker, shuts the server down and then removes the file.
 */
#include "broker/broker.hpp"

#include <boost/beast/core/string.hpp>
#include <charconv>
#include <limits>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "config/dacl.hpp"

namespace vorn::broker {

using httpd::Guard;
using httpd::Handler;
using httpd::HeaderList;
using httpd::Limits;
using httpd::QueryValue;
using httpd::Request;
using httpd::Response;
using httpd::Route;
using httpd::Server;
using httpd::TextReply;

namespace {

// Written for the page that shows the records: <, > and & never appear raw, so the text cannot be taken
// for markup. They can only occur inside JSON strings, so replacing them in the dump is exact.
std::string jsonText(const Json& j) {
    // A value such as "a<b" leaves here with the sign as a six-character escape, which a JSON
    // parser turns back into the same text.
    const std::string raw = DumpCompact(j);
    std::string out;
    out.reserve(raw.size() + 1);
    for (char c : raw) {
        switch (c) {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('\n');
    return out;
}

// Keeps a failed client call as an error, so that responder can answer it with a 502, and converts
// only a successful value.
template <typename T>
Result<Json> asJson(Result<T> r) {
    if (!r) return Fail(r.error());
    return transport::ToJson(*r);
}

}  // namespace

Json ToJson(const Acesso& a) {
    Json j = Json::object();
    j["porta"] = a.Porta;
    j["token"] = a.Token;
    return j;
}

Result<Json> decodeBody(std::string_view body) {
    // A body of nothing but white space fails here, before the parser sees it.
    if (TrimSpace(body).empty()) return Failf("EOF");
    return ParseFirstJson(body);
}

// A missing or null field keeps its default and unknown keys are ignored, but one field of the
// wrong type rejects the whole object. {"corpo":"oi","ticket_id":null} sets only the text;
// {"corpo":5} fails.
Result<Envio> decodeEnvio(const Json& j) {
    if (!j.is_object()) return Failf("json: esperado um objeto");
    Envio e;
    for (auto [key, field] : {std::pair{"ticket_id", &e.TicketID}, std::pair{"corpo", &e.Corpo},
                              std::pair{"attachment_id", &e.AttachmentID}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return Failf("json: o campo {} não é texto", key);
        *field = it->get<std::string>();
    }
    return e;
}

// Never fails: whatever cannot be used as a position counts as 0, the same as no parameter. "+7"
// gives 7, while "-5", "12x" and an empty value give 0.
std::int64_t parseAfter(const std::optional<std::string>& value) {
    if (!value) return 0;
    std::string_view s = *value;
    // from_chars accepts a leading minus but not a plus.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The text is all digits but too large for int64. from_chars leaves v untouched in this case,
    // so the sign decides: 99999999999999999999 becomes the maximum, and the same number with a
    // minus becomes 0.
    if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
        return s.starts_with('-') ? 0 : std::numeric_limits<std::int64_t>::max();
    }
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return 0;
    return v < 0 ? 0 : v;
}

// A request with a non-empty Origin or Sec-Fetch-Mode is refused even when its token is right;
// browsers add these headers to requests made by web pages. The loop therefore runs over all
// headers instead of stopping at Authorization, since one of them may come later.
bool autorizado(const HeaderList& headers, std::string_view token) {
    std::optional<std::string_view> auth;
    for (const auto& [name, value] : headers) {
        if ((boost::beast::iequals(name, "Origin") || boost::beast::iequals(name, "Sec-Fetch-Mode")) &&
            !value.empty()) {
            return false;
        }
        // The first Authorization header counts; later ones are ignored.
        if (!auth && boost::beast::iequals(name, "Authorization")) auth = value;
    }
    std::string_view got = auth.value_or("");
    // The prefix is optional, so a bare token is accepted too. It is matched with exact case,
    // unlike the header names.
    if (got.starts_with("Bearer ")) got.remove_prefix(7);
    // The lengths are compared first. The contents then go through ConstantTimeEqual, so that the
    // time taken does not show how many characters matched.
    return got.size() == token.size() && ConstantTimeEqual(AsBytes(got), AsBytes(token));
}

Result<std::unique_ptr<Broker>> New(std::shared_ptr<const transport::Client> client, std::string machineID,
                                    std::string apiKey, std::shared_ptr<logging::Logger> logger,
                                    fs::path dataDir, Limits limits) {
    // The 32 random bytes become 64 hex digits. Each broker draws its own token, so one read from
    // an earlier broker.json no longer works.
    auto random = RandomBytes(32);
    if (!random) return Fail(Wrap(random.error(), "broker: sortear token: "));
    return std::unique_ptr<Broker>(new Broker(std::move(client), std::move(machineID), std::move(apiKey),
                                              std::move(logger), std::move(dataDir), HexEncode(*random),
                                              limits));
}

Broker::Broker(std::shared_ptr<const transport::Client> client, std::string machineID, std::string apiKey,
               std::shared_ptr<logging::Logger> logger, fs::path dataDir, std::string token, Limits limits)
    : client_(std::move(client)),
      machineID_(std::move(machineID)),
      apiKey_(std::move(apiKey)),
      logger_(std::move(logger)),
      dataDir_(std::move(dataDir)),
      token_(std::move(token)),
      limits_(limits) {}

Broker::~Broker() {
    // The order matters. Cancelling wakes the shutdown thread, and joining waits until it has
    // stopped the server and dealt with broker.json. That thread uses srv_ and other members, so
    // srv_ may go only afterwards. If Start never succeeded there is nothing to cancel or join.
    if (run_) run_->Cancel();
    if (shutdownTask_.joinable()) shutdownTask_.join();
    srv_.reset();
}

Result<void> Broker::Start(const Context& ctx) {
    // srv_ stays set after a shutdown, so a broker can be started successfully only once. A failed
    // Start leaves it empty and may be tried again.
    if (srv_) return Failf("broker: já iniciado");
    auto srv = std::make_unique<Server>(rotas(), limits_, [logger = logger_](const Error& err) {
        if (logger) logger->Logf("broker: {}", err.Text());
    });
    auto port = srv->Listen();
    if (!port) return Fail(Wrap(port.error(), "broker: escutar em 127.0.0.1: "));
    // The listener is open before broker.json names it, so a client that reads the file connects at once.
    if (auto published = publicarAcesso(*port); !published) {
        srv->Close();
        return Fail(published.error());
    }
    // srv_ and run_ must be in place before the thread starts, because the thread waits on the
    // context of run_ and then calls srv_.
    srv_ = std::move(srv);
    run_.emplace(WithCancel(ctx));
    shutdownTask_ = std::jthread([this, runCtx = run_->Ctx()] {
        runCtx.Wait();
        srv_->Shutdown();
        (void)removerAcesso();  // a file that cannot be deleted is replaced at the next start
    });
    srv_->Serve();
    if (logger_) logger_->Logf("ponte local do suporte ouvindo em 127.0.0.1:{}", *port);
    return {};
}

void Broker::MarcarAviso() noexcept {
    // The flag does not count: several notices raised before the next read are reported as one.
    aviso_.store(true);
}

Result<void> Broker::publicarAcesso(std::uint16_t port) {
    auto path = config::Path(dataDir_, "broker.json");
    if (!path) return Fail(path.error());
    std::string text;
    try {
        text = DumpCompact(ToJson(Acesso{.Porta = port, .Token = token_}));
    } catch (const std::exception& e) {
        return Fail(Wrap(Error(e.what()), "broker: serializar acesso: "));
    }
    if (auto w = WriteFileAtomic(*path, text); !w) return Fail(Wrap(w.error(), "broker: gravar acesso: "));
    if (auto d = config::aplicarDACL(*path, config::kSharedFileSDDL); !d) return Fail(d.error());
    // Remembered only after both writing the file and setting its access list have succeeded;
    // until then removerAcesso does nothing. The exact text is kept because removal compares it
    // with what the file holds.
    acessoPath_ = *path;
    acessoTexto_ = std::move(text);
    return {};
}

Result<void> Broker::removerAcesso() {
    if (!acessoPath_) return {};
    // After a restart the next agent may already have published its own file under the same name.
    auto r = RemoveFileIfHolds(*acessoPath_, acessoTexto_);
    if (!r) return Fail(Wrap(r.error(), "broker: remover acesso: "));
    return {};
}

Guard Broker::protegido() const {
    // nullopt lets the request through to its handler. The guard holds a plain pointer to the
    // broker, as the route handlers do, so the server must not outlive it.
    return [this](const Request& r) -> std::optional<Response> {
        if (autorizado(r.headers, token_)) return std::nullopt;
        return TextReply(401, "não autorizado");
    };
}

Response Broker::responder(const Result<Json>& value) {
    // Handlers answer malformed input with 400 themselves, so an error that arrives here comes
    // from the forwarded call and is reported as 502 with its text.
    if (!value) return TextReply(502, value.error().Text());
    return Response{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = jsonText(*value)};
}

std::vector<Route> Broker::rotas() {
    const Guard guard = protegido();
    const Response corpoInvalido = TextReply(400, "corpo inválido");
    // Forwarded calls run on the server's bounded pool; past its places a request is refused at once.
    const Response ocupado = TextReply(503, "muitos pedidos ao mesmo tempo; tente novamente");
    // Every route is built through this lambda, so none can be added here without the guard and
    // the default limits and replies. Upload and download then change their own copy.
    auto route = [&](std::string method, std::string pattern, Handler h, bool blocking) {
        return Route{.method = std::move(method),
                     .pattern = std::move(pattern),
                     .guard = guard,
                     .handler = std::move(h),
                     .blocking = blocking,
                     .bodyLimit = kJsonBodyLimit,
                     .bodyTooLarge = corpoInvalido,
                     .bodyUnreadable = corpoInvalido,
                     .busy = ocupado};
    };
    std::vector<Route> routes;
    routes.push_back(route(
        "GET", "/chamados", [this](const Request& r) { return listar(r); }, true));
    routes.push_back(route(
        "POST", "/chamados", [this](const Request& r) { return abrir(r); }, true));
    routes.push_back(route(
        "GET", "/mensagens", [this](const Request& r) { return mensagens(r); }, true));
    routes.push_back(route(
        "POST", "/mensagens", [this](const Request& r) { return enviar(r); }, true));
    Route upload = route(
        "POST", "/anexo", [this](const Request& r) { return subirAnexo(r); }, true);
    upload.bodyLimit = kUploadLimit;
    // A larger file is refused whole: forwarding its first 20 MiB would store a damaged attachment.
    upload.bodyTooLarge = TextReply(413, "arquivo grande demais (máx. 20 MB)");
    upload.bodyUnreadable = TextReply(400, "não foi possível ler o arquivo");
    routes.push_back(std::move(upload));
    // The download has no plain handler: it needs the reply stream, because a large file is sent
    // before its end has arrived. The {id} part of the path reaches it as r.param.
    Route download = route("GET", "/anexo/{id}", nullptr, true);
    download.stream = [this](const Request& r, httpd::ReplyStream& out) { return baixarAnexo(r, out); };
    routes.push_back(std::move(download));
    // The notice is a flag exchange: it is answered on the I/O thread without a thread of its own.
    routes.push_back(route(
        "GET", "/aviso", [this](const Request& r) { return lerAviso(r); }, false));
    return routes;
}

Response Broker::listar(const Request& r) const {
    return responder(asJson(client_->ListarChamados(r.ctx, machineID_, apiKey_)));
}

Response Broker::abrir(const Request& r) const {
    auto j = decodeBody(r.body);
    if (!j) return TextReply(400, "corpo inválido");
    // Text that is valid JSON can still fail to be a ticket, so both steps must pass before
    // anything is forwarded.
    auto a = transport::DecodeAbertura(*j);
    if (!a) return TextReply(400, "corpo inválido");
    return responder(asJson(client_->AbrirChamado(r.ctx, machineID_, apiKey_, *a)));
}

Response Broker::mensagens(const Request& r) const {
    // A missing or unusable "after" becomes 0 and a missing ticket an empty string; both are
    // forwarded as they are, without a 400.
    const std::int64_t after = parseAfter(QueryValue(r.query, "after"));
    const std::string ticket = QueryValue(r.query, "ticket").value_or("");
    return responder(asJson(client_->MensagensDoChamado(r.ctx, machineID_, apiKey_, ticket, after)));
}

Response Broker::enviar(const Request& r) const {
    auto j = decodeBody(r.body);
    if (!j) return TextReply(400, "corpo inválido");
    auto e = decodeEnvio(*j);
    if (!e) return TextReply(400, "corpo inválido");
    return responder(asJson(client_->EnviarMensagemDeSuporte(r.ctx, machineID_, apiKey_, e->TicketID,
                                                             e->Corpo, e->AttachmentID)));
}

Response Broker::subirAnexo(const Request& r) const {
    const std::string ticket = QueryValue(r.query, "ticket").value_or("");
    const std::string contentType(r.Header("Content-Type").value_or(""));
    // The body is forwarded as raw bytes and never parsed, together with the type the caller
    // declared, or an empty one if there was none.
    return responder(asJson(client_->EnviarAnexo(r.ctx, machineID_, apiKey_, ticket, contentType, r.body)));
}

// A file up to kDownloadHeldBack is answered whole, as a reply of known length; a larger one is passed on as
// it arrives (with the length the server declared, or chunked), so a download holds a few hundred KiB
// whatever the file's size and however many run at once. A failure once the reply has begun cuts it:
// the client sees an incomplete reply, never a short file.
Response Broker::baixarAnexo(const Request& r, httpd::ReplyStream& out) const {
    // nosniff keeps a browser from guessing another type for the file, and the policy keeps it
    // from running scripts or loading resources if the file is opened as a page.
    const auto headers = [](std::string_view contentType) {
        return HeaderList{{"Content-Type", std::string(contentType)},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Content-Security-Policy", "default-src 'none'; sandbox"}};
    };
    std::string held;
    std::string contentType;
    std::optional<std::uint64_t> length;
    const transport::Client::AttachmentSink sink{
        .start = [&](std::string_view type, std::optional<std::uint64_t> n) -> Result<void> {
            // Type and length are stored, not sent, because the reply may begin only several
            // pieces later, or not at all.
            contentType = type;
            length = n;
            return {};
        },
        .piece = [&](std::string_view piece) -> Result<void> {
            // Once the reply has begun, pieces bypass the buffer; what was held has already gone
            // out, so the order is kept.
            if (out.Begun()) return out.Write(piece);
            held.append(piece);
            // A file of exactly kDownloadHeldBack bytes stays held; one more byte starts the
            // streamed reply.
            if (held.size() <= kDownloadHeldBack) return {};
            if (auto begun = out.Begin(200, headers(contentType), length); !begun) return begun;
            auto written = out.Write(held);
            // Swapping with an empty string gives the memory back, whereas clear() would normally
            // keep the capacity for the rest of the download.
            std::string().swap(held);
            return written;
        }};
    auto got = client_->StreamAttachment(r.ctx, machineID_, apiKey_, r.param, sink);
    if (out.Begun()) {
        // The status line has gone out by now, so a failure can no longer become a 404. End is
        // skipped in that case, which leaves the reply incomplete.
        if (got) (void)out.End();  // a failed end cuts the reply as well
        return {};
    }
    if (!got) return TextReply(404, "anexo não encontrado");
    // Reached when the whole file stayed in the buffer, an empty file included.
    return Response{.status = 200, .headers = headers(*got), .body = std::move(held)};
}

Response Broker::lerAviso(const Request&) {
    // One exchange: a notice raised between reading the flag and clearing it is never lost.
    const bool novo = aviso_.exchange(false);
    Json j = Json::object();
    j["novo"] = novo;
    return responder(j);
}

}  // namespace vorn::broker
