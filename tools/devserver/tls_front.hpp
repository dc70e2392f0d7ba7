// The portal's HTTPS side: terminates TLS on 127.0.0.1 with a certificate and key from PEM files and
// relays each connection's bytes both ways to a plain HTTP server on the loopback, which answers it. The
// programs accept only an https:// portal, so this is what they reach; the reference server and the tests'
// stand-in servers stay plain HTTP behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace vorn::devserver {

class TlsFront {
  public:
    // Listens on 127.0.0.1:`port` (0: the system picks) and relays to 127.0.0.1:`target`.
    [[nodiscard]] static Result<std::unique_ptr<TlsFront>> Open(const std::string& certFile,
                                                                const std::string& keyFile,
                                                                std::uint16_t port, std::uint16_t target);
    // Closes the listener and every relayed connection, and joins the thread.
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    [[nodiscard]] std::uint16_t Port() const;
    // "https://<host>:<port>", for a certificate that names `host`.
    [[nodiscard]] std::string Base(const std::string& host = "127.0.0.1") const;

    struct Impl;

  private:
    explicit TlsFront(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::devserver
