// Boost.Beast backend over OpenSSL: only plain HTTP/1.1 and TLS, the two things the agent speaks, so the
// process maps no library it does not use. Each connection owns a small io_context that the calling thread
// runs in short ticks, which is how an ended context aborts an exchange promptly (within a tick) even while
// the server sends nothing; between exchanges nothing runs. The reply body is read piece by piece as it
// arrives, so caps act before a long or stalled body ends. Connections the server keeps alive are reused
// by later exchanges to the same scheme, host and port.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "transport/http.hpp"

namespace vorn::transport {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

// How late at most an ended context is noticed while an exchange waits on the network.
constexpr auto kTick = std::chrono::milliseconds(50);
// Idle connections kept for reuse, and for how long; a server drops idle connections on its own schedule,
// and one found closed is simply not used.
constexpr std::size_t kPoolSize = 4;
constexpr auto kIdleLimit = std::chrono::seconds(60);
// Largest reply head accepted (status line and headers).
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Size of the pieces a body is read in, and the least room the connection's buffer keeps for reading: Beast
// reads no more than the buffer's free room (at least 512 bytes) at a time, so a buffer left at the size of
// the reply's head would take a large body 512 bytes per system call.
constexpr std::size_t kPiece = 64 * 1024;

// The parts of an absolute http:// or https:// address that the exchange needs. Written by hand: Boost
// 1.74 predates Boost.URL, and the target must go out exactly as written (no dot segments resolved, no
// escapes touched), because the request's signature covers it.
struct Target {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;  // always set
    unsigned short portNumber = 0;
    std::string hostHdr;  // the Host header: host[:port], the port left out when it is the scheme's default
    std::string target;   // path and query as written; "/" when the address has none
};

Result<Target> splitURL(std::string_view url) {
    Target t;
    const std::string lower = ToLowerASCII(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    std::string_view rest;
    if (lower.starts_with("https://")) {
        t.tls = true;
        rest = url.substr(8);
    } else if (lower.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return Failf("endereço sem http:// ou https://");
    }
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return Failf("endereço sem host válido");
    std::string_view host = authority;
    std::string_view port;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return Failf("endereço sem host válido");
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return Failf("endereço sem host válido");
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return Failf("endereço sem host válido");
    }
    const std::string_view defaultPort = t.tls ? "443" : "80";
    t.host = std::string(host);
    t.port = port.empty() ? std::string(defaultPort) : std::string(port);
    unsigned number = 0;
    const auto [portEnd, portErr] = std::from_chars(t.port.data(), t.port.data() + t.port.size(), number);
    if (portErr != std::errc() || portEnd != t.port.data() + t.port.size() || number == 0 || number > 65535) {
        return Failf("endereço com porta inválida");
    }
    t.portNumber = static_cast<unsigned short>(number);
    // As curl and browsers send it: the port only when it is not the scheme's default.
    const std::string_view hostPart =
        authority.substr(0, authority.size() - (port.empty() ? 0 : port.size() + 1));
    t.hostHdr = std::string(port.empty() || port == defaultPort ? hostPart : authority);
    t.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return t;
}

// One connection with its own io_context, so it can wait in the pool between exchanges and be run by
// whichever thread takes it next.
struct Conn {
    std::string key;  // scheme, host and port
    asio::io_context ioc{1};
    tcp::socket sock{ioc};
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    boost::beast::flat_buffer buffer;
    steady::time_point idleSince{};

    // Ends whatever is pending on the connection: its handlers then run with operation_aborted.
    void abort() {
        boost::system::error_code ignored;
        sock.cancel(ignored);
        sock.close(ignored);
    }

    // Whether an idle connection is still open: the peer has not closed it and nothing is pending on it
    // but TLS records (a TLS 1.3 server sends its session tickets after the handshake).
    [[nodiscard]] bool alive() {
        if (steady::now() - idleSince > kIdleLimit || !sock.is_open()) return false;
        char byte = 0;
        const auto n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        return tls.has_value();
    }
};

// Starts one asynchronous operation with `start(handler)` and runs the connection until it completes, giving
// the operation's own error code; when `ctx` ends first, the connection is closed and the call fails with
// the context's error.
template <typename Start>
Result<boost::system::error_code> run(Conn& c, const Context& ctx, Start&& start) {
    bool done = false;
    boost::system::error_code ec;
    start([&](const boost::system::error_code& e, auto&&...) {
        ec = e;
        done = true;
    });
    c.ioc.restart();
    while (!done) {
        if (ctx.Done()) {
            c.abort();
            c.ioc.restart();
            c.ioc.run();
            return Fail(*ctx.Err());
        }
        c.ioc.run_one_for(kTick);
    }
    return ec;
}

// The same for an operation whose every error ends the exchange; `what` names the step in the error.
template <typename Start>
Result<void> await(Conn& c, const Context& ctx, const char* what, Start&& start) {
    auto ec = run(c, ctx, std::forward<Start>(start));
    if (!ec) return Fail(ec.error());
    if (*ec) return Failf("{}: {}", what, ec->message());
    return {};
}

// What one exchange has read so far, and whether its connection can serve another.
struct Reading {
    HttpResponse resp;
    bool reusable = false;
    bool gotReply = false;  // some of the reply arrived: the exchange must not be retried
};

class BeastClient final : public HttpClient {
  public:
    explicit BeastClient(std::string extraRootsPem) : extraRootsPem_(std::move(extraRootsPem)) {}

