/*
 * Runs a small HTTP/1.1 server on a loopback port, with one thread driving an Asio event loop.
 * Each accepted connection becomes a Session that reads a request, asks Impl::answer for the
 * reply, waits out any delay, writes it, and reads again while the connection is kept alive. The
 * test's thread registers routes and reads the recorded requests under one mutex, and reaches
 * sockets and timers only by posting work to the loop. Stop closes the connections on the loop and
 * then joins the thread, which has to happen before Impl is destroyed.
 */
#include "tests/support/fake_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <memory>
#include <thread>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "transport/signature_check.hpp"

namespace vorn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    const std::string want = ToLowerASCII(name);
    for (const auto& [n, v] : headers) {
        if (ToLowerASCII(n) == want) return v;
    }
    return std::nullopt;
}

// Shows a header sent twice, which Header hides by returning at the first match.
std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
    const std::string want = ToLowerASCII(name);
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return ToLowerASCII(h.first) == want; }));
}

// With neither "?" nor "#" the search gives npos and substr keeps the whole target; "/a%20b?x=1"
// gives "/a%20b".
std::string RecordedRequest::Path() const {
    return target.substr(0, target.find_first_of("?#"));
}

namespace {

// Gives -1 for a character that is no hex digit; percentDecode relies on the negative value to
// refuse the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a URL path; "+" stays as it is in a path.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Two characters must follow the "%": "%4" has size 2, so 0 + 2 >= 2 refuses it, while
        // "%41" has size 3 and goes on.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the "/" character.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

std::string CheckSignature(const RecordedRequest& req, const MachineKey& key,
                           std::set<std::string>& seenNonces, const Time& now) {
    const auto path = percentDecode(req.Path());
    if (!path) return fmt::format("caminho mal formado {}", req.Path());
    const transport::SignedRequest signedReq{
        .method = req.method, .path = *path, .headers = req.headers, .body = req.body};
    // The insertion both looks up and stores the nonce: its second member is false when the set
    // already held it, so a repeated nonce is reported as not new.
    auto checked =
        transport::CheckSignature(signedReq, key.machineId, key.apiKey, now,
                                  [&](const std::string& nonce) { return seenNonces.insert(nonce).second; });
    return checked ? std::string{} : checked.error().Text();
}

// Everything below runs on the server's one I/O thread, except the registration calls, Requests() and
// Stop(), which share `mu` with it.
struct FakeServer::Impl {
    struct Route {
        std::string method;
        std::string path;
        FakeHandler handler;
        // A fixed reply, shared by every answer rather than copied: a large body (a 16 MiB attachment in the
        // benchmarks) would otherwise be copied for each request, which is the stand-in's cost, not the
        // client's.
        std::shared_ptr<const FakeReply> reply;
        // Empty means no signature is asked for. Handle and Reply leave it alone, so replacing a
        // route's answer keeps its demand for a signature.
        std::optional<MachineKey> key;
    };

    class Session;

    explicit Impl(Clock& c) : clock(c) {}

    Clock& clock;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::jthread thread;

    mutable std::mutex mu;
    // Signalled for a recorded request and for a broken reply alike, so each waiter rechecks its
    // own count on waking.
    mutable std::condition_variable recorded;
    std::vector<Route> routes;
    FakeHandler fallback;
    std::vector<RecordedRequest> requests;
    // One set for all routes: a nonce accepted on one signed route is refused on another.
    std::set<std::string> nonces;
    std::size_t broken = 0;  // replies whose writing failed: the client went away before taking them
    bool stopped = false;

    // I/O thread only.
    std::vector<std::weak_ptr<Session>> sessions;
    std::size_t connections = 0;

    Route* findRoute(const std::string& method, const std::string& path) {
        for (auto& r : routes) {
            if (r.method != method) continue;
            if (r.path.ends_with('*')
                    ? path.starts_with(std::string_view(r.path).substr(0, r.path.size() - 1))
                    : path == r.path) {
                return &r;
            }
        }
        return nullptr;
    }

    // Compares the path as plain text, "*" included, so a pattern is a route of its own and
    // registering it again changes the same entry. An unknown route is added without handler,
    // reply or key. The caller holds `mu` while it uses the reference.
    Route& routeFor(const std::string& method, const std::string& path) {
        for (auto& r : routes) {
            if (r.method == method && r.path == path) return r;
        }
        routes.push_back({method, path, {}, {}, {}});
        return routes.back();
    }

