// Loopback load on the bridge's notice route: several client threads send GET /aviso with the token, each
// waiting for its reply before the next request, and every request's round trip is timed. Prints the
// throughput and the latency percentiles. The bridge runs in this process with its data directory in a
// temporary folder; its server client points at a closed loopback port and is never called.
//
//   broker_load [connections] [requests per connection] [keepalive|close]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "bench/support.hpp"
#include "broker/broker.hpp"
#include "logging/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one reply with a Content-Length body; false on any error or an unexpected status.
bool readReply(int fd, std::string& buf) {
    buf.clear();
    char tmp[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t need = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = buf.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                if (!buf.starts_with("HTTP/1.1 200")) return false;
                const auto cl = buf.find("Content-Length: ");
                if (cl == std::string::npos || cl > headerEnd) return false;
                need = headerEnd + 4 + std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
            }
        }
        if (headerEnd != std::string::npos && buf.size() >= need) return true;
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 4;
    const int perConnection = argc > 2 ? std::atoi(argv[2]) : 20000;
    const bool keepAlive = argc > 3 ? std::string(argv[3]) != "close" : true;
    if (connections <= 0 || perConnection <= 0) {
        std::fprintf(stderr, "uso: broker_load [conexões] [pedidos por conexão] [keepalive|close]\n");
        return 2;
    }

    char dir[] = "/tmp/vorn-broker-load-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;

    auto logger = std::make_shared<vorn::logging::Logger>(std::make_shared<vorn::logging::MemoryWriter>());
    vorn::config::Config cfg;
    cfg.ServerURL = "http://127.0.0.1:9";
    auto client = std::make_shared<const vorn::transport::Client>(vorn::transport::NewClient(cfg));
    auto broker = vorn::broker::New(client, "m-bench", "k-bench", logger, std::string(dir) + "/VornAgent");
    if (!broker) return 1;
    auto service = vorn::WithCancel(vorn::Context::Background());
    if (auto s = (*broker)->Start(service.Ctx()); !s) {
        std::fprintf(stderr, "%s\n", s.error().Text().c_str());
        return 1;
    }
    auto access = vorn::ParseJson(*vorn::ReadFile(std::string(dir) + "/VornAgent/broker.json"));
    const auto port = static_cast<std::uint16_t>(access->at("porta").get<int>());
    const std::string request =
        std::string("GET /aviso HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
        access->at("token").get<std::string>() + (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");

    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::atomic<int> failures{0};
    const auto begin = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                auto& lat = latencies[static_cast<std::size_t>(c)];
                lat.reserve(static_cast<std::size_t>(perConnection));
                std::string buf;
                int fd = -1;
                for (int i = 0; i < perConnection; ++i) {
                    const auto t0 = Clock::now();
                    if (fd < 0) fd = connectTo(port);
                    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 ||
                        !readReply(fd, buf)) {
                        ++failures;
                        if (fd >= 0) ::close(fd);
                        fd = -1;
                        continue;
                    }
                    if (!keepAlive) {
                        ::close(fd);
                        fd = -1;
                    }
                    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                if (fd >= 0) ::close(fd);
            });
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) { return vorn::bench::Percentile(all, p); };
    std::printf("GET /aviso, %d connections, %s: %zu requests in %.2f s, %d failed\n", connections,
                keepAlive ? "keep-alive" : "one connection per request", all.size(), seconds,
                failures.load());
    std::printf("throughput %.0f requests/s; latency p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                static_cast<double>(all.size()) / seconds, pct(0.50), pct(0.90), pct(0.99),
                all.empty() ? 0.0 : all.back());

    service.Cancel();
    broker->reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failures.load() == 0 ? 0 : 1;
}
