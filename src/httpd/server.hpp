// The loopback HTTP/1.1 server shared by the agent's bridge, the desktop client's page transport and the
// reference server: Boost.Beast on one I/O thread, with time limits on every stage of a connection, a body
// cap per route, a small router with a guard per route, and a graceful shutdown. The I/O thread never
// blocks: a route marked `blocking` (a call forwarded to the monitoring server, up to 20 s) runs on a bounded
// pool of worker threads, so every other connection is still served, and while it runs the connection is
// watched so that a client that goes away cancels the request's context. Such a route may also stream its
// reply (Route::stream) instead of holding it whole.
//
// When the pool is full. A blocking request takes a place in the pool as soon as its headers have passed the
// route's guard, before its body is read: there are `workers` places for handlers that run and `queue` for
// requests that wait for a worker, in the order they came. A request that finds every place taken is
// answered at once with the route's `busy` reply (503), its body is not read and the connection closes; one
// that is still waiting for a worker when its request time limit passes (counted, like the body's, from its
// first byte) gets the same reply, and its handler never runs. So the threads, and the requests held in
// memory, stay bounded whatever the clients do, and no client waits longer than its request limit for a
// verdict.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::httpd {

using namespace std::chrono_literals;

// A request's headers (the request line included) may be at most this long; longer ones get 431.
inline constexpr std::size_t kHeaderLimit = 1024 * 1024;

struct Limits {
    Duration header = 5s;    // from a request's first byte (a new connection: from its accept) to its headers
    Duration request = 30s;  // from the same moment to the end of its body
    Duration write = 30s;    // writing one reply (a streamed reply: each of its writes)
    Duration idle = 60s;     // a keep-alive connection waiting for its next request
    Duration shutdown = 5s;  // requests in flight at shutdown may finish within this
    std::size_t workers = 8;  // threads that run blocking handlers, made as work arrives
    std::size_t queue = 16;   // blocking requests that may wait for a worker
    // Open connections at most. At the limit a new connection closes the oldest one that is not being
    // served (idle, or still sending its headers); when every one is being served the new one is refused.
    // Kept well below the process's handle limit, so that the rest of the process always has handles.
    std::size_t connections = 128;
    std::size_t headers = kHeaderLimit;  // one request's headers at most (431 beyond)
    // Header bytes that connections may hold together beyond a small room of their own (16 KiB each) while
    // their headers arrive; a request whose headers outgrow its room when the budget is spent gets 431 at
    // once. Many clients each sending huge headers thus cost this much memory, not headers × connections.
    std::size_t headerBudget = 8 * 1024 * 1024;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent: HEAD reaches a GET route's handler as HEAD
    std::string target;  // as sent
    std::string path;    // percent-decoded
    std::string query;   // the raw text after "?", without any fragment
    std::string param;   // the decoded segment a "{name}" pattern matched; empty otherwise
    HeaderList headers;  // names and values as received, in order
    std::string body;
    Context ctx = Context::Background();  // ends when the client goes away or the server is forced down

    // The first value of a header (name compared without regard to case), or nullopt.
    [[nodiscard]] std::optional<std::string_view> Header(std::string_view name) const;
};

struct Response {
    int status = 200;
    HeaderList headers{};
    std::string body{};
};

