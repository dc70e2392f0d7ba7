// The build settings this module carries (the release key) and the real machine an update acts on.
#include <cstdio>
#include <cstdlib>

#include "appinfo/appinfo.hpp"
#include "atualizacao/atualizacao.hpp"
#include "base/duration.hpp"
#include "base/env.hpp"
#include "update/passos.hpp"

#ifndef VORN_RELEASE_PUBKEY
#error "VORN_RELEASE_PUBKEY is a build setting"
#endif

namespace vorn::update {

namespace {

std::chrono::seconds prazoDeConfirmacao() {
    if (auto texto = LookupEnv("VORN_UPDATE_CONFIRM")) {
        if (auto d = ParseDuration(*texto); d && *d >= std::chrono::seconds(1))
            return std::chrono::duration_cast<std::chrono::seconds>(*d);
    }
    return kPrazoDeConfirmacao;
}

}  // namespace

Ambiente AmbientePadrao(fs::path dadosDir) {
    return Ambiente{
        .versaoAtual = std::string(appinfo::Version()),
        .portalBase = std::string(atualizacao::PortalBase()),
        .chavePublica = VORN_RELEASE_PUBKEY,
        .dadosDir = std::move(dadosDir),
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
        .estadoDeEntrega = {},
        .prazoDeConfirmacao = prazoDeConfirmacao(),
        .vigia = detail::vigiaPadrao,
    };
}

}  // namespace vorn::update
