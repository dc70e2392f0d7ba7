// Linux: pkexec asks polkit (and through it the desktop's authentication agent) and then replaces itself
// with the program, which keeps pkexec's process. ShellExecute returns once the prompt is answered; to give
// the same answer here the program is started through two helper processes, each a fork of this one:
//
//   this process ──fork──▶ A ──fork──▶ B ──fork──▶ C = pkexec file args…
//
// A ends at once and is reaped here, so B (and C) never become our zombies: init adopts B, B waits for C
// and writes C's wait status into the status pipe. C holds the write end of the start pipe as descriptor 3;
// pkexec marks every descriptor above 2 close-on-exec before it runs the program, so the start pipe reads
// end of file as soon as the prompt has been answered — by running the program or by pkexec ending — and a
// failed exec of pkexec itself sends its errno through it instead. Between fork and exec only
// async-signal-safe calls are made, since other threads of this process may hold locks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "base/files.hpp"
#include "elevate/elevador.hpp"

extern char** environ;

namespace vorn::elevate {
namespace {

using namespace std::chrono_literals;

// pkexec's exit codes when the prompt was dismissed (126) or the user could not authenticate (127).
constexpr int kDispensado = 126;
constexpr int kNaoAutorizado = 127;
// After the start pipe closes, how long a pkexec that refused takes at most to be seen ending: its
// descriptors close a moment before its exit status exists.
constexpr auto kJanelaDeRecusa = 250ms;
// The descriptor through which the program's start is seen.
constexpr int kFdDoInicio = 3;

class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

struct Lancamento {
    Fd inicio;    // errno if pkexec could not be run; end of file once the prompt is answered
    Fd situacao;  // pkexec's wait status once it (or the program it became) has ended
};

// Waits until `fd` is readable or `limite` passes (nullopt: no limit). False on time-out; errno on failure.
Result<bool> aguardarLeitura(int fd, std::optional<std::chrono::milliseconds> limite) {
    const auto fim = limite ? std::optional(std::chrono::steady_clock::now() + *limite) : std::nullopt;
    for (;;) {
        int espera = -1;
        if (fim) {
            const auto resta =
                std::chrono::ceil<std::chrono::milliseconds>(*fim - std::chrono::steady_clock::now());
            espera = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(resta.count(), 0, 60'000));
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, espera);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return Fail(Error(SystemErrorText(errno)));
        if (r == 0 && fim && std::chrono::steady_clock::now() >= *fim) return false;
    }
}

// Reads exactly one int, or nothing at end of file.
Result<std::optional<int>> lerInteiro(int fd) {
    int valor = 0;
    std::size_t lido = 0;
    while (lido < sizeof valor) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&valor) + lido, sizeof valor - lido);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(Error(SystemErrorText(errno)));
        if (n == 0) return std::optional<int>{};
        lido += static_cast<std::size_t>(n);
    }
    return std::optional<int>(valor);
}

int codigoDeSaida(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

[[noreturn]] void relatar(int fd, int erro) {
    [[maybe_unused]] const auto n = ::write(fd, &erro, sizeof erro);
    ::_exit(127);
}

// Closes every descriptor from 3 up except the two given.
void fecharExceto(int a, int b) {
    unsigned proximo = 3;
    for (const int fd : {std::min(a, b), std::max(a, b)}) {
        if (fd < 3) continue;
        const auto u = static_cast<unsigned>(fd);
        if (u > proximo) ::close_range(proximo, u - 1, 0);
        proximo = u + 1;
    }
    ::close_range(proximo, ~0U, 0);
}

[[noreturn]] void executar(int inicio, char* const* argv) {
    // Descriptor 3 is the start pipe, without close-on-exec; nothing else of ours goes along.
    if (inicio == kFdDoInicio) {
        if (::fcntl(inicio, F_SETFD, 0) < 0) relatar(inicio, errno);
    } else if (::dup2(inicio, kFdDoInicio) < 0) {
        relatar(inicio, errno);
    }
    ::close_range(kFdDoInicio + 1, ~0U, 0);
    sigset_t nenhum;
    sigemptyset(&nenhum);
    ::sigprocmask(SIG_SETMASK, &nenhum, nullptr);
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &padrao, nullptr);
    ::execve(argv[0], argv, environ);
    relatar(kFdDoInicio, errno);
}

class PkexecElevator final : public Elevator {
  public:
    explicit PkexecElevator(std::string pkexec) : pkexec_(std::move(pkexec)) {}

