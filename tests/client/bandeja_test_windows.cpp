// The Windows tray (under Wine in the test run): the icon and its menu are made on the tray's own thread,
// the status loop's first pass writes the line of a machine without the monitoring service, and Quit ends
// the tray's loop once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "client/bandeja.hpp"
#include "client/status_loop.hpp"
#include "svcstatus/svcstatus.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;

bool ate(std::chrono::milliseconds limite, const std::function<bool()>& cond) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

// The menu as read back, separators' enabled state left out (it means nothing for a separator).
std::vector<ItemMostrado> menuDe(const BandejaDoSistema& b) {
    auto itens = b.Menu();
    for (auto& i : itens)
        if (i.separador) i.habilitado = true;
    return itens;
}

TEST(BandejaWindows, IconeMenuELinhaSemServico) {
    // Wine makes windows only with an X display: run this case under xvfb-run (in a session whose desktop
    // was not first made without a display).
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sem DISPLAY para o Wine criar janelas";
    std::atomic<int> terminos{0};
    auto b = IniciarBandeja(
        EventosDaBandeja{.aoClicar = [](AcaoDaBandeja) {}, .aoTerminar = [&] { ++terminos; }}, {});
    ASSERT_NE(b, nullptr);
    const std::vector<ItemMostrado> esperado{{"Abrir painel", true, false},
                                             {"", true, true},
                                             {"Monitoramento: verificando...", false, false},
                                             {"", true, true},
                                             {"Fechar janela", true, false},
                                             {"Sair", true, false}};
    ASSERT_EQ(menuDe(*b), esperado);
    EXPECT_TRUE(ate(5s, [&] { return b->IconeVisivel(); })) << "o ícone não entrou na área de notificação";
    EXPECT_EQ(b->Dica(), "Vorn Suporte");

    // One pass of the status loop, with the real service manager and no VornAgent service.
    statusLoop(LacoDeStatus{
        .consultar = [](std::string_view nome) { return svcstatus::Query(nome); },
        .mostrar = [&](const std::string& linha, const std::string& dica) { b->DefinirStatus(linha, dica); },
        .esperar = [](std::chrono::milliseconds) { return false; }});
    EXPECT_TRUE(ate(
        5s, [&] { return b->Menu().size() == 6 && b->Menu()[2].titulo == "Monitoramento: não instalado"; }));
    ASSERT_EQ(b->Menu().size(), 6U);
    EXPECT_FALSE(b->Menu()[2].habilitado);
    EXPECT_EQ(b->Dica(), "Vorn Suporte — Monitoramento: não instalado");

    b->Quit();
    b->Quit();
    EXPECT_TRUE(ate(5s, [&] { return terminos.load() == 1; }));
    b.reset();
    EXPECT_EQ(terminos.load(), 1);
}

}  // namespace
}  // namespace vorn::client
