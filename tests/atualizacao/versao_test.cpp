#include <gtest/gtest.h>

#include "atualizacao/atualizacao.hpp"

namespace vorn::atualizacao {
namespace {

TEST(MaisNova, ComparaOsTresNumerosPelosDigitosIniciais) {
    struct Caso {
        const char* candidata;
        const char* atual;
        bool nova;
    };
    const Caso casos[] = {
        {"0.3.1", "0.3.0", true},
        {"v0.4", "0.3.9", true},
        {"0.3.0", "0.3.0", false},
        {"1.2.3-rc1", "1.2.2", true},  // the leading digits of "3-rc1" are 3
        {"1.2.3.9", "1.2.3", false},   // the third piece keeps ".9", whose digits stop at the dot
        {"0.10.0", "0.9.9", true},     // numbers, not text
        {"0.3.0", "0.3.1", false},
        {" 0.3.1\n", "0.3.0", true},  // white space around is trimmed
        {"V1.0.0", "0.9.0", false},   // only a lowercase "v" is dropped: "V1" has no leading digits
        {"", "0.0.0", false},
        {"1", "0.99.99", true},
        {"99999999999999999999999", "1", true},  // too long for 64 bits: saturates, never wraps
    };
    for (const auto& c : casos) {
        EXPECT_EQ(MaisNova(c.candidata, c.atual), c.nova) << c.candidata << " sobre " << c.atual;
    }
}

TEST(Partes, LeDigitosIniciaisDeAteTresPecas) {
    struct Caso {
        const char* versao;
        std::array<std::uint64_t, 3> esperado;
    };
    const Caso casos[] = {
        {"1.2.3-rc1", {1, 2, 3}}, {"1.2.3.9", {1, 2, 3}}, {"v2", {2, 0, 0}},      {"vv1", {0, 0, 0}},
        {"1..3", {1, 0, 3}},      {"a.7b.x", {0, 7, 0}},  {"  v1.2 ", {1, 2, 0}},
    };
    for (const auto& c : casos) EXPECT_EQ(partes(c.versao), c.esperado) << c.versao;
    EXPECT_EQ(soNumeros("12ab3"), "12");
    EXPECT_EQ(soNumeros("-1"), "");
}

}  // namespace
}  // namespace vorn::atualizacao
