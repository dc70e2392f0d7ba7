// The build settings this module carries (the release key) and the real machine an update acts on.
#include <cstdio>
#include <cstdlib>

#include "appinfo/appinfo.hpp"
#include "atualizacao/atualizacao.hpp"
#include "update/passos.hpp"

#ifndef VORN_RELEASE_PUBKEY
#error "VORN_RELEASE_PUBKEY is a build setting"
#endif

namespace vorn::update {

Ambiente AmbientePadrao() {
    return Ambiente{
        .versaoAtual = std::string(appinfo::Version()),
        .portalBase = std::string(atualizacao::PortalBase()),
        .chavePublica = VORN_RELEASE_PUBKEY,
        .dadosDir = {},
        .executavel = {},
        .verificar = [](std::string_view caminho) { return atualizacao::Verificar(caminho); },
        .renomear = [](const fs::path& de,
                       const fs::path& para) { return detail::renomearPorCima(de, para); },
        .reinicio = detail::reinicioPadrao(),
        // What is pending in this run is dropped on purpose: the service comes back from the new file.
        .encerrar =
            [](int status) {
                std::fflush(nullptr);
                std::_Exit(status);
            },
        .portal = {},
    };
}

}  // namespace vorn::update
