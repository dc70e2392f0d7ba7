/*
 * Builds the status texts in layers: number to word, word to line, line to tooltip. State 4 gives
 * "Rodando", then "Monitoramento: Rodando", then "Vorn Suporte — Monitoramento: Rodando".
 */
#include <fmt/format.h>

#include "svcstatus/svcstatus.hpp"

namespace vorn::svcstatus {

std::string_view PalavraDoEstado(int estado) {
    switch (estado) {
        case kParado:
            return "Parado";
        case kIniciando:
            return "Iniciando...";
        case kParando:
            return "Parando...";
        case kRodando:
            return "Rodando";
        // The named states 5, 6 and 7 land here too.
        default:
            return "Desconhecido";
    }
}

std::string LinhaDeStatus(const Result<int>& estado) {
    if (!estado) return "Monitoramento: não instalado";
    return fmt::format("Monitoramento: {}", PalavraDoEstado(*estado));
}

std::string DicaDaBandeja(std::string_view linha) {
    return fmt::format("Vorn Suporte — {}", linha);
}

}  // namespace vorn::svcstatus
