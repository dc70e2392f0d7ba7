/*
 * Maps command lines to a mode and a process number: the first argument alone picks the mode,
 * matched with exact case, and a number is read only after --uninstall-panel.
 */
#include "client/comando.hpp"

#include <gtest/gtest.h>

namespace vorn::client {
namespace {

TEST(TratarComando, SoOPrimeiroArgumentoConta) {
    using M = Comando::Modo;
    // The number counts whole or not at all: "12x" and an overflowing value give 0. "-5" is kept,
    // and the removal run then waits for no process, as with 0.
    const std::pair<std::vector<std::string>, Comando> casos[] = {
        {{}, {M::Normal, 0}},
        {{"--startup"}, {M::Startup, 0}},
        {{"--startup", "--uninstall-panel"}, {M::Startup, 0}},
        {{"--STARTUP"}, {M::Normal, 0}},
        {{"x", "--startup"}, {M::Normal, 0}},
        {{"--uninstall-panel"}, {M::DesinstalarPainel, 0}},
        {{"--uninstall-panel", "4242"}, {M::DesinstalarPainel, 4242}},
        {{"--uninstall-panel", "+17"}, {M::DesinstalarPainel, 17}},
        {{"--uninstall-panel", "abc"}, {M::DesinstalarPainel, 0}},
        {{"--uninstall-panel", "12x"}, {M::DesinstalarPainel, 0}},
        {{"--uninstall-panel", ""}, {M::DesinstalarPainel, 0}},
        {{"--uninstall-panel", "99999999999999999999999"}, {M::DesinstalarPainel, 0}},
        {{"--uninstall-panel", "-5"}, {M::DesinstalarPainel, -5}},
    };
    for (const auto& [args, esperado] : casos) {
        EXPECT_EQ(tratarComando(args), esperado)
            << (args.empty() ? "" : args[0]) << " " << (args.size() > 1 ? args[1] : "");
    }
}

}  // namespace
}  // namespace vorn::client
