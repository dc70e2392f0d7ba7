/*
 * Accepts loopback connections on one I/O thread, carries out the server's start and stop, and
 * reads headers and query strings for handlers. Listen opens the socket, Serve posts the first
 * accept, and onAccept makes connections of the accepted sockets and asks for the next. The
 * lifecycle calls hold lifeMu and reach connections only through work posted to the I/O thread.
 * Shutdown and Stop share one path, which waits on cv for flags that the posted work sets under
 * mu.
 */
#include "httpd/server.hpp"

#include <algorithm>
#include <vector>

#include "httpd/connection.hpp"
#include "httpd/server_impl.hpp"

namespace vorn::httpd {

using namespace detail;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool transientAcceptError(const error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

namespace detail {

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            // Both digits must be there: at i = 0, "%41" has size 3 and passes, while "%4" has
            // size 2 and is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // The loop's own step passes the last digit, so output is not decoded again: "%2541"
            // gives "%41".
            i += 2;
        }
    }
    return out;
}

Response routerReply(int status, std::string_view text) {
    return TextReply(status, text);
}

}  // namespace detail

Response TextReply(int status, std::string_view message) {
    return Response{
        .status = status,
        .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
        .body = std::string(message) + "\n"};
}

// The view points into this request's headers, so it lasts only while they stay unchanged.
std::optional<std::string_view> Request::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (beast::iequals(beast::string_view(n.data(), n.size()),
                           beast::string_view(name.data(), name.size())))
            return std::string_view(v);
    }
    return std::nullopt;
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its key or
        // value.
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // A raw ";" spoils its whole pair: in "a=1;b=2&c=3" only c can be found.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        auto k = percentDecode(pair.substr(0, eq), true);
        // A key without "=" has an empty value, not nullopt; only the first "=" splits, so "a=b=c"
        // gives "b=c".
        auto v = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!k || !v) continue;
        if (*k == key) return v;
    }
    return std::nullopt;
}

