// The page's method table: every method the page's script declares is served, and calls reach the object
// that does the work with the page's arguments.
#include "client/metodos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/client/elevador_falso.hpp"
#include "tests/client/fake_shell.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "transport/http.hpp"

namespace vorn::client {
namespace {

using ::testing::ElementsAre;

using test::ShellFalso;

// The method names the page's script (assets/app.js) turns into window.App functions.
std::set<std::string> metodosDaPagina() {
    // A missing script leaves this text empty. The search for the list then yields npos, and
    // substr throws std::out_of_range, so the calling test fails instead of comparing against
    // nothing.
    std::ifstream in(std::string(vorn::test::kPageSource) + "/assets/app.js");
    std::stringstream s;
    s << in.rdbuf();
    const std::string texto = s.str();
    const auto inicio = texto.find("const methods = [");
    const auto fim = texto.find("];", inicio);
    // The slice still begins with the words "const methods = [", which is harmless because they
    // hold no quoted name for the pattern to pick up.
    const std::string lista = texto.substr(inicio, fim - inicio);
    std::set<std::string> nomes;
    // Only letters between single quotes count as a name. A method spelled with a digit, an
    // underscore or double quotes in the script would not be collected.
    const std::regex nome("'([A-Za-z]+)'");
    // The iterator keeps pointers into both the text and the pattern, so both are named locals
    // that outlive the loop. Group 1 is the name without its quotes.
    for (auto it = std::sregex_iterator(lista.begin(), lista.end(), nome); it != std::sregex_iterator(); ++it)
        nomes.insert((*it)[1]);
    return nomes;
}

// Builds the real objects behind the page over a temporary folder, with the elevator and the
// service state replaced by test doubles, and then the table from those same objects. A test can
// thus call by name and look at the object's state afterwards.
class MetodosTest : public ::testing::Test {
  protected:
    MetodosTest()
        : ponte_(dir_.Path(), transport::NewHttpClient()),
          suporte_(ponte_),
          maquina_(OpcoesDaMaquina{.dataDir = dir_.Path(),
                                   .versao = "0.3.0",
                                   .estadoDoServico = [](std::string_view) -> Result<int> { return 4; }}),
          atualizador_(OpcoesDaAtualizacao{.portalBase = "https://127.0.0.1:1",
                                           .politica = {},
                                           .assinanteEsperado = "Vorn Test Signer",
                                           .pastaTemporaria = dir_.Path(),
                                           .versao = "0.3.0"},
                       elevador_, sinais_.instaladorAberto),
          instalacao_(DependenciasDaInstalacao{.elevador = &elevador_,
                                               .pastaTemporaria = dir_.Path(),
                                               .executavel = {},
                                               .hashAdmin = {},
                                               .pastaDeDados = dir_.Path()}),
          app_(sinais_),
          tabela_(MetodosDaPagina(ObjetosDaPagina{.app = app_,
                                                  .suporte = suporte_,
                                                  .maquina = maquina_,
                                                  .atualizador = atualizador_,
                                                  .instalacao = instalacao_,
                                                  .portal = "https://portal.exemplo"})) {}

    // Runs a method directly, without the transport, so the declared argument types are not
    // checked here and the caller must pass a fitting list. An unknown name makes at() throw,
    // which fails the test.
    Result<Json> chamar(const std::string& nome, const Json& args = Json::array()) {
        return tabela_.at(nome).run(args);
    }

    // Members are initialised in declaration order, whatever the constructor's list says. The
    // folder comes first because later members take its path, and it is removed last. The elevator
    // and the signals precede the objects built from them, and the table comes after everything it
    // is built from.
    vorn::test::TempDir dir_;
    test::ElevadorFalso elevador_;
    SinaisDoProcesso sinais_;
    Ponte ponte_;
    Suporte suporte_;
    Maquina maquina_;
    Atualizador atualizador_;
    Instalacao instalacao_;
    App app_;
    MethodTable tabela_;
};

TEST_F(MetodosTest, CadaMetodoDaPaginaEstaNaTabela) {
    const std::set<std::string> pagina = metodosDaPagina();
    // Guards the comparison below against a script that was read but yielded few or no names.
    ASSERT_GE(pagina.size(), 20U);
    std::set<std::string> tabela;
    for (const auto& [nome, metodo] : tabela_) tabela.insert(nome);
    // Comparing whole sets catches both directions: a name the page declares but the table lacks,
    // and a table entry the page never declares.
    EXPECT_EQ(tabela, pagina);
}

TEST_F(MetodosTest, ArgumentosNaOrdemDaPagina) {
    using enum ArgType;
    EXPECT_EQ(tabela_.at("SupportOpenTicket").args, (std::vector{String, String, String, String}));
    EXPECT_EQ(tabela_.at("SupportMessages").args, (std::vector{String, Integer}));
    EXPECT_EQ(tabela_.at("SupportSend").args, (std::vector{String, String, String}));
    EXPECT_EQ(tabela_.at("SupportUpload").args, (std::vector{String, String, String}));
    EXPECT_EQ(tabela_.at("InstallService").args, (std::vector{String, String}));
    EXPECT_EQ(tabela_.at("UninstallPanel").args, (std::vector{String}));
    EXPECT_TRUE(tabela_.at("Encerrar").args.empty());
}

TEST_F(MetodosTest, JanelaEPortalPeloShell) {
    ShellFalso shell;
    // The shell is handed over only now, after the table was built, so the calls below also show
    // that the table works on this very app_ and not on a copy of it.
    app_.AoIniciar(&shell, nullptr);
    EXPECT_EQ(chamar("TrazerParaFrente"), Json(nullptr));
    EXPECT_EQ(chamar("AbrirPortal"), Json(nullptr));
    EXPECT_EQ(chamar("Encerrar"), Json(nullptr));
    // Three calls leave four entries, because TrazerParaFrente asks for both "show" and
    // "unminimise". ElementsAre also fixes their order.
    EXPECT_THAT(shell.chamadas, ElementsAre("show", "unminimise", "open https://portal.exemplo", "quit"));
    EXPECT_TRUE(sinais_.encerrando);
}

TEST_F(MetodosTest, RespostasNaFormaDaPagina) {
    // No broker.json: the support calls fail with the bridge's text, the notice is just false.
    const auto tickets = chamar("SupportTickets");
    ASSERT_FALSE(tickets.has_value());
    EXPECT_EQ(tickets.error().Text(), "o serviço de monitoramento não está em execução");
    EXPECT_EQ(chamar("SupportAviso"), Json(false));
    EXPECT_EQ(chamar("SupportMessages", Json::array({"t1", 0})).error().Text(),
              "o serviço de monitoramento não está em execução");

    const auto status = chamar("Status");
    ASSERT_TRUE(status.has_value());
    // The constructor's stub reports state 4 for whichever service is asked about, and that state
    // is shown to the page as "Rodando".
    EXPECT_EQ((*status)["service"], "Rodando");
    EXPECT_EQ((*status)["version"], "0.3.0");

    // The password check happens before anything is started.
    const auto r = chamar("UninstallPanel", Json::array({"errada"}));
    // A wrong password is an ordinary answer with ok set to false and a message for the page, not
    // a failed call, so has_value() must be true here.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_TRUE((*r)["mensagem"].is_string());
    EXPECT_TRUE(elevador_.pedidos.empty());

    const auto painel = chamar("PanelStatus");
    ASSERT_TRUE(painel.has_value());
    EXPECT_TRUE(painel->contains("instalado") && painel->contains("senhaDefinida"));
}

}  // namespace
}  // namespace vorn::client
