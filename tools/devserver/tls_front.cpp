/*
 * Relays TLS connections to a plain TCP port on the loopback, with one thread running all the
 * asynchronous work. Open prepares the certificate, key and listener, queues the first accept and
 * then starts the thread. Each accepted socket becomes a Connection that goes through the TLS
 * handshake, then the connect to the target, then two independent copy loops, one per direction.
 * The callbacks share the connection list without a lock because they run on that single thread,
 * and the destructor posts its closing work there for the same reason.
 */
#include "tls_front.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <thread>
#include <vector>

namespace vorn::devserver {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// No owner holds a connection: the pending callbacks carry the shared pointer, so the object dies
// when its last operation completes.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket s, ssl::context& tls, asio::io_context& io)
        : client(std::move(s), tls), server(io) {}

    // May run more than once: closing the sockets makes the other direction's pending operation
    // fail, and that calls this again, so errors are ignored.
    void Close() {
        boost::system::error_code ignored;
        client.next_layer().close(ignored);
        server.close(ignored);
    }

    // Copies from one side to the other until either side closes, then closes both.
    template <typename From, typename To>
    void copy(From& from, To& to, std::array<char, 16384>& buf) {
        // The captured `self` keeps the sockets and the buffer, all members of the connection,
        // alive while the references to them are in use.
        from.async_read_some(asio::buffer(buf),
                             [self = shared_from_this(), &from, &to, &buf](auto ec, std::size_t n) {
                                 if (ec) return self->Close();
                                 // The next read starts only after all `n` bytes are written, so
                                 // the buffer is never overwritten early and a slow receiver holds
                                 // back the sender.
                                 asio::async_write(to, asio::buffer(buf.data(), n),
                                                   [self, &from, &to, &buf](auto ec2, std::size_t) {
                                                       if (ec2) return self->Close();
                                                       self->copy(from, to, buf);
                                                   });
                             });
    }

    ssl::stream<tcp::socket> client;
    tcp::socket server;
    // One buffer per direction, since both loops are in progress at once.
    std::array<char, 16384> up{};
    std::array<char, 16384> down{};
};

}  // namespace

struct TlsFront::Impl {
    explicit Impl(std::uint16_t targetPort) : target(asio::ip::make_address_v4("127.0.0.1"), targetPort) {}

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            // Closing the acceptor completes the pending accept with an error, which ends the
            // chain here.
            if (ec) return;
            auto c = std::make_shared<Connection>(std::move(s), tls, io);
            // Drops the entries of finished connections, so the list doesn't grow with every
            // connection served.
            std::erase_if(connections, [](const auto& w) { return w.expired(); });
            connections.push_back(c);
            c->client.async_handshake(ssl::stream_base::server, [this, c](boost::system::error_code e) {
                if (e) return c->Close();
                c->server.async_connect(target, [c](boost::system::error_code e2) {
                    if (e2) return c->Close();
                    c->copy(c->client, c->server, c->up);
                    c->copy(c->server, c->client, c->down);
                });
            });
            // Queued without waiting for the handshake above, so a slow client doesn't delay the
            // next one.
            accept();
        });
    }

    tcp::endpoint target;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::vector<std::weak_ptr<Connection>> connections;  // touched on the I/O thread only
    std::uint16_t port = 0;
    // Declared last, so it is destroyed, and joined, before the members its loop uses.
    std::jthread thread;
};

Result<std::unique_ptr<TlsFront>> TlsFront::Open(const std::string& certFile, const std::string& keyFile,
                                                 std::uint16_t port, std::uint16_t target) {
    auto impl = std::make_unique<Impl>(target);
    boost::system::error_code ec;
    impl->tls.set_options(ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1, ec);
    if (!ec) impl->tls.use_certificate_chain_file(certFile, ec);
    if (ec) return Failf("certificado {}: {}", certFile, ec.message());
    impl->tls.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) return Failf("chave {}: {}", keyFile, ec.message());
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // With `port` 0 the system picks the number at bind, so it is read back from the socket.
    if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) return Failf("escutar em 127.0.0.1:{}: {}", port, ec.message());
    // The pending accept gives the loop work; without it run() would return at once.
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::jthread([raw] { raw->io.run(); });
    return std::unique_ptr<TlsFront>(new TlsFront(std::move(impl)));
}

TlsFront::TlsFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsFront::~TlsFront() {
    asio::post(impl_->io, [impl = impl_.get()] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& w : impl->connections) {
            if (auto c = w.lock()) c->Close();
        }
    });
    // The posted close runs before the loop ends: stop() only after the queue has drained it.
    asio::post(impl_->io, [impl = impl_.get()] { impl->io.stop(); });
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t TlsFront::Port() const {
    return impl_->port;
}

std::string TlsFront::Base(const std::string& host) const {
    return fmt::format("https://{}:{}", host, impl_->port);
}

}  // namespace vorn::devserver
