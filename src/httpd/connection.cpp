#include "httpd/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vorn::httpd::detail {

namespace {

// How long a closing connection keeps reading (and dropping) what the client still sends after our last
// reply, so that closing with unread bytes does not reset the connection before the client has read it.
constexpr Duration kLinger = 500ms;
// A connection borrows header room from the server's budget in steps of this size.
constexpr std::size_t kHeaderStep = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Errors that mean the client went away or the connection was closed under us: nothing can be answered.
bool connectionGone(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return true;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == http::error::short_read;
}

bool equalFold(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

}  // namespace

// The handler's side of a streamed reply: it frames what the handler gives into the outbox, and the I/O
// thread writes the outbox out (Connection::flush).
class Outgoing final : public ReplyStream {
  public:
    Outgoing(std::shared_ptr<StreamState> st, std::shared_ptr<Connection> conn)
        : st_(std::move(st)), conn_(std::move(conn)) {}

    Result<void> Begin(int status, const HeaderList& headers, std::optional<std::uint64_t> length) override {
        {
            std::lock_guard lock(st_->mu);
            if (st_->begun) return Failf("httpd: resposta já começada");
            if (st_->failed) return gone();
            st_->begun = true;
            st_->length = length;
            st_->chunked = !length && st_->version >= 11;
            // Without a length an HTTP/1.0 body ends where the connection does.
            st_->keep = st_->keepAlive && !conn_->srv_.shuttingDown && (length || st_->chunked);
            st_->outbox += head(status, headers);
        }
        kick();
        return {};
    }

    Result<void> Write(std::string_view piece) override {
        std::unique_lock lock(st_->mu);
        if (!st_->begun || st_->ended) return Failf("httpd: resposta não começada ou já terminada");
        if (st_->failed) return gone();
        if (st_->length && piece.size() > *st_->length - st_->sent) {
            return Failf("httpd: corpo maior que os {} bytes declarados", *st_->length);
        }
        st_->sent += piece.size();
        if (st_->head || piece.empty()) return {};
        if (st_->length && st_->sent == *st_->length) {
            // The client would take the body as whole at its last byte, before End says it is.
            st_->last = piece.back();
            piece.remove_suffix(1);
        }
        if (st_->chunked) st_->outbox += fmt::format("{:x}\r\n", piece.size());
        st_->outbox += piece;
        if (st_->chunked) st_->outbox += "\r\n";
        lock.unlock();
        kick();
        lock.lock();
        st_->cv.wait(lock, [&] { return st_->failed || st_->outbox.size() < kStreamBuffer; });
        return st_->failed ? gone() : Result<void>{};
    }

    Result<void> End() override {
        std::unique_lock lock(st_->mu);
        if (!st_->begun || st_->ended) return Failf("httpd: resposta não começada ou já terminada");
        if (st_->failed) return gone();
        if (!st_->head && st_->length && st_->sent != *st_->length) {
            return Failf("httpd: corpo de {} bytes, declarados {}", st_->sent, *st_->length);
        }
        st_->ended = true;
        if (st_->chunked && !st_->head) st_->outbox += "0\r\n\r\n";
        if (st_->length && *st_->length > 0 && !st_->head) st_->outbox += st_->last;
        lock.unlock();
        kick();
        lock.lock();
        st_->cv.wait(lock, [&] { return st_->failed || (st_->outbox.empty() && !st_->writing); });
        return st_->failed ? gone() : Result<void>{};
    }

    bool Begun() const override {
        std::lock_guard lock(st_->mu);
        return st_->begun;
    }

  private:
    static Result<void> gone() { return Failf("httpd: a conexão foi encerrada"); }

    void kick() {
        asio::post(conn_->srv_.ioc, [conn = conn_] { conn->flush(); });
    }

