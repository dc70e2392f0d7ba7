/*
 * Drives App against a recording shell and checks which window calls come out, and in what order.
 * AoIniciar has to run first, since it hands App the shell and the optional tray. SinaisDoProcesso
 * is the state shared with App: its flags decide whether a close is vetoed, and its call context
 * ends on quit.
 */
#include "client/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/fake_shell.hpp"

namespace vorn::client {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::ShellFalso;

// Counts quit requests and does not report back, so a test that needs the tray to end calls
// App::onExit itself.
struct BandejaFalsa : Bandeja {
    int saidas = 0;
    void Quit() override { ++saidas; }
};

// Without AoIniciar there is no shell to reach, and even the quit calls must leave the shared
// signals untouched.
TEST(App, AntesDoInicioNadaAcontece) {
    SinaisDoProcesso sinais;
    App app(sinais);
    app.TrazerParaFrente();
    app.Encerrar();
    app.sair();
    app.mostrar();
    app.esconder();
    EXPECT_FALSE(sinais.encerrando);
    EXPECT_FALSE(sinais.chamadas.Ctx().Done());
}

TEST(App, TrazerParaFrenteMostraEDesminimiza) {
    SinaisDoProcesso sinais;
    App app(sinais);
    ShellFalso shell;
    app.AoIniciar(&shell, nullptr);
    app.TrazerParaFrente();
    EXPECT_THAT(shell.chamadas, ElementsAre("show", "unminimise"));
}

TEST(App, FecharSoEscondeSemEncerramento) {
    SinaisDoProcesso sinais;
    App app(sinais);
    ShellFalso shell;
    app.AoIniciar(&shell, nullptr);
    EXPECT_EQ(app.onBeforeClose(), Fechamento::Vetar);
    EXPECT_THAT(shell.chamadas, ElementsAre("hide"));

    sinais.instaladorAberto = true;
    shell.chamadas.clear();
    // An open installer lets the window close although encerrando is still false, and the window
    // is not hidden on the way.
    EXPECT_EQ(app.onBeforeClose(), Fechamento::Permitir);
    EXPECT_THAT(shell.chamadas, IsEmpty());
}

TEST(App, EncerrarSemBandeja) {
    SinaisDoProcesso sinais;
    App app(sinais);
    ShellFalso shell;
    app.AoIniciar(&shell, nullptr);
    EXPECT_FALSE(sinais.chamadas.Ctx().Done());
    app.Encerrar();
    EXPECT_TRUE(sinais.encerrando);
    EXPECT_TRUE(sinais.chamadas.Ctx().Done());  // the page's calls end with the quit
    EXPECT_THAT(shell.chamadas, ElementsAre("quit"));
    // The quit the shell then asks about goes through.
    EXPECT_EQ(app.onBeforeClose(), Fechamento::Permitir);
}

TEST(App, SairEncerraABandejaUmaVezSo) {
    SinaisDoProcesso sinais;
    App app(sinais);
    ShellFalso shell;
    BandejaFalsa bandeja;
    app.AoIniciar(&shell, &bandeja);
    app.Encerrar();
    app.sair();
    app.Encerrar();
    EXPECT_TRUE(sinais.encerrando);
    EXPECT_TRUE(sinais.chamadas.Ctx().Done());
    EXPECT_EQ(bandeja.saidas, 1);
    // Repeated quits reach the shell three times while the tray gets a single Quit.
    EXPECT_THAT(shell.chamadas, ElementsAre("quit", "quit", "quit"));
}

TEST(App, FimDaBandejaSemEncerrarMostraAJanela) {
    SinaisDoProcesso sinais;
    App app(sinais);
    ShellFalso shell;
    BandejaFalsa bandeja;
    app.AoIniciar(&shell, &bandeja);
    app.onExit();
    EXPECT_THAT(shell.chamadas, ElementsAre("show", "unminimise"));
    shell.chamadas.clear();
    app.sair();
    // After sair the tray's end is expected, so the list keeps its one "quit" and the window stays
    // away.
    app.onExit();
    EXPECT_THAT(shell.chamadas, ElementsAre("quit"));
}

}  // namespace
}  // namespace vorn::client
