// Inside the server: the state shared by the listener and its connections, and one connection's driver.
// Everything here but the lifecycle flags, the drain counters and the pool runs on the I/O thread alone.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "httpd/server.hpp"
#include "httpd/worker_pool.hpp"

namespace vorn::httpd {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;

// %XX escapes decoded (and "+" as a space when asked); nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);
// A plain-text reply in the router's own words.
Response routerReply(int status, std::string_view text);

class Connection;

}  // namespace detail

struct Server::Impl {
    Impl(std::vector<Route> r, Limits l, std::function<void(const Error&)> e)
        : routes(std::move(r)), limits(l), onError(std::move(e)) {}

    const std::vector<Route> routes;
    const Limits limits;
    const std::function<void(const Error&)> onError;
    // Parent of every handler's context: cancelled when the server is forced down.
    CancelScope force = WithCancel(Context::Background());

    // Lifecycle, guarded by lifeMu: Serve, Shutdown and Stop may come from different threads.
    std::mutex lifeMu;
    bool listening = false;
    bool serving = false;
    bool stopped = false;

    // Live connections and the drain, for the thread that waits in Shutdown.
    std::mutex mu;
    std::condition_variable cv;
    std::size_t live = 0;
    bool draining = false;
    bool forced = false;

    detail::asio::io_context ioc{1};
    detail::asio::executor_work_guard<detail::asio::io_context::executor_type> work =
        detail::asio::make_work_guard(ioc);
    detail::tcp::acceptor acceptor{ioc};
    detail::asio::steady_timer acceptRetry{ioc};
    Duration acceptBackoff{};
    // I/O thread only.
    std::unordered_set<detail::Connection*> conns;
    std::size_t headerLent = 0;             // header bytes lent to connections beyond their own floor
    std::atomic<bool> shuttingDown{false};  // set on the I/O thread; read by handlers that stream
    std::thread ioThread;

    // Runs the blocking handlers. Declared after the I/O context so that its threads are joined before the
    // context goes away (they post their replies to it).
    WorkerPool pool{limits.workers, limits.queue};

    ~Impl() { pool.Stop(); }

    void accept();
    void onAccept(const detail::error_code& ec, detail::tcp::socket socket);
    bool makeRoom();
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
};

}  // namespace vorn::httpd
