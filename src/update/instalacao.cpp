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

Result<void> applyUpdate(std::string_view conteudo, logging::Logger& logger, const Ambiente& ambiente) {
    std::string executavel = PathToUTF8(ambiente.executavel);
    if (executavel.empty()) {
        auto proprio = ExecutablePath();
        if (!proprio) return Fail(Wrap(proprio.error(), "update: localizar executável atual: "));
        executavel = std::move(*proprio);
    }
    std::error_code ec;
    const fs::path atual = fs::canonical(PathFromUTF8(executavel), ec);
    if (ec) return Fail(Wrap(Error(ec.message()), "update: resolver caminho do executável: "));

    const fs::path pasta = atual.parent_path();
    const fs::path novo = pasta / nomeNovo();
    const fs::path antigo = pasta / nomeAntigo();
    if (auto r = WriteFileInPlace(novo, conteudo); !r)
        return Fail(Wrap(r.error(), "update: gravar novo binário: "));
    fs::permissions(novo,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) return Fail(Wrap(Error(ec.message()), "update: gravar novo binário: "));

    fs::remove(antigo, ec);
    // Windows lets a running program's file be renamed (not deleted), which frees its name for the new one.
    if (auto r = ambiente.renomear(atual, antigo); !r) {
        fs::remove(novo, ec);
        return Fail(Wrap(r.error(), "update: mover binário atual para backup: "));
    }
    if (auto r = ambiente.renomear(novo, atual); !r) {
        static_cast<void>(ambiente.renomear(antigo, atual));
        return Fail(Wrap(r.error(), "update: instalar novo binário: "));
    }
    logger.Logf("update: binário trocado (backup em {}), reiniciando serviço", PathToUTF8(antigo));
    return restartService(logger, ambiente);
}

Result<void> restartService(logging::Logger& logger, const Ambiente& ambiente) {
    auto disparado = detail::dispararReinicio(ambiente.reinicio);
    if (!disparado) return Fail(Wrap(disparado.error(), "update: disparar reinício do serviço: "));
    logger.Logf("update: {}, encerrando processo atual", *disparado);
    ambiente.encerrar(0);
    return {};
}

}  // namespace vorn::update