// The reply of a streaming route, sent while its handler runs on a worker, for bodies too large to hold
// whole (a download passed on as it arrives). Calls come from the handler's thread only.
class ReplyStream {
  public:
    virtual ~ReplyStream() = default;
    // Sends the status line and the headers. With `length` the body is exactly that long (Content-Length);
    // without, it is sent chunked (to an HTTP/1.0 client: until the connection closes). Fails when the client
    // has gone away, or when called twice.
    [[nodiscard]] virtual Result<void> Begin(int status, const HeaderList& headers,
                                             std::optional<std::uint64_t> length) = 0;
    // Sends a piece of the body. Returns once fewer than kStreamBuffer bytes wait to be written, so a client
    // that reads slowly holds the handler back instead of filling memory. Fails when the client has gone
    // away, when it has read nothing for the write limit (the connection is then closed), and when the body
    // would pass its declared length. A reply to HEAD takes the pieces and sends none.
    [[nodiscard]] virtual Result<void> Write(std::string_view piece) = 0;
    // Ends the body and waits until all of it has been written. A reply that was begun and not ended, or
    // that ends short of its declared length, is cut: the connection closes with the reply incomplete, so
    // the client cannot take part of a body for all of it.
    [[nodiscard]] virtual Result<void> End() = 0;
    [[nodiscard]] virtual bool Begun() const = 0;
};

// Bytes a ReplyStream lets wait for the client before Write blocks.
inline constexpr std::size_t kStreamBuffer = 256 * 1024;

using Handler = std::function<Response(const Request&)>;
// A streaming route's handler: the Response it returns is the reply only when it never began the stream.
using StreamHandler = std::function<Response(const Request&, ReplyStream&)>;
// Runs on the headers alone, before any body is read: a reply refuses the request.
using Guard = std::function<std::optional<Response>(const Request&)>;

struct Route {
    std::string method;   // "GET" (answers HEAD too) or another method
    std::string pattern;  // an exact path, or a prefix ending in one "{name}" segment: "/anexo/{id}"
    Guard guard{};
    Handler handler{};
    StreamHandler stream{};     // instead of `handler`: a streaming route, always run on the worker pool
    bool blocking = false;      // run on the worker pool
    std::size_t bodyLimit = 0;  // longer bodies get bodyTooLarge
    // The reply to a body over bodyLimit (also to a declared Content-Length over it, before any byte is
    // read) and to one that breaks its framing (bad chunks); by default 413 and 400 in the router's words.
    std::optional<Response> bodyTooLarge{};
    std::optional<Response> bodyUnreadable{};
    // The reply when the worker pool has no place for a blocking request (see the top of this file); by
    // default 503 in the router's words.
    std::optional<Response> busy{};
};

// A plain-text reply: the message and a line feed, "text/plain; charset=utf-8", nosniff.
[[nodiscard]] Response TextReply(int status, std::string_view message);

// The first value of `key` in a query string, decoded as a form value ("+" is a space, %XX a byte), or
// nullopt. Pairs with a malformed escape are skipped. Written here because Beast parses no URLs.
[[nodiscard]] std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

// What a server holds at one moment.
struct ServerStats {
    std::size_t connections = 0;  // open connections
    std::size_t threads = 0;      // worker threads made so far
    std::size_t places = 0;  // blocking requests admitted to the pool: running, waiting or reading a body
};

class Server {
  public:
    // `onServeError` receives the error that ends serving early (an accept failure that is not transient).
    Server(std::vector<Route> routes, Limits limits, std::function<void(const Error&)> onServeError);
    // Shuts down without grace when still serving; joins every thread it started.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener on 127.0.0.1 and gives its port: the given one, or with 0 one the system picks.
    // `reuseAddress` (SO_REUSEADDR) lets a restarted server take its port again while connections of the
    // previous one linger in TIME_WAIT; only for servers that run on Linux, since on Windows the option
    // would let another program bind the same port.
    [[nodiscard]] Result<std::uint16_t> Listen(std::uint16_t port = 0, bool reuseAddress = false);
    // Closes a listener that will not be served.
    void Close();
    // Starts accepting and serving on the I/O thread; returns at once.
    void Serve();
    // Refuses new connections, closes idle ones, lets requests in flight finish for at most limits.shutdown,
    // then closes whatever is left, cancels the contexts of handlers still running and waits for them.
    // Blocks until done; later calls return at once.
    void Shutdown();
    // Shutdown with no grace at all.
    void Stop();

    [[nodiscard]] ServerStats Stats() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::httpd
