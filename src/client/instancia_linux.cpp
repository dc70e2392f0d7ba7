// Linux: flock on a lock file stands in for the named mutex (the kernel drops the lock when the process
// ends, however it ends), and a Unix socket for the named event.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "client/instancia.hpp"

namespace vorn::client {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

// The socket's address, or false when the path does not fit.
bool endereco(const fs::path& caminho, sockaddr_un& sa) {
    sa = {};
    sa.sun_family = AF_UNIX;
    const std::string& p = caminho.native();
    if (p.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    return true;
}

// pedirParaMostrarInstanciaAtiva: one connection is one request; any failure is ignored.
void pedirParaMostrar(const fs::path& socket) {
    sockaddr_un sa{};
    if (!endereco(socket, sa)) return;
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return;
    const char pedido = 'm';
    [[maybe_unused]] const auto n = ::send(s.get(), &pedido, 1, MSG_NOSIGNAL);
}

class InstanciaLinux final : public Instancia {
  public:
    InstanciaLinux(Fd trava, Fd aviso) : trava_(std::move(trava)), aviso_(std::move(aviso)) {}
    ~InstanciaLinux() override {
        if (ouvinte_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(parar_[1].get(), &c, 1);
            ouvinte_.join();
        }
    }

    bool TemAviso() const override { return static_cast<bool>(aviso_); }

    void aoPediremParaMostrar(std::function<void()> mostrar) override {
        if (!aviso_ || ouvinte_.joinable()) return;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        parar_[0] = Fd(p[0]);
        parar_[1] = Fd(p[1]);
        ouvinte_ = std::jthread([this, mostrar = std::move(mostrar)] {
            for (;;) {
                pollfd fds[2] = {{aviso_.get(), POLLIN, 0}, {parar_[0].get(), POLLIN, 0}};
                const int r = ::poll(fds, 2, -1);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 || fds[1].revents != 0) return;
                if ((fds[0].revents & POLLIN) == 0) return;
                const Fd conexao(::accept4(aviso_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!conexao) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
                    return;
                }
                mostrar();
            }
        });
    }

  private:
    Fd trava_;  // holds the flock
    Fd aviso_;  // the listening socket
    Fd parar_[2];
    std::jthread ouvinte_;
};

}  // namespace

Reserva reservarInstancia(const LocalDaInstancia& local, bool startup) {
    if (local.pasta.empty()) return {};
    const fs::path arquivo = local.pasta / (local.nome + ".Instancia.lock");
    const fs::path socket = local.pasta / (local.nome + ".Mostrar.sock");

    Fd trava(::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!trava) return {};
    if (::flock(trava.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return {};
        if (!startup) pedirParaMostrar(socket);
        return Reserva{Reserva::Situacao::OutraAtiva, nullptr};
    }

    // Holding the lock, a socket file left there is a crashed copy's.
    ::unlink(socket.c_str());
    Fd aviso(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    if (!aviso || !endereco(socket, sa) ||
        ::bind(aviso.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(aviso.get(), 8) != 0) {
        aviso.reset();
    }
    return Reserva{Reserva::Situacao::Primeira,
                   std::make_unique<InstanciaLinux>(std::move(trava), std::move(aviso))};
}

fs::path PastaDaInstancia(std::string_view runtimeDir, const fs::path& temporaria) {
    if (!runtimeDir.empty()) return PathFromUTF8(runtimeDir);
    if (temporaria.empty()) return {};
    const uid_t uid = ::getuid();
    fs::path pasta = temporaria / ("VornSuporte-" + std::to_string(uid));
    ::mkdir(pasta.c_str(), 0700);
    // The temporary folder is shared: use the folder only if it is a real folder of ours that nobody else
    // can enter.
    struct stat st {};
    if (::lstat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0)
        return {};
    return pasta;
}

}  // namespace vorn::client