    // The status line and headers, with the framing and the connection's fate set as for any reply.
    std::string head(int status, const HeaderList& headers) const {
        http::response<http::empty_body> h;
        h.version(st_->version);
        h.result(static_cast<unsigned>(status));
        for (const auto& [name, value] : headers) h.insert(name, value);
        if (st_->length) {
            h.set(http::field::content_length, std::to_string(*st_->length));
        } else if (st_->chunked) {
            h.set(http::field::transfer_encoding, "chunked");
        }
        h.keep_alive(st_->keep);
        std::string out = fmt::format("HTTP/{}.{} {} {}\r\n", st_->version / 10, st_->version % 10, status,
                                      std::string_view(h.reason()));
        for (const auto& f : h) {
            out += std::string_view(f.name_string());
            out += ": ";
            out += std::string_view(f.value());
            out += "\r\n";
        }
        out += "\r\n";
        return out;
    }

    std::shared_ptr<StreamState> st_;
    std::shared_ptr<Connection> conn_;
};

void Connection::start() {
    srv_.conns.insert(this);
    srv_.connectionStarted();
    requestStart_ = steady_clock::now();
    waitForRequest();
}

void Connection::closeIfIdle() {
    if ((state_ == State::Waiting && servedOne_) || state_ == State::AwaitingNext) finish();
}

void Connection::finish() {
    if (state_ == State::Done) return;
    state_ = State::Done;
    disarm();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (scope_) scope_->Cancel();
    // A request of this connection still waiting for a worker will not run.
    if (job_) job_->exchange(kExpired);
    if (stream_) {
        {
            std::lock_guard lock(stream_->mu);
            stream_->failed = true;
        }
        stream_->cv.notify_all();
    }
    ticket_.reset();
    releaseAllowance();
    srv_.conns.erase(this);
    srv_.connectionDone();
}

std::optional<Connection::Rank> Connection::evictionRank() const {
    switch (state_) {
        case State::Lingering:
            return Rank{0, requestStart_};
        case State::Waiting:
        case State::AwaitingNext:
            return Rank{1, requestStart_};
        case State::Header:
            return Rank{2, requestStart_};
        default:
            return std::nullopt;
    }
}

void Connection::arm(steady_clock::time_point when) {
    const std::uint64_t gen = ++gen_;
    deadline_.expires_at(when);
    deadline_.async_wait([self = shared_from_this(), gen](const error_code& ec) {
        if (!ec && gen == self->gen_) self->onDeadline();
    });
}

void Connection::onDeadline() {
    if (state_ != State::Handling) return finish();
    // Still waiting for a worker at its request limit: it will not run.
    int expected = kWaiting;
    if (job_ && job_->compare_exchange_strong(expected, kExpired)) {
        job_.reset();
        scope_.reset();
        reply(busy(), true);
    }
    // A handler that runs is bounded by its own limits.
}

void Connection::disarm() {
    ++gen_;
    deadline_.cancel();
}

// Waits for the first bytes of the next request: a new connection within the header limit counted from
// its accept, a kept-alive one within the idle limit.
void Connection::waitForRequest() {
    if (buffer_.size() > 0) {
        if (servedOne_) requestStart_ = steady_clock::now();
        readHeader();
        return;
    }
    if (servedOne_ && srv_.shuttingDown) {
        finish();
        return;
    }
    state_ = State::Waiting;
    if (servedOne_) requestStart_ = steady_clock::now();  // the idle wait ranks from its start
    arm(servedOne_ ? requestStart_ + srv_.limits.idle : requestStart_ + srv_.limits.header);
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                if (self->state_ == State::Done) return;
                                if (ec) return self->finish();
                                self->buffer_.commit(n);
                                if (self->servedOne_) self->requestStart_ = steady_clock::now();
                                self->readHeader();
                            });
}

void Connection::readHeader() {
    state_ = State::Header;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(srv_.limits.headers, std::numeric_limits<std::uint32_t>::max())));
    // The route's body limit is applied once the headers name the route. (Beast 1.74 compares a length
    // with an empty optional as greater, so "no limit" has to be the largest number.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    version_ = 11;
    keepAlive_ = false;
    isHead_ = false;
    hasBody_ = false;
    bodyRead_ = false;
    route_ = nullptr;
    arm(requestStart_ + srv_.limits.header);
    parseHeader();
}