  protected:
    Result<HttpResponse> exchange(const Context& ctx, const HttpRequest& req,
                                  const BodyLimit& limit) const override {
        auto target = splitURL(req.url);
        if (!target) return Fail(target.error());
        const std::string key = (target->tls ? "https://" : "http://") + target->host + ":" + target->port;
        // A kept-alive connection the server closed in the meantime fails before any of the reply arrives;
        // the exchange then goes once more over a new connection (a server that closed it did not take the
        // request), as curl and browsers do.
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<Conn> c = attempt == 0 ? take(key) : nullptr;
            const bool reused = c != nullptr;
            if (!c) {
                auto fresh = connect(ctx, *target, key);
                if (!fresh) return Fail(fresh.error());
                c = std::move(*fresh);
            }
            Reading r;
            auto res = talk(ctx, *c, *target, req, limit, r);
            if (!res && reused && !r.gotReply && !ctx.Done()) continue;
            if (!res) return Fail(res.error());
            if (r.reusable) give(std::move(c));
            return std::move(r.resp);
        }
    }

  private:
    Result<std::unique_ptr<Conn>> connect(const Context& ctx, const Target& t, const std::string& key) const {
        auto c = std::make_unique<Conn>();
        c->key = key;
        boost::system::error_code notAddress;
        const auto address = asio::ip::make_address(t.host, notAddress);
        if (!notAddress) {
            const tcp::endpoint ep(address, t.portNumber);
            auto done = await(*c, ctx, "conectar",
                              [&](auto handler) { c->sock.async_connect(ep, std::move(handler)); });
            if (!done) return Fail(done.error());
        } else {
            tcp::resolver resolver(c->ioc);
            tcp::resolver::results_type found;
            auto resolved = await(*c, ctx, "resolver", [&](auto handler) {
                resolver.async_resolve(t.host, t.port,
                                       [&found, handler](const boost::system::error_code& e,
                                                         tcp::resolver::results_type rs) mutable {
                                           found = std::move(rs);
                                           handler(e);
                                       });
            });
            if (!resolved) return Fail(resolved.error());
            auto done = await(*c, ctx, "conectar",
                              [&](auto handler) { asio::async_connect(c->sock, found, std::move(handler)); });
            if (!done) return Fail(done.error());
        }
        boost::system::error_code ignored;
        c->sock.set_option(tcp::no_delay(true), ignored);
        if (!t.tls) return c;

        auto tlsCtx = tlsContext();
        if (!tlsCtx) return Fail(tlsCtx.error());
        c->tls.emplace(c->sock, **tlsCtx);
        SSL* ssl = c->tls->native_handle();
        // The peer must present a certificate for this host: a name is checked against the certificate's
        // names (and sent as SNI), an address against its IP entries.
        const bool named = notAddress
                               ? SSL_set1_host(ssl, t.host.c_str()) == 1 &&
                                     SSL_set_tlsext_host_name(ssl, t.host.c_str()) == 1
                               : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str()) == 1;
        if (!named) return Failf("TLS: nome do servidor {}", Quote(t.host));
        auto shaken = await(*c, ctx, "TLS", [&](auto handler) {
            c->tls->async_handshake(asio::ssl::stream_base::client, std::move(handler));
        });
        if (!shaken) return Fail(shaken.error());
        return c;
    }

    Result<void> talk(const Context& ctx, Conn& c, const Target& t, const HttpRequest& req,
                      const BodyLimit& limit, Reading& r) const {
        if (c.tls) return talkOver(ctx, c, *c.tls, t, req, limit, r);
        return talkOver(ctx, c, c.sock, t, req, limit, r);
    }

    template <typename Stream>
    Result<void> talkOver(const Context& ctx, Conn& c, Stream& stream, const Target& t,
                          const HttpRequest& req, const BodyLimit& limit, Reading& r) const {
        // Exactly the caller's headers after Host, and the body's length when there is a body.
        http::request<http::string_body> out;
        out.version(11);
        out.method_string(req.method);
        out.target(t.target);
        out.set(http::field::host, t.hostHdr);
        for (const auto& h : req.headers) out.insert(h.name, h.value);
        if (req.body) {
            out.body() = *req.body;
            out.content_length(req.body->size());
        }
        auto sent = await(c, ctx, "enviar",
                          [&](auto handler) { http::async_write(stream, out, std::move(handler)); });
        if (!sent) return sent;

        // The final reply's head; interim 1xx replies before it are passed over.
        std::optional<http::response_parser<http::buffer_body>> parser;
        for (;;) {
            parser.emplace();
            parser->header_limit(kHeaderLimit);
            // The caller's cap applies below, as the body arrives. Boost 1.74 compares a declared length
            // against an unset limit as if it were exceeded, hence the largest value instead of none.
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            if (req.method == "HEAD") parser->skip(true);
            auto head = await(c, ctx, "ler resposta", [&](auto handler) {
                http::async_read_header(stream, c.buffer, *parser, std::move(handler));
            });
            if (!head) return head;
            r.gotReply = true;
            const unsigned status = parser->get().result_int();
            if (status < 100 || status >= 200 || status == 101) break;
        }
        auto& msg = parser->get();
        r.resp.status = static_cast<int>(msg.result_int());
        for (const auto& f : msg.base()) {
            const auto name = f.name_string();
            const auto value = f.value();
            r.resp.headers.push_back({std::string(name.data(), name.size()),
                                      std::string(TrimSpace(std::string_view(value.data(), value.size())))});
        }
        if (limit.sink && limit.sinkFor && !limit.sinkFor(r.resp.status, r.resp.headers)) {
            return {};  // a reply the sink does not take: its body is not read, and the connection goes
        }

        c.buffer.reserve(kPiece);
        // Left uninitialised: only what a read writes is ever looked at, and a zeroed piece would keep all
        // 64 KiB of the calling thread's stack resident for a reply of a few hundred bytes.
        std::array<char, kPiece> piece;
        while (!parser->is_done()) {
            msg.body().data = piece.data();
            msg.body().size = piece.size();
            auto read = run(c, ctx, [&](auto handler) {
                http::async_read_some(stream, c.buffer, *parser, std::move(handler));
            });
            if (!read) return Fail(read.error());
            // need_buffer only says the piece is full.
            if (*read && *read != http::error::need_buffer) return Failf("ler corpo: {}", read->message());
            const std::size_t n = piece.size() - msg.body().size;
            if (n == 0) continue;
            const std::size_t room = limit.max - static_cast<std::size_t>(r.resp.bodyBytes);
            if (n > room) {
                if (limit.overCap == OverCap::kFail) {
                    return Fail(Error::Wrapping(
                        ErrBodyTooLarge, fmt::format("corpo da resposta maior que {} bytes", limit.max)));
                }
                if (auto kept = keep(limit, r, std::string_view(piece.data(), room)); !kept) return kept;
                r.resp.truncated = true;
                return {};  // the rest is not read, and the connection goes
            }
            if (auto kept = keep(limit, r, std::string_view(piece.data(), n)); !kept) return kept;
        }
        r.reusable = msg.keep_alive() && c.buffer.size() == 0;
        return {};
    }

    static Result<void> keep(const BodyLimit& limit, Reading& r, std::string_view piece) {
        if (piece.empty()) return {};
        if (limit.sink) {
            if (auto res = limit.sink(piece); !res) return res;
        } else {
            r.resp.body.append(piece);
        }
        r.resp.bodyBytes += piece.size();
        return {};
    }

    // The TLS settings, made on the first https:// exchange: TLS 1.2 or later, the peer verified against
    // the system's roots (looked up in the certificate folder as needed, not all loaded up front) and the
    // extra roots a test gives.
    Result<asio::ssl::context*> tlsContext() const {
        std::lock_guard lock(mu_);
        if (tls_) return tls_.get();
        auto c = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX* raw = c->native_handle();
        if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
            SSL_CTX_load_verify_dir(raw, X509_get_default_cert_dir()) != 1) {
            return Failf("TLS: configurar o contexto");
        }
        SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
        if (!extraRootsPem_.empty()) {
            boost::system::error_code ec;
            c->add_certificate_authority(asio::buffer(extraRootsPem_), ec);
            if (ec) return Failf("TLS: certificados adicionais: {}", ec.message());
        }
        tls_ = std::move(c);
        return tls_.get();
    }

    std::unique_ptr<Conn> take(const std::string& key) const {
        std::lock_guard lock(mu_);
        for (auto it = pool_.begin(); it != pool_.end(); ++it) {
            if ((*it)->key != key) continue;
            std::unique_ptr<Conn> c = std::move(*it);
            pool_.erase(it);
            if (c->alive()) return c;
            return nullptr;
        }
        return nullptr;
    }

    void give(std::unique_ptr<Conn> c) const {
        c->idleSince = steady::now();
        std::lock_guard lock(mu_);
        std::erase_if(
            pool_, [](const std::unique_ptr<Conn>& p) { return steady::now() - p->idleSince > kIdleLimit; });
        if (pool_.size() < kPoolSize) pool_.push_back(std::move(c));
    }

    std::string extraRootsPem_;
    mutable std::mutex mu_;
    mutable std::unique_ptr<asio::ssl::context> tls_;
    mutable std::vector<std::unique_ptr<Conn>> pool_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() {
    return std::make_unique<BeastClient>(std::string{});
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
    return std::make_unique<BeastClient>(options.extraRootsPem);
}

}  // namespace vorn::transport
