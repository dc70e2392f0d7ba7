/*
 * Turns a removal order into two blocking steps on the caller's thread: the remote-access tool's
 * uninstaller, then a script that removes the agent itself. The tool goes first because the script
 * stops the service this code runs in. Failures travel up as Result values and end in
 * desinstalarTudo, which logs them and returns nothing to its caller. An atomic flag shared by the
 * whole process lets one order through at a time.
 */
#include "svc/remocao.hpp"

#include <system_error>

#include "appinfo/appinfo.hpp"
#include "base/duration.hpp"

namespace vorn::svc {
namespace {

// One for the whole process: it also covers a removal ordered from anywhere other than the loop.
std::atomic<bool> removendo{false};

}  // namespace

void desinstalarTudo(logging::Logger& logger) {
    detail::desinstalarTudo(
        logger, removendo,
        detail::PassosDaRemocao{
            .removerFerramenta = [](logging::Logger& l) { return removerVornDesk(l); },
            .dispararRoteiro = [](logging::Logger& l) { return dispararRoteiroDeRemocao(l); },
        });
}

void detail::desinstalarTudo(logging::Logger& logger, std::atomic<bool>& guarda,
                             const PassosDaRemocao& passos) {
    // Has to be a variable: when the exchange fails, the guard's current value is written into it.
    bool livre = false;
    if (!guarda.compare_exchange_strong(livre, true)) return;
    logger.Print("desinstalação: ordem recebida do servidor, removendo tudo desta máquina");
    // A failure here, even a timeout or a tool that is not installed, is only logged, so it cannot
    // keep the agent from being removed.
    if (auto r = passos.removerFerramenta(logger); !r) logger.Logf("desinstalação: VornDesk: {}", r.error());
    if (auto r = passos.dispararRoteiro(logger); !r) {
        logger.Logf("desinstalação: falha ao disparar a remoção: {}", r.error());
        // Reopened only on this path; after a successful launch the guard stays true for the life
        // of the process. A later order repeats both steps, so the tool's uninstaller is looked up
        // again.
        guarda.store(false);
    }
}

Result<void> removerVornDesk(logging::Logger& logger) {
    auto comando = comandoDeDesinstalacao(kProdutoDeAcessoRemoto);
    if (!comando) return Fail(comando.error());
    logger.Print("desinstalação: rodando o desinstalador do VornDesk");
    return detail::rodarDesinstalador(*comando, kLimiteDoDesinstalador);
}

Result<void> detail::rodarDesinstalador(std::string_view comando, Duration limite) {
    auto saida = RunProcess(Context::Background(), chamadaDoDesinstalador(comando), limite, 64 * 1024);
    if (!saida) {
        if (Is(saida.error(), ErrDeadlineExceeded))
            return Fail(Wrap(saida.error(),
                             "desinstalador encerrado após {} sem terminar: ", FormatDuration(limite)));
        return Fail(saida.error());
    }
    // An uninstaller that ends with code 3, for example, is reported as "exit status 3".
    if (saida->exitCode != 0) return Failf("exit status {}", saida->exitCode);
    return {};
}

detail::CaminhosDaInstalacao detail::caminhosDaInstalacao() {
    return CaminhosDaInstalacao{
        .agente = appinfo::AgentPath(),
        .atalhoDeLogon = appinfo::StartupShortcut(),
        .atalhoDoMenu = appinfo::StartMenuShortcut(),
        .pastaDeInstalacao = appinfo::InstallDir(),
        .registro = registroDaInstalacao(),
    };
}

detail::Roteiro detail::roteiroPadrao() {
    return Roteiro{
        .pasta = pastaTemporaria(),
        .caminhos = caminhosDaInstalacao(),
        .iniciar = [](const ProcessSpec& p) { return StartDetached(p); },
    };
}

Result<void> dispararRoteiroDeRemocao(logging::Logger& logger) {
    return detail::dispararRoteiroDeRemocao(logger, detail::roteiroPadrao());
}

Result<void> detail::dispararRoteiroDeRemocao(logging::Logger& logger, const Roteiro& roteiro) {
    auto pasta = pastaPrivadaNova(roteiro.pasta);
    if (!pasta) return Fail(Wrap(pasta.error(), "gravar {}: ", kNomeDoRoteiro));
    const fs::path caminho = *pasta / PathFromUTF8(kNomeDoRoteiro);
    auto r = WriteFileAtomic(caminho, textoDoRoteiro(roteiro.caminhos));
    // From here r holds the first failure, of writing or of starting, and either one leads to the
    // cleanup below.
    if (r) {
        logger.Logf("desinstalação: roteiro gravado em {}, o serviço vai sair agora", PathToUTF8(caminho));
        r = roteiro.iniciar(inicioDoRoteiro(caminho));
    }
    if (!r) {
        // A script that was not started leaves nothing behind: a later order makes a folder of its own.
        std::error_code ec;
        // With ec a failed cleanup does not throw, and r still carries the original error.
        fs::remove_all(*pasta, ec);
    }
    return r;
}

}  // namespace vorn::svc
