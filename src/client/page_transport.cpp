/*
 * Serves the page's files and its method calls from one loopback HTTP server. Start draws the
 * token, builds guards and routes, listens, fills in the address the guards compare with, and only
 * then serves. A file request passes the address check alone; a call also passes the token and
 * method checks, then has its arguments checked, runs its method and becomes a JSON or plain-text
 * reply. Guards and handlers refer to this object's tables, so the server must stop before those
 * go.
 */
#include "client/page_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/crypto.hpp"
#include "httpd/server.hpp"

namespace vorn::client {

namespace {

using httpd::HeaderList;
using httpd::Request;
using httpd::Response;
using httpd::Route;

// Refusals and failed calls carry their text exactly (no line feed added), since the page's promise rejects
// with the body as it came.
Response plain(int status, std::string_view text) {
    return Response{.status = status,
                    .headers = {{"Content-Type", "text/plain; charset=utf-8"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"}},
                    .body = std::string(text)};
}

// Header names ignore case, and folding A-Z is enough for them. The size test comes first because
// this form of std::equal reads as many characters from b as a has.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// 5 passes both as Integer and as Number, 5.0 only as Number. A JSON null matches none of the
// types, so a method cannot be sent null for a declared argument.
bool hasType(const Json& v, ArgType t) {
    switch (t) {
        case ArgType::String:
            return v.is_string();
        case ArgType::Integer:
            return v.is_number_integer();
        case ArgType::Number:
            return v.is_number();
        case ArgType::Boolean:
            return v.is_boolean();
        case ArgType::Object:
            return v.is_object();
        case ArgType::Array:
            return v.is_array();
    }
    return false;
}

// Worded to end the sentence in call, as in "o argumento 2 deve ser um número inteiro".
std::string_view typeName(ArgType t) {
    switch (t) {
        case ArgType::String:
            return "texto";
        case ArgType::Integer:
            return "um número inteiro";
        case ArgType::Number:
            return "um número";
        case ArgType::Boolean:
            return "verdadeiro ou falso";
        case ArgType::Object:
            return "um objeto";
        case ArgType::Array:
            return "uma lista";
    }
    return "";
}

std::string argumentos(std::size_t n) {
    return fmt::format("{} {}", n, n == 1 ? "argumento" : "argumentos");
}

// The checks every request passes: one Host header naming exactly the listening address (a page of another
// site whose name was made to resolve to 127.0.0.1 sends its own name), and no Origin but the page's own.
std::optional<Response> checkAddress(const Request& r, std::string_view host, std::string_view origin) {
    // hostOk keeps only the last Host's verdict, so the count is what refuses a request with two
    // Hosts, even if one is right. No Host at all is refused too. A missing Origin passes, while
    // each one present must match exactly.
    int hosts = 0;
    bool hostOk = false;
    for (const auto& [name, value] : r.headers) {
        if (equalFold(name, "Host")) {
            ++hosts;
            hostOk = value == host;
        } else if (equalFold(name, "Origin") && value != origin) {
            return plain(403, "origem não aceita");
        }
    }
    if (hosts != 1 || !hostOk) return plain(403, "endereço de destino não aceito");
    return std::nullopt;
}

Response pageFile(const ServedFile& f, bool isIndex) {
    HeaderList headers = {{"Content-Type", f.contentType},
                          {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Referrer-Policy", "no-referrer"}};
    // The page is never kept: a new run has a new port, token and perhaps a new version.
    if (isIndex) headers.emplace_back("Cache-Control", "no-store");
    return Response{.status = 200, .headers = std::move(headers), .body = std::string(f.bytes)};
}

Response call(const MethodTable& methods, const Request& r) {
    const auto it = methods.find(r.param);
    if (it == methods.end()) return plain(404, "método desconhecido: " + r.param);
    // A view of the map's own key, which stays valid for the whole call because the table is
    // const.
    const std::string_view name = it->first;
    const Method& m = it->second;
    Json args = Json::array();
    // An empty body counts as an empty list, so a method without arguments can be called with no
    // body.
    if (!r.body.empty()) {
        auto parsed = ParseJson(r.body);
        if (!parsed || !parsed->is_array()) {
            return plain(400, fmt::format("{}: os argumentos devem ser uma lista JSON", name));
        }
        args = std::move(*parsed);
    }
    // The count must match exactly, with no optional trailing arguments; this also keeps args[i]
    // in range in the loop below.
    if (args.size() != m.args.size()) {
        return plain(
            400, fmt::format("{}: esperados {}, recebidos {}", name, argumentos(m.args.size()), args.size()));
    }
    for (std::size_t i = 0; i < m.args.size(); ++i) {
        if (!hasType(args[i], m.args[i])) {
            return plain(400,
                         fmt::format("{}: o argumento {} deve ser {}", name, i + 1, typeName(m.args[i])));
        }
    }
    // Starts as a failure, and each outcome below replaces it: the text, the written JSON, the
    // method's error or the caught exception.
    Result<std::string> out = Failf("");
    try {
        // runText wins when both are set. With neither set, calling the empty run throws
        // std::bad_function_call, which the catch below turns into a failed call.
        if (m.runText) {
            out = m.runText(args);
        } else if (auto valor = m.run(args)) {
            out = DumpCompact(*valor);
        } else {
            out = Fail(valor.error());
        }
    } catch (const std::exception& e) {
        // An exception's text gets the method's name in front; an error the method returns goes
        // out as it is.
        out = Failf("{}: {}", name, e.what());
    }
    if (!out) return plain(500, out.error().Text());
    return Response{.status = 200,
                    .headers = {{"Content-Type", "application/json"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"}},
                    .body = std::move(*out)};
}

}  // namespace

PageTransport::PageTransport(MethodTable methods, ServedFiles files, PageTransportOptions options)
    : methods_(std::move(methods)), files_(std::move(files)), options_(options) {}

// Runs before the members are destroyed, while the tables the handlers read still exist.
PageTransport::~PageTransport() {
    Shutdown();
}

Result<void> PageTransport::Start() {
    // server_ is set only once listening has worked, so a failed Start may be repeated and draws a
    // new token. Shutdown leaves it set, so a stopped transport cannot be started again.
    if (server_) return Failf("transporte: já iniciado");
    auto random = RandomBytes(32);
    if (!random) return Fail(Wrap(random.error(), "transporte: sortear token: "));
    // 32 bytes become 64 hex digits.
    token_ = HexEncode(*random);

    // The routes need the port for their checks, and the port comes from the listener: they read it
    // through this shared cell, filled before serving starts.
    auto address = std::make_shared<std::pair<std::string, std::string>>();  // host, origin
    const httpd::Guard onlyHere = [address](const Request& r) {
        return checkAddress(r, address->first, address->second);
    };
    // The order decides what a caller learns: without the token the answer is 401 whether or not
    // the method exists, and only a caller with the token can get the 404.
    const httpd::Guard caller = [address, token = "Bearer " + token_,
                                 this](const Request& r) -> std::optional<Response> {
        if (auto refused = checkAddress(r, address->first, address->second)) return refused;
        const std::string_view got = r.Header("Authorization").value_or("");
        // The comparison needs equal lengths: "Bearer " and 64 digits make 71 characters. Its time
        // does not depend on how many of them match, so the token cannot be guessed piece by
        // piece.
        if (got.size() != token.size() || !ConstantTimeEqual(AsBytes(got), AsBytes(token))) {
            return plain(401, "não autorizado");
        }
        if (!methods_.contains(r.param)) return plain(404, "método desconhecido: " + r.param);
        return std::nullopt;
    };

    std::vector<Route> routes;
    routes.push_back(Route{.method = "POST",
                           .pattern = "/app/{metodo}",
                           .guard = caller,
                           .handler = [this](const Request& r) { return call(methods_, r); },
                           .blocking = true,
                           .bodyLimit = kCallBodyLimit,
                           .bodyTooLarge = plain(413, "chamada grande demais"),
                           .bodyUnreadable = plain(400, "corpo da chamada ilegível"),
                           .busy = plain(503, "muitas chamadas ao mesmo tempo; tente novamente")});
    for (const auto& [path, file] : files_) {
        const bool isIndex = path == "/index.html";
        // file refers to the element inside files_, not to a loop copy. The map is const and its
        // elements do not move, so the route can keep the reference.
        auto serve = [&file, isIndex](const Request&) { return pageFile(file, isIndex); };
        routes.push_back(Route{.method = "GET", .pattern = path, .guard = onlyHere, .handler = serve});
        if (isIndex)
            routes.push_back(Route{.method = "GET", .pattern = "/", .guard = onlyHere, .handler = serve});
    }

    auto server = std::make_unique<httpd::Server>(
        std::move(routes), httpd::Limits{.workers = options_.workers, .queue = options_.queue}, nullptr);
    auto port = server->Listen();
    if (!port) return Fail(Wrap(port.error(), "transporte: escutar em 127.0.0.1: "));
    port_ = *port;
    address->first = fmt::format("127.0.0.1:{}", port_);
    address->second = "http://" + address->first;
    server_ = std::move(server);
    server_->Serve();
    return {};
}

std::string PageTransport::Address() const {
    if (!server_) return {};
    return fmt::format("http://127.0.0.1:{}/#token={}", port_, token_);
}

void PageTransport::Shutdown() {
    // The server object is kept, so Address and Port still answer after the stop.
    if (server_) server_->Shutdown();
}

}  // namespace vorn::client