void Server::Impl::accept() {
    acceptor.async_accept(
        [this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Server::Impl::onAccept(const error_code& ec, tcp::socket socket) {
    // An accept that completed just before beginShutdown closed the acceptor can still arrive here
    // without an error, so the flag is tested too.
    if (shuttingDown || ec == asio::error::operation_aborted) return;
    if (ec) {
        if (transientAcceptError(ec)) {
            // As a busy system may recover (out of descriptors), retry with a growing pause.
            acceptBackoff =
                acceptBackoff == Duration{} ? Duration(5ms) : std::min<Duration>(acceptBackoff * 2, 1s);
            // The pauses run 5, 10, 20 and so on to 640 ms, then stay at 1 s; a successful accept
            // resets them.
            acceptRetry.expires_after(acceptBackoff);
            acceptRetry.async_wait([this](const error_code& err) {
                // Cancelling cannot recall a wait that has already expired, hence the second test.
                if (!err && !shuttingDown) accept();
            });
            return;
        }
        error_code ignored;
        acceptor.close(ignored);
        if (onError) onError(Error(ec.message()));
        return;
    }
    acceptBackoff = {};
    error_code ignored;
    if (conns.size() >= limits.connections && !makeRoom()) {
        // Every connection is serving a request: the newest one is refused.
        socket.close(ignored);
        return accept();
    }
    socket.set_option(tcp::no_delay(true), ignored);
    // conns holds plain pointers and this temporary goes at once, so the connection must keep
    // itself alive from start on.
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
}

// At the connection limit, closes the connection that holds the least: one already closing, then one
// waiting for a request, then one still sending its headers, the longest-waiting first. A client that opens
// connections and sends nothing (or dribbles headers) thus pushes out its own oldest ones, never a request
// being served, and a real request still gets in.
bool Server::Impl::makeRoom() {
    Connection* victim = nullptr;
    std::optional<Connection::Rank> best;
    for (Connection* c : conns) {
        const auto rank = c->evictionRank();
        if (rank && (!best || *rank < *best)) {
            best = rank;
            victim = c;
        }
    }
    if (victim == nullptr) return false;
    victim->finish();
    return true;
}

void Server::Impl::beginShutdown() {
    shuttingDown = true;
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    // Walks a copy, so that a connection may leave conns during its call.
    const std::vector<Connection*> now(conns.begin(), conns.end());
    for (Connection* c : now) c->closeIfIdle();
    {
        std::lock_guard lock(mu);
        // Set only once the acceptor is closed: before that a new connection could still start, so
        // live == 0 alone would not mean that the drain is over.
        draining = true;
    }
    cv.notify_all();
}

void Server::Impl::forceAll() {
    const std::vector<Connection*> now(conns.begin(), conns.end());
    for (Connection* c : now) c->finish();
    {
        std::lock_guard lock(mu);
        forced = true;
    }
    cv.notify_all();
}

Server::Server(std::vector<Route> routes, Limits limits, std::function<void(const Error&)> onServeError)
    : impl_(std::make_shared<Impl>(std::move(routes), limits, std::move(onServeError))) {}

Server::~Server() {
    Stop();
}

Result<std::uint16_t> Server::Listen(std::uint16_t port, bool reuseAddress) {
    std::lock_guard lock(impl_->lifeMu);
    if (impl_->listening || impl_->stopped) return Failf("o servidor já foi aberto");
    error_code ec;
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec && reuseAddress) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint local;
    if (!ec) local = impl_->acceptor.local_endpoint(ec);
    if (ec) {
        error_code ignored;
        impl_->acceptor.close(ignored);
        return Fail(Error(ec.message()));
    }
    impl_->listening = true;
    return local.port();
}

void Server::Close() {
    std::lock_guard lock(impl_->lifeMu);
    if (impl_->serving) return;
    error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->stopped = true;
}

void Server::Serve() {
    std::lock_guard lock(impl_->lifeMu);
    if (!impl_->listening || impl_->serving || impl_->stopped) return;
    impl_->serving = true;
    Impl* impl = impl_.get();
    asio::post(impl->ioc, [impl] { impl->accept(); });
    impl->ioThread = std::thread([impl] {
        for (;;) {
            try {
                // run() may be called again after a handler throws, without a restart, so the
                // error is reported and the other connections go on. It returns normally once
                // shutdownWith stops the context.
                impl->ioc.run();
                return;
            } catch (const std::exception& e) {
                if (impl->onError) impl->onError(Error(e.what()));
            }
        }
    });
}

namespace {

// Must not be called on the I/O thread (where onError runs) or from a pool job, since it waits for
// both. Holding lifeMu throughout makes a second caller wait for the first, then return on
// stopped.
void shutdownWith(Server::Impl& s, Duration grace) {
    std::lock_guard life(s.lifeMu);
    if (!s.serving || s.stopped) {
        s.stopped = true;
        return;
    }
    s.stopped = true;
    asio::post(s.ioc, [&s] { s.beginShutdown(); });
    {
        std::unique_lock lock(s.mu);
        // Ends early when no connection is left; with Stop's zero grace it goes on without
        // waiting.
        s.cv.wait_for(lock, grace, [&] { return s.draining && s.live == 0; });
    }
    // What is left did not finish in time: its handlers' calls are cancelled and its sockets closed.
    s.force.Cancel();
    asio::post(s.ioc, [&s] { s.forceAll(); });
    {
        std::unique_lock lock(s.mu);
        s.cv.wait(lock, [&] { return s.forced; });
    }
    s.work.reset();
    // The pool is stopped last: handlers still running may post to ioc, which is stopped by then
    // but still exists.
    s.ioc.stop();
    if (s.ioThread.joinable()) s.ioThread.join();
    s.pool.Stop();
}

}  // namespace

ServerStats Server::Stats() const {
    ServerStats s;
    {
        // The server and the pool have separate locks, so the figures may come from slightly
        // different moments.
        std::lock_guard lock(impl_->mu);
        s.connections = impl_->live;
    }
    s.threads = impl_->pool.Threads();
    s.places = impl_->pool.Taken();
    return s;
}

void Server::Shutdown() {
    shutdownWith(*impl_, impl_->limits.shutdown);
}

void Server::Stop() {
    shutdownWith(*impl_, Duration{});
}

}  // namespace vorn::httpd
