// Round trip of a trivial call through the client's page transport over loopback: several callers (8 by
// default, as many as a busy page has in flight) each send POST /app/Ping with the token and an empty
// argument list and wait for the JSON result before the next call. Prints the throughput and the latency
// percentiles (target with 8 callers: p50 <= 1 ms, p99 <= 5 ms).
//
//   page_transport_load [callers] [calls per caller]
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "bench/loopback_load.hpp"
#include "client/page_transport.hpp"

int main(int argc, char** argv) {
    const int callers = argc > 1 ? std::atoi(argv[1]) : 8;
    const int perCaller = argc > 2 ? std::atoi(argv[2]) : 5000;
    if (callers <= 0 || perCaller <= 0) {
        std::fprintf(stderr, "uso: page_transport_load [chamadores] [chamadas por chamador]\n");
        return 2;
    }
    vorn::client::MethodTable methods;
    methods["Ping"] = {.args = {},
                       .run = [](const vorn::Json&) -> vorn::Result<vorn::Json> { return vorn::Json(true); }};
    vorn::client::PageTransport transport(std::move(methods), {});
    if (auto s = transport.Start(); !s) {
        std::fprintf(stderr, "%s\n", s.error().Text().c_str());
        return 1;
    }
    const std::string request = fmt::format(
        "POST /app/Ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\n"
        "Authorization: Bearer {}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]",
        transport.Port(), transport.Port(), transport.Token());

    const auto load = vorn::bench::RunLoad(transport.Port(), request, callers, perCaller, true);
    const auto& all = load.micros;
    const auto pct = [&](double p) { return vorn::bench::Percentile(all, p); };
    std::printf("POST /app/Ping, %d callers: %zu calls in %.2f s, %d failed\n", callers, all.size(),
                load.seconds, load.failures);
    std::printf("throughput %.0f calls/s; latency p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                static_cast<double>(all.size()) / load.seconds, pct(0.50), pct(0.90), pct(0.99),
                all.empty() ? 0.0 : all.back());
    transport.Shutdown();
    return load.failures == 0 ? 0 : 1;
}