    // Records the request and decides the reply.
    std::shared_ptr<const FakeReply> answer(RecordedRequest req) {
        std::unique_lock lock(mu);
        const Route* route = findRoute(req.method, req.Path());
        if (route != nullptr && route->key) {
            // The time comes from the clock given to the constructor, so a test that moves that
            // clock also moves the signature window. Reply delays use a real steady timer and do
            // not follow it.
            req.authError = CheckSignature(req, *route->key, nonces, clock.Now());
        }
        // Recorded after the check, so that authError is included, and before the reply is made: a
        // test woken by WaitForRequests may run before the client has its answer.
        requests.push_back(req);
        recorded.notify_all();
        if (!req.authError.empty()) {
            return std::make_shared<const FakeReply>(
                FakeReply{.status = 401,
                          .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                          .body = "assinatura recusada: " + req.authError});
        }
        if (route != nullptr && route->reply) return route->reply;
        // The handler is copied so that it can run without the lock. It may then call Requests()
        // or register routes without deadlock, and replacing its route does not destroy it while
        // it runs. A route with only a key ends up at the fallback.
        FakeHandler handler = route != nullptr && route->handler ? route->handler : fallback;
        lock.unlock();
        if (!handler)
            return std::make_shared<const FakeReply>(
                FakeReply{.status = 404, .body = "404 page not found\n"});
        return std::make_shared<const FakeReply>(handler(req));
    }

    void accept();
    void stopAll();
    void replyBroken() {
        {
            std::lock_guard lock(mu);
            ++broken;
        }
        recorded.notify_all();
    }
};

// Each pending operation's callback holds a shared_ptr to the session, and that alone keeps it
// alive; the server's list holds weak pointers. A connection has one step in progress at a time:
// reading, waiting or writing.
class FakeServer::Impl::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Impl& server, tcp::socket sock, std::size_t number)
        : server_(server), sock_(std::move(sock)), timer_(server.io), number_(number) {}

    void Read() {
        // A Beast parser handles a single message, so each request gets a new one. buffer_ is
        // kept, as it may already hold the first bytes of the next request.
        parser_.emplace();
        // 256 << 20 is 268,435,456 bytes (256 MiB), above Beast's default limit for requests, so
        // large uploads are accepted.
        parser_->body_limit(std::uint64_t{256} << 20);
        http::async_read(sock_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->Close();
                             self->onRequest();
                         });
    }

    // A reply waiting out its delay goes now.
    void SendNow() {
        // Without this check the cancel would also end the endless wait of a hanging reply and
        // close its connection.
        if (!delayed_) return;
        // Cancelling gives the wait an error, just as Close does; this flag tells the callback to
        // send instead of closing.
        released_ = true;
        timer_.cancel();
    }

    // May run more than once for a session, since a cancelled operation's callback can call it
    // again; the socket errors that brings are ignored.
    void Close() {
        beast::error_code ignored;
        timer_.cancel();
        sock_.shutdown(tcp::socket::shutdown_both, ignored);
        sock_.close(ignored);
    }

  private:
    void onRequest() {
        auto msg = parser_->release();
        RecordedRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& field : msg) req.headers.emplace_back(field.name_string(), field.value());
        req.body = std::move(msg.body());
        req.connection = number_;
        const bool keepAlive = msg.keep_alive();
        std::shared_ptr<const FakeReply> reply = server_.answer(std::move(req));
        if (reply->delay <= Duration::zero()) return send(reply, keepAlive);
        delayed_ = true;
        released_ = false;
        timer_.expires_after(reply->delay);
        timer_.async_wait(
            [self = shared_from_this(), reply = std::move(reply), keepAlive](beast::error_code ec) mutable {
                self->delayed_ = false;
                if (ec && !self->released_) return self->Close();  // the server is stopping
                self->send(reply, keepAlive);
            });
    }

    // The reply is written by hand rather than by Beast's serializer so that it can also be wrong on purpose:
    // a Content-Length larger than the body, a chunked body without its last chunk.
    void send(const std::shared_ptr<const FakeReply>& shared, bool keepAlive) {
        const FakeReply& reply = *shared;
        if (reply.close) return Close();
        const bool hasLength = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
            return ToLowerASCII(h.first) == "content-length";
        });
        auto out = std::make_shared<std::string>(
            fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                        std::string_view(http::obsolete_reason(static_cast<http::status>(reply.status)))));
        for (const auto& [name, value] : reply.headers) *out += fmt::format("{}: {}\r\n", name, value);
        if (reply.chunked) {
            *out += "Transfer-Encoding: chunked\r\n";
        } else if (!hasLength) {
            *out += fmt::format("Content-Length: {}\r\n", reply.body.size());
        }
        if (!keepAlive) *out += "Connection: close\r\n";
        *out += "\r\n";
        if (reply.chunked) {
            // A chunkSize of zero would leave the loop below stuck at the same position. A body of
            // 10 bytes with a step of 4 goes out as pieces of 4, 4 and 2.
            const std::size_t step = std::max<std::size_t>(reply.chunkSize, 1);
            for (std::size_t at = 0; at < reply.body.size(); at += step) {
                const std::string_view piece = std::string_view(reply.body).substr(at, step);
                *out += fmt::format("{:x}\r\n", piece.size());
                *out += piece;
                *out += "\r\n";
            }
            if (!reply.hang) *out += "0\r\n\r\n";
        }
        // A plain body goes out from the reply itself, after the head.
        const std::array<asio::const_buffer, 2> buffers = {
            asio::buffer(*out), reply.chunked ? asio::const_buffer() : asio::buffer(reply.body)};
        const bool hang = reply.hang;
        // The buffers only point at the head and the body, so the callback captures `out` and
        // `shared` to keep both alive until the write ends.
        asio::async_write(
            sock_, buffers,
            [self = shared_from_this(), out, shared, hang, keepAlive](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->server_.replyBroken();
                    return self->Close();
                }
                if (hang) return self->waitForStop();
                if (!keepAlive) return self->Close();
                self->Read();
            });
    }

    // The timer never expires by itself; only Close, by cancelling it, ends the wait.
    void waitForStop() {
        timer_.expires_at(asio::steady_timer::time_point::max());
        timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    Impl& server_;
    tcp::socket sock_;
    asio::steady_timer timer_;
    std::size_t number_;
    bool delayed_ = false;   // a reply waits out its delay
    bool released_ = false;  // ... and was told to go now
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// Each accepted connection starts the next accept, and an error ends the chain. Read must start
// before `s` goes out of scope, because its callback is what then owns the session.
void FakeServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
        if (ec) return;  // the acceptor was closed
        auto s = std::make_shared<Session>(*this, std::move(sock), ++connections);
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(s);
        s->Read();
        accept();
    });
}

