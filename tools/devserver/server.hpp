// The reference monitoring server's HTTP interface on the loopback HTTP server: enrolment, signed ingest
// and inventory, the support-ticket calls and the release endpoints, answered from the Store. Every request
// is logged to the error stream on one line: method, path, status and the machine it came from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "httpd/server.hpp"
#include "portal.hpp"
#include "store.hpp"
#include "transport/signature_check.hpp"

namespace vorn::devserver {

struct ServerOptions {
    Clock* clock = &SystemClock();  // the signature check's "now"
    std::ostream* log = nullptr;    // the request log; none when null
    Portal* portal = nullptr;       // the download portal's catalogue and files; not served when null
};

class DevServer {
  public:
    DevServer(Store& store, ServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: one the system picks) and starts serving; gives the port.
    [[nodiscard]] Result<std::uint16_t> Start(std::uint16_t port = 0);
    void Shutdown();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<httpd::Server> server_;
};

}  // namespace vorn::devserver
