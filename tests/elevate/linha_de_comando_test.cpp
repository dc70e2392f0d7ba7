/*
 * Checks DividirLinhaDeComando against the shared table of command lines, with no Windows call
 * needed to supply the expected arguments.
 */
#include <gtest/gtest.h>

#include "elevate/elevador.hpp"
#include "tests/elevate/casos.hpp"

namespace vorn::elevate {
namespace {

TEST(DividirLinhaDeComando, RegrasDoWindows) {
    for (const auto& c : test::kCasosDeLinha) {
        EXPECT_EQ(DividirLinhaDeComando(c.linha), c.args) << c.linha;
    }
}

}  // namespace
}  // namespace vorn::elevate
