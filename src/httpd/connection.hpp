// One accepted connection, driven by the I/O thread alone: it reads a request's headers within the
// connection's share of the header budget, routes and guards it, reads its body, runs its handler (on the I/O
// thread, or on the worker pool for a blocking route) and writes the reply, then waits for the next one. One
// deadline timer covers whichever stage the connection is in; when it fires the socket is closed and every
// pending operation ends.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "httpd/server_impl.hpp"

namespace vorn::httpd::detail {

// A streamed reply, shared by the connection (I/O thread) and the handler that produces it (a worker).
struct StreamState {
    // Fixed when the request's job is made.
    unsigned version = 11;
    bool keepAlive = false;
    bool head = false;

    std::mutex mu;
    std::condition_variable cv;  // the outbox drained, or the stream failed
    std::string outbox;          // bytes framed and waiting for the I/O thread
    bool writing = false;        // the I/O thread is writing what it last took from the outbox
    bool failed = false;         // the connection is gone: nothing more goes out
    bool begun = false;
    bool ended = false;
    bool chunked = false;
    bool keep = false;  // the connection stays open after this reply
    std::optional<std::uint64_t> length;
    std::uint64_t sent = 0;
    char last = 0;  // a declared length's final byte, held back until End so an unended reply stays short
};

class Outgoing;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Server::Impl& srv, tcp::socket socket)
        : srv_(srv), socket_(std::move(socket)), deadline_(srv.ioc) {}

    void start();
    // At shutdown: a keep-alive connection between requests is closed at once.
    void closeIfIdle();
    // Closes the connection now; whatever was pending ends.
    void finish();

    // How readily the connection may be closed to make room for a new one when the server is at its
    // connection limit: lower goes first, and among equals the one whose current request (or wait) began
    // earliest. Nullopt while a request is being served (its body read, its handler run, its reply written):
    // such a connection is never closed for another.
    struct Rank {
        int level;
        steady_clock::time_point since;
        auto operator<=>(const Rank&) const = default;
    };
    [[nodiscard]] std::optional<Rank> evictionRank() const;

  private:
    friend class Outgoing;
    enum class State { Waiting, Header, Body, Handling, Streaming, Writing, AwaitingNext, Lingering, Done };
    // A blocking request's job: waiting for a worker, running, or given up before it ran.
    static constexpr int kWaiting = 0, kRunning = 1, kExpired = 2;

    void arm(steady_clock::time_point when);
    void onDeadline();
    void disarm();

    void waitForRequest();
    void readHeader();
    void parseHeader();
    bool growAllowance();
    void releaseAllowance();
    void onHeader(const error_code& ec);
    void dispatch();
    static bool match(std::string_view pattern, std::string_view rawPath, std::optional<std::string>& param);
    Response tooLarge() const;
    Response unreadable() const;
    Response busy() const;
    void readBody();
    void onBody(const error_code& ec);
    static Response run(const Route& route, const Request& req, ReplyStream* stream);
    void handle();
    void onHandled(Response res, bool streamed);
    void flush();
    void onFlushed(const error_code& ec);
    void completeStream();
    void watchPeer();
    void onPeer(const error_code& ec, std::size_t n);
    void reply(Response r, bool close);
    void onWritten(const error_code& ec);
    void afterReply(bool close);
    void linger();

    Server::Impl& srv_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint64_t gen_ = 0;
    State state_ = State::Waiting;
    beast::flat_buffer buffer_;
    // Bytes of buffer_ this connection may hold while a request's headers arrive: a small floor of its own,
    // and what it borrows from the server's header budget beyond that, given back once the headers are in.
    std::size_t allowance_ = kReadChunk;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
    std::array<char, 4096> scratch_{};
    steady_clock::time_point requestStart_{};
    Request req_;
    const Route* route_ = nullptr;
    std::optional<CancelScope> scope_;
    std::optional<WorkerPool::Ticket> ticket_;  // a blocking request's place, until its job is submitted
    std::shared_ptr<std::atomic<int>> job_;     // its job, until it has run or was given up
    std::shared_ptr<StreamState> stream_;       // a streaming route's reply, until it is complete
    std::string writing_;                       // the stream's bytes being written now
    bool streamHandled_ = false;                // the streaming handler has returned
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

}  // namespace vorn::httpd::detail