void FakeServer::Impl::stopAll() {
    beast::error_code ignored;
    acceptor.close(ignored);
    for (auto& w : sessions) {
        if (auto s = w.lock()) s->Close();
    }
    sessions.clear();
}

FakeServer::FakeServer(Clock& clock) : impl_(std::make_unique<Impl>(clock)) {
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // An accept must be pending before the thread starts: run() returns at once when the loop has
    // no work.
    impl_->accept();
    impl_->thread = std::jthread([impl = impl_.get()] { impl->io.run(); });
}

FakeServer::~FakeServer() {
    Stop();
}

std::string FakeServer::BaseUrl() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

void FakeServer::Handle(const std::string& method, const std::string& path, FakeHandler handler) {
    std::lock_guard lock(impl_->mu);
    Impl::Route& r = impl_->routeFor(method, path);
    r.handler = std::move(handler);
    // answer() prefers a fixed reply to a handler, so an old one left here would hide the new
    // handler.
    r.reply.reset();
}

void FakeServer::Reply(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lock(impl_->mu);
    Impl::Route& r = impl_->routeFor(method, path);
    r.reply = std::make_shared<const FakeReply>(std::move(reply));
    r.handler = nullptr;
}

void FakeServer::HandleAny(FakeHandler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->fallback = std::move(handler);
}

void FakeServer::RequireSignature(const std::string& method, const std::string& path, MachineKey key) {
    std::lock_guard lock(impl_->mu);
    impl_->routeFor(method, path).key = std::move(key);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

bool FakeServer::WaitForRequests(std::size_t n, const Context& ctx) const {
    std::unique_lock lock(impl_->mu);
    while (impl_->requests.size() < n) {
        if (ctx.Done()) return false;
        // The end of `ctx` does not signal the condition variable, so the wait wakes at least
        // every 10 ms to look at it.
        impl_->recorded.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

bool FakeServer::WaitForBrokenReplies(std::size_t n, const Context& ctx) const {
    std::unique_lock lock(impl_->mu);
    while (impl_->broken < n) {
        if (ctx.Done()) return false;
        impl_->recorded.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

// Returns before the replies have gone out, and affects only those already waiting when the posted
// work runs.
void FakeServer::SendDelayedRepliesNow() {
    asio::post(impl_->io, [impl = impl_.get()] {
        for (auto& w : impl->sessions) {
            if (auto s = w.lock()) s->SendNow();
        }
    });
}

// Must not be called from a handler, which runs on the very thread joined here. The lock is
// released before the join because a request still being answered needs it.
void FakeServer::Stop() {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->stopAll();
        impl->io.stop();
    });
    impl_->thread.join();
}

}  // namespace vorn::test
