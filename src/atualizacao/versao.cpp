#include <limits>

#include "atualizacao/atualizacao.hpp"
#include "base/text.hpp"

namespace vorn::atualizacao {

std::string_view soNumeros(std::string_view peca) {
    std::size_t n = 0;
    while (n < peca.size() && peca[n] >= '0' && peca[n] <= '9') ++n;
    return peca.substr(0, n);
}

std::array<std::uint64_t, 3> partes(std::string_view versao) {
    versao = TrimSpace(versao);
    if (versao.starts_with('v')) versao.remove_prefix(1);
    std::array<std::uint64_t, 3> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The third piece keeps any further dots; its leading digits stop at the first of them anyway.
        const std::size_t ponto = i + 1 < out.size() ? versao.find('.') : std::string_view::npos;
        const std::string_view peca = versao.substr(0, ponto);
        std::uint64_t n = 0;
        for (const char c : soNumeros(peca)) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // A number too long for 64 bits saturates rather than wrapping into a small one.
            n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : n * 10 + d;
        }
        out[i] = n;
        if (ponto == std::string_view::npos) break;
        versao.remove_prefix(ponto + 1);
    }
    return out;
}

bool MaisNova(std::string_view candidata, std::string_view atual) {
    return partes(candidata) > partes(atual);
}

}  // namespace vorn::atualizacao
