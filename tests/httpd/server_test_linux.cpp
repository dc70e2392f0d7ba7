// Bounds that only Linux lets a test read from inside the process (/proc/self/status).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <string>

#include "httpd/server.hpp"
#include "tests/httpd/test_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/sanitizers.hpp"

namespace vorn::httpd {
namespace {

using vorn::test::Eventually;

using namespace std::chrono_literals;
using test::TestClient;

// A number field of /proc/self/status ("Threads", "VmRSS" in kB), or -1.
long statusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

TEST(ServerBounds, ThreadsStayBoundedHoweverManyBlockingRequestsArrive) {
    constexpr std::size_t kWorkers = 4, kQueue = 4, kClients = 40;
    std::latch open(1);
    std::atomic<int> started{0};
    Server server({{.method = "GET",
                    .pattern = "/lento",
                    .handler =
                        [&](const Request&) {
                            ++started;
                            open.wait();
                            return TextReply(200, "passou");
                        },
                    .blocking = true}},
                  {.workers = kWorkers, .queue = kQueue}, nullptr);
    auto port = server.Listen();
    ASSERT_TRUE(port.has_value());
    const long before = statusField("Threads");
    server.Serve();

    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(*port));
        ASSERT_TRUE(clients.back()->SendRequest("GET", "/lento", {}));
    }
    // Every refused request has been answered and closed; the admitted ones hold their places. (The count
    // of answers matters: until the last connection is accepted, the first ones alone fill the places.)
    const bool settled = Eventually([&] {
        const auto answered = std::ranges::count_if(clients, [](auto& c) { return c->Answered(); });
        const auto s = server.Stats();
        return answered == static_cast<long>(kClients - kWorkers - kQueue) &&
               s.connections == kWorkers + kQueue && s.places == kWorkers + kQueue;
    });
    const long during = statusField("Threads");
    open.count_down();
    EXPECT_TRUE(settled) << server.Stats().connections << " connections";
    EXPECT_LE(during - before, static_cast<long>(kWorkers) + 1);  // the workers and the I/O thread

    int passed = 0, refused = 0;
    for (auto& c : clients) {
        auto r = c->Read();
        ASSERT_TRUE(r.has_value());
        (r->status == 200 ? passed : refused) += 1;
    }
    EXPECT_EQ(passed, static_cast<int>(kWorkers + kQueue));
    EXPECT_EQ(refused, static_cast<int>(kClients - kWorkers - kQueue));
    EXPECT_EQ(started.load(), static_cast<int>(kWorkers + kQueue));
    server.Stop();
}

// Many clients each sending about a megabyte of headers at once: the server holds its header budget, not a
// megabyte per connection. Measured as the growth of the process's peak resident memory (reset first).
TEST(ServerBounds, HugeHeadersOnManyConnectionsCostTheBudgetNotHeadersTimesConnections) {
    // AddressSanitizer keeps freed blocks in quarantine (256 MB by default) instead of reusing them, so the
    // resident memory there counts what was ever allocated, not what is held.
    if (vorn::test::kSanitized) GTEST_SKIP() << "resident memory is not measurable under a sanitizer";
    if (!std::ofstream("/proc/self/clear_refs").good()) GTEST_SKIP() << "/proc/self/clear_refs not writable";
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    constexpr std::size_t kClients = 100;
    Server server({{.method = "GET",
                    .pattern = "/eco",
                    .handler = [](const Request&) { return TextReply(200, "eco"); }}},
                  {}, nullptr);
    auto port = server.Listen();
    ASSERT_TRUE(port.has_value());
    server.Serve();
    const std::string request =
        "GET /eco HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kHeaderLimit - 64, 'a') + "\r\n\r\n";

    struct Client {
        explicit Client(asio::io_context& ioc) : socket(ioc) {}
        asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> reply;
    };
    asio::io_context ioc;
    std::vector<std::unique_ptr<Client>> clients;
    int refused = 0, answered = 0, cut = 0;
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
    const long before = statusField("VmHWM");
    for (std::size_t i = 0; i < kClients; ++i) {
        auto c = std::make_unique<Client>(ioc);
        Client* p = c.get();
        clients.push_back(std::move(c));
        p->socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), *port}, [&, p](auto ec) {
            if (ec) return;
            asio::async_write(p->socket, asio::buffer(request), [](auto, std::size_t) {});
            http::async_read(p->socket, p->buffer, p->reply, [&, p](auto err, std::size_t) {
                // A connection refused while the client still sends may be reset before it reads the reply.
                if (err) return void(++cut);
                ++answered;
                if (p->reply.result_int() == 431) ++refused;
            });
        });
    }
    ioc.run_for(60s);
    const long grown = statusField("VmHWM") - before;
    server.Stop();
    EXPECT_EQ(answered + cut, static_cast<int>(kClients));
    EXPECT_GT(refused, 0) << answered << " answered, " << cut << " cut";
    // The default budget is 8 MiB; a megabyte per connection would be 100 MiB.
    EXPECT_LT(grown, 40L * 1024) << grown << " kB";
}

}  // namespace
}  // namespace vorn::httpd
