/*
 * Checks the Portuguese words shown for service state numbers: 1 to 4 have their own word, and
 * other numbers, negative ones included, give "Desconhecido".
 */
#include <gtest/gtest.h>

#include "svcstatus/svcstatus.hpp"

namespace vorn::svcstatus {
namespace {

TEST(Palavras, PorEstado) {
    const std::pair<int, std::string_view> casos[] = {
        {1, "Parado"},       {2, "Iniciando..."}, {3, "Parando..."},
        {4, "Rodando"},      {0, "Desconhecido"}, {5, "Desconhecido"},
        {6, "Desconhecido"}, {7, "Desconhecido"}, {-1, "Desconhecido"},
    };
    for (const auto& [estado, palavra] : casos) EXPECT_EQ(PalavraDoEstado(estado), palavra) << estado;
}

TEST(Palavras, LinhaEDicaDaBandeja) {
    EXPECT_EQ(LinhaDeStatus(4), "Monitoramento: Rodando");
    // A paused service exists but has no word of its own, while a failed query reads as not
    // installed.
    EXPECT_EQ(LinhaDeStatus(kPausado), "Monitoramento: Desconhecido");
    EXPECT_EQ(LinhaDeStatus(Failf("svcstatus: abrir serviço VornAgent: x")), "Monitoramento: não instalado");
    EXPECT_EQ(DicaDaBandeja("Monitoramento: Parado"), "Vorn Suporte \u2014 Monitoramento: Parado");
}

}  // namespace
}  // namespace vorn::svcstatus
