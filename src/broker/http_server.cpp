#include "broker/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace vorn::broker {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a closing connection keeps reading (and dropping) what the client still sends after our last
// reply, so that closing with unread bytes does not reset the connection before the client has read it.
constexpr Duration kLinger = 500ms;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The value 0 to 15 of a hex digit in either case, or -1, which percentDecode turns into a
// decoding failure.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes: in "a%2Fb" the digits give 2 * 16 + 15 = 47, so the result is "a/b". A
// cut-off or non-hex escape such as "%2" or "%zz" fails the whole string instead of being copied
// through. Decoded bytes are not checked, so the result may hold slashes or NULs.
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
            // Both digits must lie inside the string: for "%41" at i = 0 the last index is 2,
            // below the size of 3; for "%4" it equals the size and decoding fails.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return out;
}

// Errors that mean the client went away or the connection was closed under us: nothing can be answered.
bool connectionGone(const error_code& ec) {
    // An error outside Beast's HTTP category comes from the socket itself, such as a reset. Within
    // that category only the three end-of-data errors mean a lost peer; the others are malformed
    // input, which the callers still answer.
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return true;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == http::error::short_read;
}

// Failures of one incoming connection or a passing shortage of descriptors or memory, after which
// onAccept tries again. Any other accept error makes it close the listener.
bool transientAcceptError(const error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

bool equalFold(std::string_view a, std::string_view b) {
    return boost::beast::iequals(beast::string_view(a.data(), a.size()),
                                 beast::string_view(b.data(), b.size()));
}

Response routerReply(int status, std::string_view text) {
    return TextReply(status, text);
}

}  // namespace

// The added newline counts in the length sent: "404 page not found" is 18 characters and goes out
// as 19 bytes.
Response TextReply(int status, std::string_view message) {
    return Response{
        .status = status,
        .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
        .body = std::string(message) + "\n"};
}

// Names compare without regard to case and the first match wins, so a repeated header yields its
// earliest value. The view points into this request's headers and must not outlive them.
std::optional<std::string_view> Request::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalFold(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

// Scans the raw query and returns the first usable match, decoded: for "after=%zz&after=7" the key
// "after" gives "7", because a pair that fails to decode is skipped. A key without "=" gives an
// empty string, which callers can tell from an absent key.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", and pairs holding a raw semicolon are passed over; an
        // escaped %3B is still accepted, since the test runs before decoding.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        auto k = percentDecode(pair.substr(0, eq), true);
        auto v = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!k || !v) continue;
        if (*k == key) return v;
    }
    return std::nullopt;
}

class Connection;

// Once Serve has run, the acceptor, the retry timer and the connections belong to the I/O thread,
// and other threads reach them by posting to ioc. Only the values needed across threads have a
// mutex.
struct Server::Impl {
    Impl(std::vector<Route> r, Limits l, std::function<void(const Error&)> e)
        : routes(std::move(r)), limits(l), onError(std::move(e)) {}

    // Never changed after construction, which lets connections and worker threads keep plain
    // pointers to a route without locking.
    const std::vector<Route> routes;
    const Limits limits;
    const std::function<void(const Error&)> onError;
    // Parent of every handler's context: cancelled when the server is forced down.
    CancelScope force = WithCancel(Context::Background());

    // Lifecycle, guarded by lifeMu: Serve, Shutdown and Stop may come from different threads.
    std::mutex lifeMu;
    bool listening = false;
    bool serving = false;
    // Set once and never cleared; Listen and Serve both refuse to go on after it.
    bool stopped = false;

    // Live connections and the drain, for the thread that waits in Shutdown.
    std::mutex mu;
    // Signalled when live drops and when draining or forced is set; shutdownWith waits on it.
    std::condition_variable cv;
    std::size_t live = 0;
    bool draining = false;
    bool forced = false;

    // The hint of 1 tells Asio that a single thread runs this context, so connection state needs
    // no lock. Calling run() from a second thread would break that.
    asio::io_context ioc{1};
    // Keeps run() from returning when no operation is pending, until shutdownWith releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptRetry{ioc};
    Duration acceptBackoff{};
    // I/O thread only.
    std::unordered_set<Connection*> conns;
    bool shuttingDown = false;
    std::thread ioThread;

