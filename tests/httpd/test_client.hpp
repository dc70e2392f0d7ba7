// A small HTTP client for the tests of the loopback server and of what runs on it (the bridge, the page
// transport), on Beast: raw bytes or whole requests on one connection, and every wait bounded, so a server
// that misbehaves fails a test instead of hanging it.
#pragma once

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

namespace vorn::httpd::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0;
    Headers headers;
    std::string body;
    bool keepAlive = false;

    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (beast::iequals(n, beast::string_view(name.data(), name.size()))) return v;
        }
        return std::nullopt;
    }
};

class TestClient {
  public:
    // `receiveBuffer` fixes the socket's receive buffer (SO_RCVBUF), so that a client that reads nothing
    // holds little of what the server sends and the server's writes stall early.
    explicit TestClient(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
        boost::system::error_code ec;
        socket_.open(tcp::v4(), ec);
        if (!ec && receiveBuffer)
            socket_.set_option(asio::socket_base::receive_buffer_size(*receiveBuffer), ec);
        if (!ec) socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        connected_ = !ec;
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    [[nodiscard]] bool Connected() const { return connected_; }
    // Whether some of the server's answer has arrived and waits to be read; does not block.
    [[nodiscard]] bool Answered() {
        boost::system::error_code ec;
        return buffer_.size() > 0 || socket_.available(ec) > 0;
    }

    // Sends all bytes; false when the connection failed or the limit passed first.
    bool Send(std::string_view bytes, Duration limit = 10s) {
        bool ok = false;
        asio::async_write(socket_, asio::buffer(bytes),
                          [&](const boost::system::error_code& ec, std::size_t) { ok = !ec; });
        return run(limit) && ok;
    }

    bool SendRequest(std::string_view method, std::string_view target, const Headers& headers,
                     std::string body = {}, unsigned version = 11) {
        const beast::string_view m(method.data(), method.size());
        http::request<http::string_body> req{http::string_to_verb(m),
                                             beast::string_view(target.data(), target.size()), version};
        if (req.method() == http::verb::unknown) req.method_string(m);
        // The address connected to, unless the caller gives a Host of its own.
        if (std::none_of(headers.begin(), headers.end(),
                         [](const auto& h) { return beast::iequals(h.first, "Host"); })) {
            req.set(http::field::host, host_);
        }
        for (const auto& [n, v] : headers) req.insert(n, v);
        req.body() = std::move(body);
        req.prepare_payload();
        bool ok = false;
        http::async_write(socket_, req, [&](const boost::system::error_code& ec, std::size_t) { ok = !ec; });
        return run(10s) && ok;
    }

    // Reads one reply; nullopt when the connection ended or the limit passed first. The default limit only
    // bounds a reply that must come: under Wine on a busy machine a 20 MiB upload through the bridge and on
    // to its server takes close to 10 s.
    std::optional<Reply> Read(bool head = false, Duration limit = 30s) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.skip(head);
        bool ok = false;
        http::async_read(socket_, buffer_, parser,
                         [&](const boost::system::error_code& ec, std::size_t) { ok = !ec; });
        if (!run(limit) || !ok) return std::nullopt;
        auto& res = parser.get();
        Reply r;
        r.status = static_cast<int>(res.result_int());
        for (const auto& f : res)
            r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        r.body = std::move(res.body());
        r.keepAlive = res.keep_alive();
        return r;
    }

    std::optional<Reply> Call(std::string_view method, std::string_view target, const Headers& headers,
                              std::string body = {}) {
        if (!SendRequest(method, target, headers, std::move(body))) return std::nullopt;
        return Read(method == "HEAD");
    }

    // Reads raw bytes, appending them to `out`, until `enough(out)` holds; false when the connection ended or
    // the limit passed first.
    template <typename F>
    bool ReadRaw(std::string& out, F enough, Duration limit = 10s) {
        out.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.consume(buffer_.size());
        bool failed = false;
        std::vector<char> chunk(64 * 1024);
        std::function<void()> next = [&] {
            if (enough(std::string_view(out))) return;
            socket_.async_read_some(asio::buffer(chunk),
                                    [&](const boost::system::error_code& ec, std::size_t n) {
                                        out.append(chunk.data(), n);
                                        if (ec) {
                                            failed = true;
                                            return;
                                        }
                                        next();
                                    });
        };
        next();
        run(limit);
        return !failed && enough(std::string_view(out));
    }

    // Reads until the server closes the connection. True when it did within `limit`; `bytes` counts what
    // arrived meanwhile (buffered bytes included).
    bool ClosedWithin(Duration limit, std::size_t* bytes = nullptr) {
        std::size_t total = buffer_.size();
        buffer_.consume(buffer_.size());
        bool closed = false;
        std::vector<char> chunk(64 * 1024);
        std::function<void()> next = [&] {
            socket_.async_read_some(asio::buffer(chunk),
                                    [&](const boost::system::error_code& ec, std::size_t n) {
                                        total += n;
                                        if (ec) {
                                            closed = ec != asio::error::operation_aborted;
                                            return;
                                        }
                                        next();
                                    });
        };
        next();
        run(limit);
        if (bytes != nullptr) *bytes = total;
        return closed;
    }

    void Close() {
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

  private:
    // Runs the pending operation; when the limit passes first it is cancelled and false returned.
    bool run(Duration limit) {
        ioc_.restart();
        ioc_.run_for(limit);
        if (ioc_.stopped()) return true;
        boost::system::error_code ec;
        socket_.cancel(ec);
        ioc_.restart();
        ioc_.run();
        return false;
    }

    asio::io_context ioc_;
    tcp::socket socket_{ioc_};
    beast::flat_buffer buffer_;
    bool connected_ = false;
    std::string host_;
};

}  // namespace vorn::httpd::test
