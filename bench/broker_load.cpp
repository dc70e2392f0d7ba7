// Loopback load on the bridge's notice route: several client threads send GET /aviso with the token, each
// waiting for its reply before the next request, and every request's round trip is timed. Prints the
// throughput and the latency percentiles. The bridge runs in this process with its data directory in a
// temporary folder; its server client points at a closed loopback port and is never called.
//
//   broker_load [connections] [requests per connection] [keepalive|close]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "bench/loopback_load.hpp"
#include "broker/broker.hpp"
#include "logging/writer.hpp"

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
    ::setenv("ProgramData", dir, 1);

    auto logger = std::make_shared<vorn::logging::Logger>(std::make_shared<vorn::logging::MemoryWriter>());
    vorn::config::Config cfg;
    cfg.ServerURL = "http://127.0.0.1:9";
    auto client = std::make_shared<const vorn::transport::Client>(vorn::transport::NewClient(cfg));
    auto broker = vorn::broker::New(client, "m-bench", "k-bench", logger);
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

    const auto load = vorn::bench::RunLoad(port, request, connections, perConnection, keepAlive);
    const auto& all = load.micros;
    const double seconds = load.seconds;
    const auto pct = [&](double p) { return vorn::bench::Percentile(all, p); };
    std::printf("GET /aviso, %d connections, %s: %zu requests in %.2f s, %d failed\n", connections,
                keepAlive ? "keep-alive" : "one connection per request", all.size(), seconds, load.failures);
    std::printf("throughput %.0f requests/s; latency p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                static_cast<double>(all.size()) / seconds, pct(0.50), pct(0.90), pct(0.99),
                all.empty() ? 0.0 : all.back());

    service.Cancel();
    broker->reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return load.failures == 0 ? 0 : 1;
}