    Result<void> RunElevated(const std::string& file, const std::string& parameters) override {
        auto l = lancar(file, parameters);
        if (!l) return Fail(l.error());
        if (auto r = aguardarResposta(*l); !r) return r;
        // The prompt has been answered. A pkexec that refused ends right after its descriptors closed; a
        // program that is running (or has already ended on its own) is what was asked for.
        auto pronto = aguardarLeitura(l->situacao.get(), kJanelaDeRecusa);
        if (!pronto || !*pronto) return {};
        auto status = lerInteiro(l->situacao.get());
        if (!status || !*status) return {};
        const int codigo = codigoDeSaida(**status);
        if (codigo == kDispensado || codigo == kNaoAutorizado) return Fail(ErrPermissaoNegada);
        return {};
    }

    Result<void> RunElevatedWait(const std::string& file, const std::string& parameters,
                                 std::chrono::milliseconds limit) override {
        auto l = lancar(file, parameters);
        if (!l) return Fail(l.error());
        if (auto r = aguardarResposta(*l); !r) return r;
        auto pronto = aguardarLeitura(l->situacao.get(), std::max(limit, std::chrono::milliseconds(0)));
        if (!pronto) return Fail(Wrap(pronto.error(), "elevate: aguardar processo: "));
        // The program is left running; B reaps it and is reaped by init.
        if (!*pronto) return Failf("elevate: o instalador não respondeu no tempo esperado");
        auto status = lerInteiro(l->situacao.get());
        if (!status) return Fail(Wrap(status.error(), "elevate: ler código de saída: "));
        if (!*status)
            return Fail(
                Wrap(Error("o processo de espera terminou sem resposta"), "elevate: ler código de saída: "));
        const int codigo = codigoDeSaida(**status);
        if (codigo == kDispensado || codigo == kNaoAutorizado) return Fail(ErrPermissaoNegada);
        if (codigo != 0) return Failf("elevate: o instalador terminou com erro (código {})", codigo);
        return {};
    }

  private:
    Result<Lancamento> lancar(const std::string& file, const std::string& parameters) const {
        std::vector<std::string> textos{pkexec_, file};
        for (auto& a : DividirLinhaDeComando(parameters)) textos.push_back(std::move(a));
        std::vector<char*> argv;
        for (auto& t : textos) argv.push_back(t.data());
        argv.push_back(nullptr);

        int p1[2];
        if (::pipe2(p1, O_CLOEXEC) != 0)
            return Failf("elevate: executar {}: {}", pkexec_, SystemErrorText(errno));
        Fd inicioLido(p1[0]);
        Fd inicio(p1[1]);
        int p2[2];
        if (::pipe2(p2, O_CLOEXEC) != 0)
            return Failf("elevate: executar {}: {}", pkexec_, SystemErrorText(errno));
        Lancamento l{std::move(inicioLido), Fd(p2[0])};
        Fd situacao(p2[1]);

        const pid_t a = ::fork();
        if (a < 0) return Failf("elevate: executar {}: {}", pkexec_, SystemErrorText(errno));
        if (a == 0) {
            // A: nothing of this process but the two write ends goes further (a lock file or a listening
            // socket held by B would outlive this process).
            fecharExceto(inicio.get(), situacao.get());
            const pid_t b = ::fork();
            if (b < 0) relatar(inicio.get(), errno);
            if (b > 0) ::_exit(0);
            // B: waits for pkexec and reports how it ended. If nobody reads any more, the write just fails.
            struct sigaction ignorar {};
            ignorar.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignorar, nullptr);
            const pid_t c = ::fork();
            if (c < 0) relatar(inicio.get(), errno);
            if (c == 0) executar(inicio.get(), argv.data());
            ::close(inicio.get());
            int status = 0;
            while (::waitpid(c, &status, 0) < 0 && errno == EINTR) {
            }
            [[maybe_unused]] const auto n = ::write(situacao.get(), &status, sizeof status);
            ::_exit(0);
        }
        inicio.reset();
        situacao.reset();
        int ignorado = 0;
        while (::waitpid(a, &ignorado, 0) < 0 && errno == EINTR) {
        }
        return l;
    }

    // Blocks while the prompt is open: until pkexec has run the program or ended.
    Result<void> aguardarResposta(Lancamento& l) const {
        auto pronto = aguardarLeitura(l.inicio.get(), std::nullopt);
        if (!pronto) return Fail(Wrap(pronto.error(), "elevate: executar {}: ", pkexec_));
        auto erro = lerInteiro(l.inicio.get());
        if (!erro) return Fail(Wrap(erro.error(), "elevate: executar {}: ", pkexec_));
        if (*erro) return Failf("elevate: executar {}: {}", pkexec_, SystemErrorText(**erro));
        return {};
    }

    std::string pkexec_;
};

}  // namespace

std::unique_ptr<Elevator> NewElevator(const Opcoes& opcoes) {
    return std::make_unique<PkexecElevator>(opcoes.pkexec);
}

}  // namespace vorn::elevate