// Parses what has arrived; while the headers are incomplete, reads more into the room this connection may
// hold. The room is a small floor plus what the server's header budget lends, so many clients sending huge
// headers at once get 431 early instead of each holding up to a whole header limit.
void Connection::parseHeader() {
    if (buffer_.size() > 0) {
        error_code ec;
        std::size_t used = 0;
        try {
            used = parser_->put(buffer_.data(), ec);
        } catch (const std::length_error&) {
            // Beast keeps no field longer than 64 KiB and throws instead of reporting it.
            return onHeader(http::error::header_limit);
        }
        buffer_.consume(used);
        if (!ec && parser_->is_header_done()) return onHeader({});
        if (ec && ec != http::error::need_more) return onHeader(ec);
    }
    while (buffer_.size() >= allowance_) {
        if (!growAllowance()) return onHeader(http::error::header_limit);
    }
    buffer_.max_size(allowance_);
    const std::size_t room = std::min(kReadChunk, allowance_ - buffer_.size());
    socket_.async_read_some(buffer_.prepare(room),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                if (self->state_ == State::Done) return;
                                if (ec) return self->finish();
                                self->buffer_.commit(n);
                                self->parseHeader();
                            });
}

bool Connection::growAllowance() {
    const std::size_t most = std::max(srv_.limits.headers, kReadChunk);
    if (allowance_ >= most) return false;
    const std::size_t step = std::min(kHeaderStep, most - allowance_);
    if (srv_.headerLent + step > srv_.limits.headerBudget) return false;
    srv_.headerLent += step;
    allowance_ += step;
    return true;
}

void Connection::releaseAllowance() {
    if (allowance_ > kReadChunk) srv_.headerLent -= allowance_ - kReadChunk;
    allowance_ = kReadChunk;
    buffer_.max_size(std::numeric_limits<std::size_t>::max());
    // Large header room goes back to the system, not only to the budget.
    if (buffer_.capacity() > 4 * kReadChunk) buffer_.shrink_to_fit();
}

void Connection::onHeader(const error_code& ec) {
    if (state_ == State::Done) return;
    disarm();
    releaseAllowance();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return reply(routerReply(431, "431 Request Header Fields Too Large"), true);
    }
    if (ec) {
        if (connectionGone(ec)) return finish();
        return reply(routerReply(400, "400 Bad Request"), true);
    }
    dispatch();
}

void Connection::dispatch() {
    const auto& h = parser_->get();
    req_ = Request{};
    req_.method = std::string(h.method_string());
    req_.target = std::string(h.target());
    for (const auto& f : h) req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    version_ = h.version();
    keepAlive_ = h.keep_alive();
    isHead_ = h.method() == http::verb::head;
    hasBody_ = !parser_->is_done();

    std::string_view target = req_.target;
    if (target.empty() || target.front() != '/') return reply(routerReply(400, "400 Bad Request"), true);
    target = target.substr(0, target.find('#'));
    const auto q = target.find('?');
    const std::string_view rawPath = target.substr(0, q);
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    auto path = percentDecode(rawPath, false);
    if (!path) return reply(routerReply(400, "400 Bad Request"), true);
    req_.path = std::move(*path);

    std::vector<std::string> allowed;
    for (const Route& r : srv_.routes) {
        std::optional<std::string> param;
        if (!match(r.pattern, rawPath, param)) continue;
        allowed.push_back(r.method);
        if (r.method == "GET") allowed.emplace_back("HEAD");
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
        if (auto refusal = route_->guard(req_)) return reply(std::move(*refusal), hasBody_);
    }
    if (route_->blocking || route_->stream) {
        // The place in the pool is taken before the body is read, so a refused request costs no body.
        ticket_ = srv_.pool.Reserve();
        if (!ticket_) return reply(busy(), true);
    }
    if (!hasBody_) return handle();
    if (auto len = parser_->content_length(); len && *len > route_->bodyLimit) {
        return reply(tooLarge(), true);
    }
    parser_->body_limit(route_->bodyLimit);
    const auto expect = req_.Header("Expect");
    if (version_ >= 11 && expect && equalFold(*expect, "100-continue")) {
        state_ = State::Writing;
        arm(steady_clock::now() + srv_.limits.write);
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
bool Connection::match(std::string_view pattern, std::string_view rawPath,
                       std::optional<std::string>& param) {
    const auto brace = pattern.find('{');
    if (brace == std::string_view::npos) {
        auto decoded = percentDecode(rawPath, false);
        return decoded && *decoded == pattern;
    }
    const std::string_view prefix = pattern.substr(0, brace);
    if (!rawPath.starts_with(prefix)) return false;
    const std::string_view rest = rawPath.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
    param = percentDecode(rest, false);
    return param.has_value();
}

Response Connection::tooLarge() const {
    return route_->bodyTooLarge ? *route_->bodyTooLarge : routerReply(413, "413 Request Entity Too Large");
}

Response Connection::unreadable() const {
    return route_->bodyUnreadable ? *route_->bodyUnreadable : routerReply(400, "400 Bad Request");
}

Response Connection::busy() const {
    return route_->busy ? *route_->busy : routerReply(503, "503 Service Unavailable");
}

void Connection::readBody() {
    state_ = State::Body;
    arm(requestStart_ + srv_.limits.request);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->onBody(ec); });
}

