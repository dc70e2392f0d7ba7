// Windows: the client's package is an installer program signed like any other.
#include "assinatura/assinatura.hpp"

namespace vorn::assinatura {

Result<Assinante> ConferirPacoteDe(std::string_view caminho, std::string_view esperado,
                                   const Politica& politica) {
    return ConferirDe(caminho, esperado, politica);
}

}  // namespace vorn::assinatura
