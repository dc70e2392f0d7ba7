// A plain loopback load for the HTTP servers' benchmarks: several client threads send one fixed request,
// each waiting for its reply before the next, and every round trip is timed (Linux sockets, no library, so
// nothing but the server is measured).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"

namespace vorn::bench {

inline int ConnectLoopback(std::uint16_t port) {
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

// Reads one reply with a Content-Length body; false on any error or a status other than 200.
inline bool ReadReply(int fd, std::string& buf) {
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

struct LoadResult {
    std::vector<double> micros;  // every successful round trip, sorted
    int failures = 0;
    double seconds = 0;
};

// `connections` threads each send `request` `perConnection` times, on one kept-alive connection or on a new
// connection each time.
inline LoadResult RunLoad(std::uint16_t port, const std::string& request, int connections, int perConnection,
                          bool keepAlive) {
    using Clock = std::chrono::steady_clock;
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
                    if (fd < 0) fd = ConnectLoopback(port);
                    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 ||
                        !ReadReply(fd, buf)) {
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
    LoadResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (auto& l : latencies) r.micros.insert(r.micros.end(), l.begin(), l.end());
    std::sort(r.micros.begin(), r.micros.end());
    r.failures = failures.load();
    return r;
}

}  // namespace vorn::bench
