// Bounds that only Linux lets a test read from inside the process (/proc/self/status).
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <string>

#include "httpd/server.hpp"
#include "tests/httpd/test_client.hpp"

namespace vorn::httpd {
namespace {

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

template <typename F>
bool eventually(F cond) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
    // Every refused request has been answered and closed; the admitted ones hold their places.
    const bool settled = eventually([&] {
        const auto s = server.Stats();
        return s.connections == kWorkers + kQueue && s.places == kWorkers + kQueue;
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

}  // namespace
}  // namespace vorn::httpd