void Connection::onBody(const error_code& ec) {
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

Response Connection::run(const Route& route, const Request& req, ReplyStream* stream) {
    try {
        return stream != nullptr ? route.stream(req, *stream) : route.handler(req);
    } catch (const std::exception&) {
        // A stream already begun is cut instead (it was not ended).
        return routerReply(500, "500 Internal Server Error");
    }
}

void Connection::handle() {
    state_ = State::Handling;
    parser_.reset();
    if (!route_->blocking && !route_->stream) return reply(run(*route_, req_, nullptr), false);

    scope_.emplace(WithCancel(srv_.force.Ctx()));
    req_.ctx = scope_->Ctx();
    // While the forwarded call runs, a read on the connection tells whether the client went away (its
    // request context is then cancelled). Bytes of a pipelined request are kept for the next round.
    if (buffer_.size() == 0) watchPeer();
    if (!ticket_) return reply(busy(), true);
    const Route* route = route_;
    job_ = std::make_shared<std::atomic<int>>(kWaiting);
    if (route->stream) {
        stream_ = std::make_shared<StreamState>();
        stream_->version = version_;
        stream_->keepAlive = keepAlive_;
        stream_->head = isHead_;
    }
    auto job = [self = shared_from_this(), route, req = std::move(req_), state = job_,
                stream = stream_]() mutable {
        int expected = kWaiting;
        if (!state->compare_exchange_strong(expected, kRunning)) return;  // given up meanwhile
        std::optional<Outgoing> out;
        if (stream) out.emplace(stream, self);
        Response res = run(*route, req, out ? &*out : nullptr);
        const bool streamed = out && out->Begun();
        auto& ioc = self->srv_.ioc;
        asio::post(ioc, [self = std::move(self), res = std::move(res), streamed]() mutable {
            self->onHandled(std::move(res), streamed);
        });
    };
    WorkerPool::Ticket ticket = std::move(*ticket_);
    ticket_.reset();
    if (!srv_.pool.Submit(std::move(ticket), std::move(job))) {
        job_.reset();
        scope_.reset();
        return reply(busy(), true);
    }
    // The wait for a worker ends with the request's time limit.
    arm(requestStart_ + srv_.limits.request);
}

void Connection::onHandled(Response res, bool streamed) {
    job_.reset();
    scope_.reset();
    if (state_ == State::Done) return;
    if (!streamed) {
        stream_.reset();
        return reply(std::move(res), peerGone_);
    }
    streamHandled_ = true;
    bool ended = false;
    {
        std::lock_guard lock(stream_->mu);
        ended = stream_->ended && !stream_->failed;
    }
    if (!ended) return finish();  // cut: the client must not take what was sent for the whole body
    completeStream();
}

// Writes what the streaming handler has put in the outbox, one write at a time, each within the write limit.
void Connection::flush() {
    if (state_ == State::Done || !stream_) return;
    bool drained = false;
    {
        std::lock_guard lock(stream_->mu);
        if (stream_->writing) return;
        drained = stream_->outbox.empty();
        if (!drained) {
            writing_.clear();
            writing_.swap(stream_->outbox);
            stream_->writing = true;
        }
    }
    if (drained) return completeStream();
    stream_->cv.notify_all();
    state_ = State::Streaming;
    arm(steady_clock::now() + srv_.limits.write);
    asio::async_write(
        socket_, asio::buffer(writing_),
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->onFlushed(ec); });
}

