// Replacing the running executable and restarting the service. The file names are fixed whatever the
// running executable is called, so the backup is always found in the same place.
#include <system_error>

#include "update/passos.hpp"

namespace vorn::update {

std::string nomeNovo() {
    return detail::nomeDoAgente() + ".new";
}
std::string nomeAntigo() {
    return detail::nomeDoAgente() + ".old";
}
std::string nomeBaixado() {
    return detail::nomeDoAgente() + ".baixado";
}

Result<void> applyUpdate(std::string_view conteudo, std::string_view versao, logging::Logger& logger,
                         const Ambiente& ambiente) {
    std::string executavel = PathToUTF8(ambiente.executavel);
    if (executavel.empty()) {
        auto proprio = ExecutablePath();
        if (!proprio) return Fail(Wrap(proprio.error(), "update: localizar executável atual: "));
        executavel = std::move(*proprio);
    }
    std::error_code ec;
    const fs::path atual = fs::canonical(PathFromUTF8(executavel), ec);
    if (ec) return Fail(Wrap(Error(ec.message()), "update: resolver caminho do executável: "));

    // What a crash or a power cut at each instant leaves under the executable's name, where the service
    // starts the agent:
    // 1. the new file written and flushed as .new: the old agent, untouched;
    // 2. the old agent kept as .old. Linux: a second name of the same file, so the executable's name keeps
    //    it. Windows: a running image can be renamed but not replaced, so it is moved aside, and until step 3
    //    (one rename later) the name is free while .old holds the agent;
    // 3. .new renamed over the executable's name in one step (rename(2); MoveFileEx replacing, written
    //    through): the old agent or the new one, whole, never a part of one or none;
    // 4. the folder flushed (Linux), so step 3 survives a power cut.
    // Between 2 and 3 the swap is recorded as pending and the watchdog armed: a new program that never
    // confirms itself is undone from outside it, and with no watchdog there is no swap.
    const fs::path pasta = atual.parent_path();
    const fs::path novo = pasta / nomeNovo();
    const fs::path antigo = pasta / nomeAntigo();
    auto area = areaDeAtualizacao(ambiente);
    if (!area) return Fail(area.error());
    if (auto r = detail::gravarNovo(novo, conteudo); !r)
        return Fail(Wrap(r.error(), "update: gravar novo binário: "));

    fs::remove(antigo, ec);
    if (auto r = detail::guardarAnterior(atual, antigo, ambiente); !r) {
        fs::remove(novo, ec);
        return Fail(Wrap(r.error(), "update: mover binário atual para backup: "));
    }
    const auto desistir = [&](const Error& porque, std::string_view passo) {
        fs::remove(*area / kArquivoDaTroca, ec);
        detail::desfazerBackup(atual, antigo, ambiente);
        fs::remove(novo, ec);
        return Fail(Wrap(porque, "update: {}: ", passo));
    };
    const trocaPendente troca{.nova = std::string(versao),
                              .anterior = ambiente.versaoAtual,
                              .estadoAnterior = ambiente.estadoDeEntrega,
                              .ultimaEntrega = {},
                              .prazo = ambiente.prazoDeConfirmacao.count(),
                              .executavel = atual,
                              .backup = antigo};
    if (auto r = gravarTrocaPendente(*area, troca); !r) return desistir(r.error(), "registrar a troca");
    if (auto r = detail::armarVigia(ambiente.vigia(antigo, ambiente.dadosDir, ambiente.prazoDeConfirmacao));
        !r)
        return desistir(r.error(), "armar a vigia da nova versão");
    if (auto r = ambiente.renomear(novo, atual); !r) {
        // The watchdog finds no pending swap and leaves the running program alone.
        fs::remove(*area / kArquivoDaTroca, ec);
        detail::desfazerBackup(atual, antigo, ambiente);
        return Fail(Wrap(r.error(), "update: instalar novo binário: "));
    }
    // The new file is in place whatever this says; a folder that could not be flushed only leaves the
    // rename to the system's own writeback.
    static_cast<void>(detail::sincronizarPasta(pasta));
    logger.Logf("update: binário trocado (backup em {}), reiniciando serviço", PathToUTF8(antigo));
    return restartService(logger, ambiente);
}

Result<std::string> pedirReinicio(const Ambiente& ambiente) {
    auto disparado = detail::dispararReinicio(ambiente.reinicio);
    if (!disparado) return Fail(Wrap(disparado.error(), "update: disparar reinício do serviço: "));
    return disparado;
}

Result<void> restartService(logging::Logger& logger, const Ambiente& ambiente) {
    auto disparado = pedirReinicio(ambiente);
    if (!disparado) return Fail(disparado.error());
    logger.Logf("update: {}, encerrando processo atual", *disparado);
    ambiente.encerrar(0);
    return {};
}

}  // namespace vorn::update
