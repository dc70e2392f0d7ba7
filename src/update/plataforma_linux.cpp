// Linux: the service is the systemd unit VornAgent.service. A helper that outlives the agent does not
// work here: the unit's processes, detached ones included, are killed when its main process ends
// (KillMode=control-group), so a helper still sleeping would die with the agent. Instead the restart is
// queued in systemd itself (`systemctl --no-block restart`), which returns as soon as the job is queued;
// systemd then stops what is left of the old process and starts the unit from the new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "update/passos.hpp"

namespace vorn::update::detail {

using namespace std::chrono_literals;

std::string nomeDoAgente() {
    return "vorn-agent";
}

ProcessSpec reinicioPadrao() {
    return ProcessSpec{.program = "/usr/bin/systemctl",
                       .args = {"--no-block", "restart", "VornAgent.service"},
                       .rawCommandLine = {}};
}

namespace {

// Runs a systemd client that returns once its job is queued.
Result<void> pedirAoSystemd(const ProcessSpec& pedido) {
    auto saida = RunProcess(Context::Background(), pedido, 30s);
    if (!saida) return Fail(saida.error());
    if (saida->exitCode != 0) return Failf("{}: código de saída {}", pedido.program, saida->exitCode);
    return {};
}

}  // namespace

Result<std::string> dispararReinicio(const ProcessSpec& helper) {
    if (auto r = pedirAoSystemd(helper); !r) return Fail(r.error());
    return std::string("reinício do serviço pedido ao systemd");
}

// A transient timer and service of their own: they run outside the agent's unit (not killed with it, not
// held by its sandbox) and are unloaded once the check has run, whatever its result.
ProcessSpec vigiaPadrao(const fs::path& anterior, const fs::path& dados, std::chrono::seconds prazo) {
    return ProcessSpec{
        .program = "/usr/bin/systemd-run",
        .args = {"--quiet", "--collect", "--unit=VornAgentRollback",
                 fmt::format("--on-active={}", prazo.count()), "--timer-property=AccuracySec=1s",
                 "--description=Vorn Suporte: confirmação da atualização do agente", PathToUTF8(anterior),
                 "rollback-check", PathToUTF8(dados)},
        .rawCommandLine = {}};
}

Result<void> armarVigia(const ProcessSpec& vigia) {
    return pedirAoSystemd(vigia);
}

Result<void> restaurarAnterior(const fs::path& atual, const fs::path& backup, const Ambiente& ambiente) {
    return ambiente.renomear(backup, atual);
}

Result<void> permitirExecucao(const fs::path& caminho) {
    if (::chmod(caminho.c_str(), 0700) != 0) return Failf("{}", SystemErrorText(errno));
    return {};
}

namespace {

// An open file descriptor, closed when it goes out of scope.
class Descritor {
  public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now, reporting the error a deferred write may only show here.
    [[nodiscard]] bool Fechar() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

Result<void> escreverTudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        const ssize_t n = ::write(fd, dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failf("{}", SystemErrorText(errno));
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// `conteudo` as a new file of mode 0755 at `caminho`, on disk when this returns; nothing left on failure.
Result<void> gravarExecutavel(const fs::path& caminho, std::string_view conteudo) {
    const std::string onde = PathToUTF8(caminho);
    // A leftover .new, or a link someone put there, is replaced rather than written through.
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT)
        return Failf("gravar {}: {}", onde, SystemErrorText(errno));
    Descritor fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (fd.get() < 0) return Failf("gravar {}: {}", onde, SystemErrorText(errno));
    const auto falhou = [&](const std::string& porque) {
        ::unlink(caminho.c_str());
        return Failf("gravar {}: {}", onde, porque);
    };
    if (::fchmod(fd.get(), 0755) != 0) return falhou(SystemErrorText(errno));  // the umask may narrow it
    if (auto w = escreverTudo(fd.get(), conteudo); !w) return falhou(w.error().Text());
    if (::fsync(fd.get()) != 0) return falhou("fsync: " + SystemErrorText(errno));
    if (!fd.Fechar()) return falhou(SystemErrorText(errno));
    return {};
}

}  // namespace

Result<void> gravarNovo(const fs::path& caminho, std::string_view conteudo) {
    return gravarExecutavel(caminho, conteudo);
}

Result<void> guardarAnterior(const fs::path& atual, const fs::path& backup, const Ambiente& /*ambiente*/) {
    if (::link(atual.c_str(), backup.c_str()) != 0) {
        const int e = errno;
        if (e == EEXIST) return Failf("{}: {}", PathToUTF8(backup), SystemErrorText(e));
        // A file system without hard links: a copy of the running file does as well.
        auto bytes = ReadFile(atual);
        if (!bytes) return Fail(bytes.error());
        if (auto r = gravarExecutavel(backup, *bytes); !r) return r;
    }
    return sincronizarPasta(backup.parent_path());
}

void desfazerBackup(const fs::path& /*atual*/, const fs::path& backup, const Ambiente& /*ambiente*/) {
    ::unlink(backup.c_str());  // the executable never left its name
}

Result<void> sincronizarPasta(const fs::path& pasta) {
    Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Failf("abrir {}: {}", PathToUTF8(pasta), SystemErrorText(errno));
    // Some file systems cannot flush a folder (EINVAL); their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return Failf("fsync {}: {}", PathToUTF8(pasta), SystemErrorText(errno));
    return {};
}

Result<void> renomearPorCima(const fs::path& de, const fs::path& para) {
    if (::rename(de.c_str(), para.c_str()) != 0)
        return Failf("renomear {} para {}: {}", PathToUTF8(de), PathToUTF8(para), SystemErrorText(errno));
    return {};
}

}  // namespace vorn::update::detail