void Connection::onFlushed(const error_code& ec) {
    if (state_ == State::Done) return;
    disarm();
    {
        std::lock_guard lock(stream_->mu);
        stream_->writing = false;
    }
    stream_->cv.notify_all();
    if (ec) return finish();
    flush();
}

// A streamed reply is complete once it was ended, all of it is written and its handler has returned.
void Connection::completeStream() {
    if (!streamHandled_ || !stream_) return;
    bool keep = false;
    {
        std::lock_guard lock(stream_->mu);
        if (!stream_->ended || stream_->writing || !stream_->outbox.empty()) return;
        keep = stream_->keep;
    }
    stream_.reset();
    streamHandled_ = false;
    writing_.clear();
    writing_.shrink_to_fit();
    afterReply(!keep || peerGone_);
}

void Connection::watchPeer() {
    watching_ = true;
    socket_.async_read_some(
        buffer_.prepare(kReadChunk),
        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onPeer(ec, n); });
}

void Connection::onPeer(const error_code& ec, std::size_t n) {
    watching_ = false;
    if (state_ == State::Done) return;
    if (ec) {
        peerGone_ = true;
        if (scope_) scope_->Cancel();
        // Nobody is left to answer: a request still waiting for a worker gives its place up.
        int expected = kWaiting;
        if (job_ && job_->compare_exchange_strong(expected, kExpired)) return finish();
    } else {
        buffer_.commit(n);
    }
    switch (state_) {
        case State::AwaitingNext:
            disarm();
            if (ec) return finish();
            requestStart_ = steady_clock::now();
            return readHeader();
        case State::Lingering:
            return linger();
        default:
            return;  // the reply is still being made or written; its end looks at peerGone_
    }
}

void Connection::reply(Response r, bool close) {
    if (state_ == State::Done) return;
    state_ = State::Writing;
    ticket_.reset();
    // The request is answered: what it held (its headers may be a megabyte) goes now, not at the next one.
    req_ = Request{};
    parser_.reset();
    const bool keep = keepAlive_ && !close && !peerGone_ && !srv_.shuttingDown;
    res_.emplace();
    res_->version(version_);
    res_->result(static_cast<unsigned>(r.status));
    for (auto& [name, value] : r.headers) res_->insert(name, value);
    res_->content_length(r.body.size());
    res_->keep_alive(keep);
    // A reply to HEAD carries the length of the body it leaves out.
    if (!isHead_) res_->body() = std::move(r.body);
    closeAfter_ = !keep;
    arm(steady_clock::now() + srv_.limits.write);
    http::async_write(socket_, *res_, [self = shared_from_this()](const error_code& ec, std::size_t) {
        self->onWritten(ec);
    });
}

void Connection::onWritten(const error_code& ec) {
    if (state_ == State::Done) return;
    disarm();
    res_.reset();
    if (ec) return finish();
    afterReply(closeAfter_);
}

// A reply went out whole: close, or go on to the next request of a kept-alive connection.
void Connection::afterReply(bool close) {
    servedOne_ = true;
    if (close || srv_.shuttingDown) return linger();
    if (watching_) {
        // The watching read now waits for the next request's first bytes.
        state_ = State::AwaitingNext;
        requestStart_ = steady_clock::now();
        arm(requestStart_ + srv_.limits.idle);
        return;
    }
    waitForRequest();
}

// Closes our side for sending, then drops what the client still sends until it closes or kLinger passes.
// A request whose body was refused unread may take as long as a body may take to arrive: a client that
// writes its whole body before reading (a large upload refused at once) then still gets the reply
// instead of a reset connection.
void Connection::linger() {
    if (state_ != State::Lingering) {
        state_ = State::Lingering;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        const auto soon = steady_clock::now() + kLinger;
        arm(hasBody_ && !bodyRead_ ? std::max(soon, requestStart_ + srv_.limits.request) : soon);
        buffer_.consume(buffer_.size());
        buffer_.shrink_to_fit();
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

}  // namespace vorn::httpd::detail
