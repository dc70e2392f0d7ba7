/*
 * Builds, signs and sends requests to the server and reads its JSON replies. A signed call runs
 * through send: the full URL is checked and decoded, signRequest hashes the parts into a
 * signature, aplicarAssinatura writes the headers, and the HTTP client does the exchange.
 * assinarEEnviar only puts words to the step that failed. Enroll takes a shorter way without a
 * signature, because the machine has no key yet. The two escape functions prepare values for the
 * paths and queries that callers pass in.
 */
#include "transport/client.hpp"

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace vorn::transport {
namespace {

// Request paths begin with "/", so a base that kept its own would give "//v1/enroll" and change
// the signed path.
std::string trimSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The -1 lets decodedPath test a digit before it computes with it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Plain ranges instead of isalnum, so the locale has no say and bytes from 0x80 up are escaped.
bool alnumASCII(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string bodyText(const HttpResponse& res, std::size_t max) {
    return res.body.substr(0, std::min(res.body.size(), max));
}

}  // namespace

std::string canonicalString(std::string_view timestamp, std::string_view nonce, std::string_view machineID,
                            std::string_view method, std::string_view path, std::string_view body) {
    std::string s;
    // The 70 covers the five line breaks and the 64 hex digits of the digest, 69 in all, with one
    // to spare.
    s.reserve(timestamp.size() + nonce.size() + machineID.size() + method.size() + path.size() + 70);
    s.append(timestamp).append("\n").append(nonce).append("\n").append(machineID).append("\n");
    // Upper case makes "post" and "POST" sign alike. The order of the lines is part of the
    // signature, so both ends must agree on it.
    s.append(ToUpperASCII(method)).append("\n").append(path).append("\n");
    // An empty body has a digest as well, so the last line is present for requests without one.
    s.append(HexEncode(Sha256(AsBytes(body))));
    return s;
}

Result<Assinatura> signRequest(std::string_view apiKey, std::string_view machineID, std::string_view method,
                               std::string_view path, std::string_view body) {
    auto nonce = RandomBytes(16);
    if (!nonce) return Fail(Wrap(nonce.error(), "transport: gerar nonce: "));
    Assinatura a;
    a.timestamp = Time::Now().UTC().RFC3339();
    a.nonce = HexEncode(*nonce);
    // The same timestamp and nonce strings go out in the headers; formatting them a second time
    // could give the server other text to check.
    const std::string canonical = canonicalString(a.timestamp, a.nonce, machineID, method, path, body);
    a.signature = HexEncode(HmacSha256(AsBytes(apiKey), AsBytes(canonical)));
    return a;
}

void aplicarAssinatura(HttpRequest& req, std::string_view machineID, std::string_view apiKey,
                       const Assinatura& a) {
    const std::pair<const char*, std::string> wanted[] = {
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + std::string(apiKey)},
        {"X-Vorn-Machine-Id", std::string(machineID)},
        {"X-Vorn-Timestamp", a.timestamp},
        {"X-Vorn-Nonce", a.nonce},
        {"X-Vorn-Signature", a.signature},
    };
    for (const auto& [name, value] : wanted) {
        const std::string lower = ToLowerASCII(name);
        // Header names ignore case, so an earlier "content-type" must go as well, or the request
        // would carry the header twice.
        std::erase_if(req.headers, [&](const HttpHeader& h) { return ToLowerASCII(h.name) == lower; });
        req.headers.push_back({name, value});
    }
}

// Hand-written because the signed path must be exactly the decoded path of the URL as sent, and the URL
// check must refuse what the server could read differently (control characters, bad escapes).
Result<std::string> decodedPath(std::string_view url) {
    const auto bad = [&](std::string_view why) { return Failf("parse {}: {}", Quote(url), why); };
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return bad("missing protocol scheme");
    const std::string s = ToLowerASCII(url.substr(0, scheme));
    if (s != "http" && s != "https") return bad("unsupported protocol scheme");
    // Covers the whole URL, query included. The limit 0x21 also refuses the space; bytes from 0x80
    // up pass.
    for (unsigned char c : url) {
        if (c < 0x21 || c == 0x7f) return bad("invalid character in URL");
    }
    std::string_view rest = url.substr(scheme + 3);
    const auto pathStart = rest.find_first_of("/?#");
    if (rest.substr(0, pathStart).empty()) return bad("missing host");
    // A URL without a path gives an empty string, not "/".
    if (pathStart == std::string_view::npos) return std::string();
    std::string_view raw = rest.substr(pathStart);
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        // The length test comes first so the two digit reads stay inside raw; a "%4" at the very
        // end is refused.
        if (i + 2 >= raw.size() || hexValue(raw[i + 1]) < 0 || hexValue(raw[i + 2]) < 0) {
            return bad("invalid URL escape");
        }
        // For "%2F" this is 2 * 16 + 15 = 47, the character "/". The loop's own ++i then passes
        // the third character.
        path += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
        i += 2;
    }
    return path;
}

// The URL is not checked here; a malformed one shows up as an error of the first request.
Client NewClient(const config::Config& cfg, std::shared_ptr<const HttpClient> http) {
    return Client(trimSlashes(cfg.ServerURL), std::move(http));
}

Client NewClient(const config::Config& cfg) {
    return NewClient(cfg, NewHttpClient());
}

Error Client::SendFailure::As(std::string_view build, std::string_view sign,
                              std::string_view exchange) const {
    switch (step) {
        case Step::Build:
            // The prefix is passed as an argument, not as the format string, because it holds the
            // request path and a brace in it would be read as a placeholder.
            return Wrap(err, "{}", build);
        case Step::Sign:
            return Wrap(err, "{}", sign);
        case Step::Exchange:
            break;
    }
    return Wrap(err, "{}", exchange);
}