    // One thread per blocking request; a finished one is joined at the next start or at the stop. Declared
    // after the I/O context so they are joined before it goes away (they post their replies to it).
    struct Worker {
        // Set by the thread as its last step and shared with it, so spawn can tell without
        // blocking whether a join will be short.
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::mutex workersMu;
    std::list<Worker> workers;

    ~Impl() { joinWorkers(false); }

    void accept();
    void onAccept(const error_code& ec, tcp::socket socket);
    void beginShutdown();
    void forceAll();
    void connectionStarted() {
        std::lock_guard lock(mu);
        ++live;
    }
    void connectionDone() {
        {
            std::lock_guard lock(mu);
            --live;
        }
        cv.notify_all();
    }
    // Returns false when no thread could be started; the job is then dropped without having run.
    bool spawn(std::move_only_function<void()> job);
    void joinWorkers(bool onlyDone);
};

// One accepted connection, driven by the I/O thread alone. One deadline timer covers whichever stage the
// connection is in; when it fires the socket is closed and every pending operation ends.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Server::Impl& srv, tcp::socket socket)
        : srv_(srv), socket_(std::move(socket)), deadline_(srv.ioc) {}

    void start() {
        // The set holds a bare pointer and does not keep the connection alive: the shared_ptr
        // captured by each pending operation does. finish() takes the pointer out again, so each
        // start() is matched by one connectionDone().
        srv_.conns.insert(this);
        srv_.connectionStarted();
        requestStart_ = SteadyClock::now();
        waitForRequest();
    }

    // At shutdown: a keep-alive connection between requests is closed at once.
    void closeIfIdle() {
        // A new connection that has not sent its first request is left open: it may still send one
        // within the header limit, is then answered with a close, and counts as live until that is
        // over.
        if ((state_ == State::Waiting && servedOne_) || state_ == State::AwaitingNext) finish();
    }

    // The single way a connection ends, harmless to repeat. The state is set first because closing
    // the socket completes its pending operations with an error, and their handlers must find Done
    // and return. A handler still running on a worker gets its context cancelled; its result is
    // dropped in onHandled.
    void finish() {
        if (state_ == State::Done) return;
        state_ = State::Done;
        disarm();
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        if (scope_) scope_->Cancel();
        srv_.conns.erase(this);
        srv_.connectionDone();
    }

  private:
    // Waiting and AwaitingNext are both waits for a request's first bytes: in the first the read
    // belongs to waitForRequest, in the second it is the one watchPeer left pending. Done is
    // final.
    enum class State { Waiting, Header, Body, Handling, Writing, AwaitingNext, Lingering, Done };

    void arm(SteadyClock::time_point when) {
        // Cancelling cannot recall a timer completion that is already queued with success. The
        // number captured here no longer matches after a later arm() or disarm(), so such a late
        // completion does not close a connection that has moved on.
        const std::uint64_t gen = ++gen_;
        deadline_.expires_at(when);
        deadline_.async_wait([self = shared_from_this(), gen](const error_code& ec) {
            if (!ec && gen == self->gen_) self->finish();
        });
    }
    void disarm() {
        ++gen_;
        deadline_.cancel();
    }

