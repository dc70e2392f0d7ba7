// The build settings this module carries: the portal's base address. The expected signer's name and the
// pinned fingerprints are the assinatura module's own settings, so both checks read the same values.
#include "atualizacao/atualizacao.hpp"

#ifndef VORN_PORTAL_BASE
#error "VORN_PORTAL_BASE is a build setting"
#endif

namespace vorn::atualizacao {

std::string_view PortalBase() {
    return VORN_PORTAL_BASE;
}

Result<assinatura::Assinante> Verificar(std::string_view caminho) {
    return assinatura::ConferirDe(caminho, assinatura::AssinanteEsperado());
}

Result<assinatura::Assinante> VerificarPacote(std::string_view caminho, std::string_view esperado,
                                              const assinatura::Politica& politica) {
    return assinatura::ConferirPacoteDe(caminho, esperado, politica);
}

}  // namespace vorn::atualizacao