std::expected<HttpResponse, Client::SendFailure> Client::send(const Context& ctx, std::string_view machineID,
                                                              std::string_view apiKey,
                                                              std::string_view method, std::string_view path,
                                                              std::optional<std::string_view> body,
                                                              std::string_view contentType,
                                                              const BodyLimit& limit) const {
    using Step = SendFailure::Step;
    HttpRequest req{.method = std::string(method), .url = baseURL_ + std::string(path)};
    if (body) req.body = std::string(*body);
    auto signedPath = decodedPath(req.url);
    if (!signedPath) return std::unexpected(SendFailure{Step::Build, signedPath.error()});
    // A missing body signs like an empty one, though req.body stays unset.
    auto sig = signRequest(apiKey, machineID, req.method, *signedPath, body.value_or(""));
    if (!sig) return std::unexpected(SendFailure{Step::Sign, sig.error()});
    aplicarAssinatura(req, machineID, apiKey, *sig);
    // Must follow aplicarAssinatura, which sets application/json and would undo the change. The
    // signature stays valid because the canonical string leaves the content type out. The exact
    // name match works since that call has just written this spelling.
    if (!contentType.empty()) {
        for (auto& h : req.headers) {
            if (h.name == "Content-Type") h.value = std::string(contentType);
        }
    }
    auto res = http_->Do(ctx, req, limit);
    if (!res) return std::unexpected(SendFailure{Step::Exchange, res.error()});
    return std::move(*res);
}

Result<HttpResponse> Client::assinarEEnviar(const Context& ctx, std::string_view machineID,
                                            std::string_view apiKey, std::string_view method,
                                            std::string_view path, std::optional<std::string_view> body,
                                            std::string_view contentType, const BodyLimit& limit) const {
    auto res = send(ctx, machineID, apiKey, method, path, body, contentType, limit);
    if (!res) {
        const std::string p(path);
        return Fail(res.error().As("transport: montar " + p + ": ", "transport: assinar " + p + ": ",
                                   "transport: " + p + ": "));
    }
    return std::move(*res);
}

Result<Json> lerRespostaJSON(const HttpResponse& res, std::string_view label) {
    if (res.status != 200 && res.status != 202) {
        return Failf("transport: {}: status {}: {}", label, res.status, bodyText(res, kErrorBodyCap));
    }
    // Blank and cut-off replies get their own errors ahead of the parser. A truncated body is
    // refused even if its first JSON value happened to be whole.
    if (TrimSpace(res.body).empty())
        return Fail(Wrap(Error("EOF"), "transport: {}: parsear resposta: ", label));
    if (res.truncated) {
        return Fail(Wrap(Error("unexpected EOF"), "transport: {}: parsear resposta: ", label));
    }
    auto j = ParseFirstJson(res.body);
    if (!j) return Fail(Wrap(j.error(), "transport: {}: parsear resposta: ", label));
    return j;
}

Result<Client::Enrolment> Client::Enroll(const Context& ctx, std::string_view token,
                                         std::string_view hostname, std::string_view hardwareID,
                                         std::string_view version) const {
    Json body = Json::object();
    body["enroll_token"] = token;
    body["hostname"] = hostname;
    body["hardware_id"] = hardwareID;
    body["agent_version"] = version;
    HttpRequest req{.method = "POST",
                    .url = baseURL_ + "/v1/enroll",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = DumpCompact(body)};
    // Only the check matters here; the decoded path is dropped because nothing is signed.
    if (auto p = decodedPath(req.url); !p)
        return Fail(Wrap(p.error(), "transport: enroll: montar request: "));
    auto res = http_->Do(ctx, req, {kReplyCap, OverCap::kTruncate});
    if (!res) return Fail(Wrap(res.error(), "transport: enroll: "));
    // Stricter than lerRespostaJSON, which would let a 202 through: enrolment counts only with a
    // 200.
    if (res->status != 200) {
        return Failf("transport: enroll: status {}: {}", res->status, bodyText(*res, kErrorBodyCap));
    }
    auto j = lerRespostaJSON(*res, "enroll");
    if (!j) return Fail(j.error());
    if (!j->is_object()) return Failf("transport: enroll: parsear resposta: esperado um objeto JSON");
    Enrolment e;
    // Each pair ties a JSON key to the field it fills. A missing or null key leaves that field
    // empty without an error, so the caller has to check for empty credentials; any other non-text
    // value fails.
    for (auto [key, field] : {std::pair{"machine_id", &e.machineID}, std::pair{"api_key", &e.apiKey}}) {
        auto it = j->find(key);
        if (it == j->end() || it->is_null()) continue;
        if (!it->is_string()) return Failf("transport: enroll: parsear resposta: {} não é texto", key);
        *field = it->get<std::string>();
    }
    return e;
}

std::string QueryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: with a signed char, c >> 4 could be negative and index before
    // kHex. "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : s) {
        if (alnumASCII(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string PathEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-_.~$&+:=@";
    // "." and ".." would be steps in the path rather than a name in it.
    if (s == ".") return "%2E";
    // Only a segment that is exactly "." or ".." is treated so; in "a.b" the dot stays.
    if (s == "..") return "%2E%2E";
    std::string out;
    for (unsigned char c : s) {
        // "+" is kept as itself here, so a space has to become "%20": "a/b c" gives "a%2Fb%20c".
        if (alnumASCII(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace vorn::transport