    // Waits for the first bytes of the next request: a new connection within the header limit counted from
    // its accept, a kept-alive one within the idle limit.
    void waitForRequest() {
        // Bytes left over from the previous read are the start of a pipelined request, so there is
        // nothing to wait for. Its clock starts now, not when the bytes arrived, so time spent on
        // the request before it is not charged to it.
        if (buffer_.size() > 0) {
            if (servedOne_) requestStart_ = SteadyClock::now();
            readHeader();
            return;
        }
        if (servedOne_ && srv_.shuttingDown) {
            finish();
            return;
        }
        state_ = State::Waiting;
        // Example: a client that connects and stays silent is closed one header limit after its
        // accept; the first byte does not restart that clock, because readHeader arms the same
        // deadline again.
        arm(servedOne_ ? SteadyClock::now() + srv_.limits.idle : requestStart_ + srv_.limits.header);
        socket_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    if (self->state_ == State::Done) return;
                                    if (ec) return self->finish();
                                    self->buffer_.commit(n);
                                    if (self->servedOne_) self->requestStart_ = SteadyClock::now();
                                    self->readHeader();
                                });
    }

    void readHeader() {
        state_ = State::Header;
        // A Beast parser handles one message only, so each request gets a new one.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        // The route's body limit is applied once the headers name the route. (Beast 1.74 compares a length
        // with an empty optional as greater, so "no limit" has to be the largest number.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // These must not carry over from the previous request: a 431 or 400 sent before dispatch()
        // would otherwise use its version, or leave out the body because that request was a HEAD.
        version_ = 11;
        keepAlive_ = false;
        isHead_ = false;
        hasBody_ = false;
        bodyRead_ = false;
        route_ = nullptr;
        arm(requestStart_ + srv_.limits.header);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(const error_code& ec) {
        if (state_ == State::Done) return;
        disarm();
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return reply(routerReply(431, "431 Request Header Fields Too Large"), true);
        }
        if (ec) {
            if (connectionGone(ec)) return finish();
            // After a malformed header the start of the next request cannot be found, so the
            // connection closes after the reply.
            return reply(routerReply(400, "400 Bad Request"), true);
        }
        dispatch();
    }

    // Order matters here: the route is chosen and its guard asked before any body byte is
    // requested, so a refused client gets neither a 100 Continue nor its upload read.
    void dispatch() {
        const auto& h = parser_->get();
        req_ = Request{};
        req_.method = std::string(h.method_string());
        req_.target = std::string(h.target());
        for (const auto& f : h)
            req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        version_ = h.version();
        keepAlive_ = h.keep_alive();
        isHead_ = h.method() == http::verb::head;
        // True when the parser still expects body bytes. A reply given while they are unread must
        // close the connection, or they would be parsed as the next request.
        hasBody_ = !parser_->is_done();

        std::string_view target = req_.target;
        // Only targets starting with a slash are served; the absolute form and "*" get a 400.
        if (target.empty() || target.front() != '/') return reply(routerReply(400, "400 Bad Request"), true);
        target = target.substr(0, target.find('#'));
        const auto q = target.find('?');
        const std::string_view rawPath = target.substr(0, q);
        if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
        auto path = percentDecode(rawPath, false);
        if (!path) return reply(routerReply(400, "400 Bad Request"), true);
        req_.path = std::move(*path);

        // Collects the methods of routes whose path matches, to tell a 404 from a 405. With GET
        // and POST on one path, a DELETE is answered 405 with "GET, HEAD, POST".
        std::vector<std::string> allowed;
        for (const Route& r : srv_.routes) {
            std::optional<std::string> param;
            if (!match(r.pattern, rawPath, param)) continue;
            allowed.push_back(r.method);
            if (r.method == "GET") allowed.emplace_back("HEAD");
            // A HEAD request runs the GET handler; reply() then leaves out the body and keeps its
            // length.
            if (req_.method == r.method || (isHead_ && r.method == "GET")) {
                route_ = &r;
                req_.param = param.value_or("");
                break;
            }
        }
        if (route_ == nullptr) {
            // The router's own answers; they need no token and leave any body unread.
            if (allowed.empty()) return reply(routerReply(404, "404 page not found"), hasBody_);
            std::sort(allowed.begin(), allowed.end());
            allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
            std::string allow;
            for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
            Response r = routerReply(405, "Method Not Allowed");
            r.headers.emplace_back("Allow", allow);
            return reply(std::move(r), hasBody_);
        }
        if (route_->guard) {
            // The guard sees method, path, query, param and headers, but an empty body. Any
            // response it returns is the final answer; no value lets the request through.
            if (auto refusal = route_->guard(req_)) return reply(std::move(*refusal), hasBody_);
        }
        if (!hasBody_) return handle();
        // The parser accepted the declared length against the unlimited setting of readHeader, so
        // it is compared here by hand. This refuses a large upload before any of it is read.
        if (auto len = parser_->content_length(); len && *len > route_->bodyLimit) {
            return reply(tooLarge(), true);
        }
        // Covers a chunked body, which declares no length: the parser counts as it reads and
        // onBody gets body_limit. It has to be set before the first body byte is parsed.
        parser_->body_limit(route_->bodyLimit);
        const auto expect = req_.Header("Expect");
        // Such a client may hold its body back until told to go on, so the interim line must be
        // fully written before reading starts. HTTP/1.0 has no such exchange.
        if (version_ >= 11 && expect && equalFold(*expect, "100-continue")) {
            state_ = State::Writing;
            arm(SteadyClock::now() + srv_.limits.write);
            asio::async_write(socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](const error_code& err, std::size_t) {
                                  if (self->state_ == State::Done) return;
                                  self->disarm();
                                  if (err) return self->finish();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    // "/x" matches exactly; "/x/{id}" matches "/x/" and one more non-empty segment, given decoded.
    static bool match(std::string_view pattern, std::string_view rawPath, std::optional<std::string>& param) {
        const auto brace = pattern.find('{');
        if (brace == std::string_view::npos) {
            auto decoded = percentDecode(rawPath, false);
            return decoded && *decoded == pattern;
        }
        // The prefix and the segment split use the undecoded path, so an escaped slash stays
        // inside the segment: "/x/a%2Fb" matches "/x/{id}" with the parameter "a/b", while
        // "/x/a/b" does not match.
        const std::string_view prefix = pattern.substr(0, brace);
        if (!rawPath.starts_with(prefix)) return false;
        const std::string_view rest = rawPath.substr(prefix.size());
        if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
        param = percentDecode(rest, false);
        return param.has_value();
    }

    // Needs route_ to be set. The route's own response is copied, since the route serves later
    // requests too.
    Response tooLarge() const {
        return route_->bodyTooLarge ? *route_->bodyTooLarge
                                    : routerReply(413, "413 Request Entity Too Large");
    }
    Response unreadable() const {
        return route_->bodyUnreadable ? *route_->bodyUnreadable : routerReply(400, "400 Bad Request");
    }

    void readBody() {
        state_ = State::Body;
        // Counted from the start of the request, not of the body: time spent on the header and the
        // 100 Continue comes out of the same allowance.
        arm(requestStart_ + srv_.limits.request);
        http::async_read(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(const error_code& ec) {
        if (state_ == State::Done) return;
        disarm();
        if (ec == http::error::body_limit) return reply(tooLarge(), true);
        if (ec) {
            if (connectionGone(ec)) return finish();
            return reply(unreadable(), true);
        }
        req_.body = std::move(parser_->get().body());
        bodyRead_ = true;
        handle();
    }

    // An exception from a handler becomes a 500 here. On a worker thread it would otherwise end
    // the process. Only types derived from std::exception are caught.
    static Response run(const Route& route, const Request& req) {
        try {
            return route.handler(req);
        } catch (const std::exception&) {
            return routerReply(500, "500 Internal Server Error");
        }
    }

    // No deadline is armed while a handler runs, so its duration is its own affair until the
    // server is forced down.
    void handle() {
        state_ = State::Handling;
        parser_.reset();
        // A non-blocking handler runs on the I/O thread and holds up all connections until it
        // returns. It also gets no context tied to this connection.
        if (!route_->blocking) return reply(run(*route_, req_), false);

        // A child of the server's force scope: it ends when the client leaves, when this
        // connection finishes, or when shutdown runs out of patience.
        scope_.emplace(WithCancel(srv_.force.Ctx()));
        req_.ctx = scope_->Ctx();
        // While the forwarded call runs, a read on the connection tells whether the client went away (its
        // request context is then cancelled). Bytes of a pipelined request are kept for the next round.
        if (buffer_.size() == 0) watchPeer();
        const Route* route = route_;
        // The request moves to the worker, and the connection is touched again only on the I/O
        // thread, through the post. The worker hands its reference over with the reply, having
        // taken ioc from it first.
        const bool started = srv_.spawn([self = shared_from_this(), route, req = std::move(req_)]() mutable {
            Response res = run(*route, req);
            auto& ioc = self->srv_.ioc;
            asio::post(ioc, [self = std::move(self), res = std::move(res)]() mutable {
                self->onHandled(std::move(res));
            });
        });
        if (!started) {
            scope_.reset();
            reply(routerReply(503, "503 Service Unavailable"), true);
        }
    }

    void onHandled(Response res) {
        scope_.reset();
        if (state_ == State::Done) return;
        reply(std::move(res), peerGone_);
    }

    // Reads once, not in a loop. If bytes arrive instead of an end, the watch is over and a later
    // departure is not noticed until the reply is written.
    void watchPeer() {
        watching_ = true;
        socket_.async_read_some(
            buffer_.prepare(kReadChunk),
            [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onPeer(ec, n); });
    }

    void onPeer(const error_code& ec, std::size_t n) {
        watching_ = false;
        if (state_ == State::Done) return;
        // A client that only closes its sending side looks the same as one that left: the call is
        // cancelled, yet the reply is still attempted and the connection closes after it.
        if (ec) {
            peerGone_ = true;
            if (scope_) scope_->Cancel();
        } else {
            buffer_.commit(n);
        }
        // What the finished read means depends on how far the reply has come: before the next
        // request it supplies that request's first bytes, while lingering its bytes are discarded,
        // and otherwise they stay in buffer_.
        switch (state_) {
            case State::AwaitingNext:
                disarm();
                if (ec) return finish();
                requestStart_ = SteadyClock::now();
                return readHeader();
            case State::Lingering:
                return linger();
            default:
                return;  // the reply is still being made or written; its end looks at peerGone_
        }
    }

    // Callers pass close = true when input is left unread or cannot be parsed further. The
    // client's own wish, a departed peer and a running shutdown also end the connection.
    void reply(Response r, bool close) {
        if (state_ == State::Done) return;
        state_ = State::Writing;
        const bool keep = keepAlive_ && !close && !peerGone_ && !srv_.shuttingDown;
        // A member because async_write refers to the message until it completes; onWritten
        // releases it.
        res_.emplace();
        res_->version(version_);
        res_->result(static_cast<unsigned>(r.status));
        for (auto& [name, value] : r.headers) res_->insert(name, value);
        res_->content_length(r.body.size());
        res_->keep_alive(keep);
        // A reply to HEAD carries the length of the body it leaves out.
        if (!isHead_) res_->body() = std::move(r.body);
        closeAfter_ = !keep;
        arm(SteadyClock::now() + srv_.limits.write);
        http::async_write(socket_, *res_, [self = shared_from_this()](const error_code& ec, std::size_t) {
            self->onWritten(ec);
        });
    }

    void onWritten(const error_code& ec) {
        if (state_ == State::Done) return;
        disarm();
        res_.reset();
        if (ec) return finish();
        servedOne_ = true;
        // Shutdown may have begun while a reply announcing keep-alive was being written, so the
        // flag is tested again here.
        if (closeAfter_ || srv_.shuttingDown) return linger();
        if (watching_) {
            // The watching read now waits for the next request's first bytes.
            state_ = State::AwaitingNext;
            arm(SteadyClock::now() + srv_.limits.idle);
            return;
        }
        waitForRequest();
    }

    // Closes our side for sending, then drops what the client still sends until it closes or kLinger passes.
    // A request whose body was refused unread may take as long as a body may take to arrive: a client that
    // writes its whole body before reading (a large upload refused at once) then still gets the reply
    // instead of a reset connection.
    void linger() {
        // The deadline is set on the first pass only. Later passes, one per chunk received, do not
        // extend it, so a client that keeps sending is still cut off.
        if (state_ != State::Lingering) {
            state_ = State::Lingering;
            error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            const auto soon = SteadyClock::now() + kLinger;
            arm(hasBody_ && !bodyRead_ ? std::max(soon, requestStart_ + srv_.limits.request) : soon);
        }
        if (watching_) return;  // the watching read drains as well
        buffer_.consume(buffer_.size());
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](const error_code& ec, std::size_t) {
                                    if (self->state_ == State::Done) return;
                                    if (ec) return self->finish();
                                    self->linger();
                                });
    }

    Server::Impl& srv_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint64_t gen_ = 0;
    State state_ = State::Waiting;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
    std::array<char, 4096> scratch_{};
    SteadyClock::time_point requestStart_{};
    Request req_;
    const Route* route_ = nullptr;
    std::optional<CancelScope> scope_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool isHead_ = false;
    bool hasBody_ = false;
    bool bodyRead_ = false;
    bool servedOne_ = false;
    bool watching_ = false;
    bool peerGone_ = false;
    bool closeAfter_ = false;
};

void Server::Impl::accept() {
    acceptor.async_accept(
        [this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Server::Impl::onAccept(const error_code& ec, tcp::socket socket) {
    // An accept may already have been queued when shutdown began; its socket closes as it goes out
    // of scope.
    if (shuttingDown || ec == asio::error::operation_aborted) return;
    if (ec) {
        if (transientAcceptError(ec)) {
            // As a busy system may recover (out of descriptors), retry with a growing pause.
            acceptBackoff =
                acceptBackoff == Duration{} ? Duration(5ms) : std::min<Duration>(acceptBackoff * 2, 1s);
            // Repeated failures wait 5, 10, 20 and so on up to 640 ms, then 1 s each time; the
            // next successful accept resets the pause.
            acceptRetry.expires_after(acceptBackoff);
            acceptRetry.async_wait([this](const error_code& err) {
                if (!err && !shuttingDown) accept();
            });
            return;
        }
        error_code ignored;
        // Accepting ends for good here, but connections already open are still served. The error
        // callback runs on the I/O thread.
        acceptor.close(ignored);
        if (onError) onError(Error(ec.message()));
        return;
    }
    acceptBackoff = {};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
}

void Server::Impl::beginShutdown() {
    shuttingDown = true;
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    // A copy, because finish() erases from conns while this loop runs. The objects outlive the
    // loop, as their pending operations still hold them.
    const std::vector<Connection*> now(conns.begin(), conns.end());
    for (Connection* c : now) c->closeIfIdle();
    {
        std::lock_guard lock(mu);
        // Set only after the listener is closed: live == 0 alone could be true just before another
        // connection is accepted.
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

// Joins finished workers first, so the list does not grow with the number of requests served.
// There is no upper bound on concurrent threads other than the system's.
bool Server::Impl::spawn(std::move_only_function<void()> job) {
    std::lock_guard lock(workersMu);
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([job = std::move(job), done]() mutable {
            job();
            done->store(true);
        });
        workers.push_back(Worker{done, std::move(t)});
    } catch (const std::system_error&) {
        // The system refused a thread. The caller answers 503 rather than running the blocking
        // call on the I/O thread.
        return false;
    }
    return true;
}

void Server::Impl::joinWorkers(bool onlyDone) {
    std::list<Worker> taken;
    {
        std::lock_guard lock(workersMu);
        if (onlyDone) {
            for (auto it = workers.begin(); it != workers.end();) {
                auto next = std::next(it);
                if (it->done->load()) taken.splice(taken.end(), workers, it);
                it = next;
            }
        } else {
            // Taken out under the lock and joined outside it, as a join may last as long as the
            // handler.
            taken.swap(workers);
        }
    }
    for (auto& w : taken) {
        if (w.thread.joinable()) w.thread.join();
    }
}

Server::Server(std::vector<Route> routes, Limits limits, std::function<void(const Error&)> onServeError)
    : impl_(std::make_shared<Impl>(std::move(routes), limits, std::move(onServeError))) {}

Server::~Server() {
    Stop();
}

// With port 0 the system chooses, so the number returned is read back from the bound socket. After
// a failure the socket is closed and listening stays false, so another call may try a different
// port.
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

// For a server that was opened but never served. After Serve it does nothing, since the acceptor
// then belongs to the I/O thread.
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
    // Posted so that accepting starts on the I/O thread; this call returns at once.
    asio::post(impl->ioc, [impl] { impl->accept(); });
    impl->ioThread = std::thread([impl] {
        // An exception thrown by a completion handler leaves run(); it is reported and the loop
        // resumes with the remaining work. The error callback must not throw, as that would end
        // the process.
        for (;;) {
            try {
                impl->ioc.run();
                return;
            } catch (const std::exception& e) {
                if (impl->onError) impl->onError(Error(e.what()));
            }
        }
    });
}

namespace {

// Must not be called from a handler or the error callback: it waits for the I/O thread and joins
// the workers, so it would be waiting for itself.
void shutdownWith(Server::Impl& s, Duration grace) {
    // Held to the end, so a second caller returns only once the first has finished the whole stop.
    std::lock_guard life(s.lifeMu);
    if (!s.serving || s.stopped) {
        s.stopped = true;
        return;
    }
    s.stopped = true;
    asio::post(s.ioc, [&s] { s.beginShutdown(); });
    {
        std::unique_lock lock(s.mu);
        // Both conditions are needed: the listener is closed and the last connection has ended.
        // Otherwise the wait lasts for the full grace.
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
    s.ioc.stop();
    if (s.ioThread.joinable()) s.ioThread.join();
    // Joined without a time limit: a handler that ignores its cancelled context delays the stop
    // until it returns. A reply it posts now is never run, because the context has stopped, but
    // ioc must still exist to receive it.
    s.joinWorkers(false);
}

}  // namespace

void Server::Shutdown() {
    // The limit covers only the wait for open connections; joining the workers can take longer.
    shutdownWith(*impl_, impl_->limits.shutdown);
}

void Server::Stop() {
    // With no grace the wait checks its condition and moves on, so requests in flight are cut off.
    shutdownWith(*impl_, Duration{});
}

}  // namespace vorn::broker
