// Installation management against a recording elevator and a layout inside a temporary folder.
#include "client/instalacao.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adminauth/adminauth.hpp"
#include "tests/client/elevador_falso.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using test::Pedido;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Derived once and kept for the whole run. The password that matches it is the "senha-certa" used
// by the removal tests.
const std::string& hashDeTeste() {
    static const std::string h = *adminauth::Derivar("senha-certa");
    return h;
}

// Keeps the installation's inputs as plain fields. Tests change the layout, hash, executable path
// or elevator answer between calls, and each instalacao() picks up the values of that moment.
class InstalacaoTest : public ::testing::Test {
  protected:
    InstalacaoTest() {
        const fs::path inst = dir_.Path() / "Program Files" / "Talmeq" / "Vorn Suporte";
        // These are only paths: neither the agent, the panel nor the shortcuts exist until a test
        // writes them, so a fresh fixture stands for a machine with nothing installed.
        layout_ = Layout{
            .InstallDir = PathToUTF8(inst),
            .AgentPath = PathToUTF8(inst / PathFromUTF8(kNomeDoAgente)),
            .PanelPath = PathToUTF8(inst / PathFromUTF8(kNomeDoPainel)),
            .StartMenuShortcut = PathToUTF8(dir_.Path() / "menu" / "Vorn Suporte.lnk"),
            .StartupShortcut = PathToUTF8(dir_.Path() / "menu" / "StartUp" / "Vorn Suporte.lnk"),
        };
        // Has to exist beforehand, since pastasTemporarias() iterates it and directory_iterator
        // throws on a missing folder.
        fs::create_directories(temp());
        // The running client: a copy outside the installation folder.
        executavel_ =
            PathToUTF8(dir_.Write("baixados/" + std::string(kNomeDoPainel), "MZ cliente em execução"));
    }

    fs::path temp() const { return dir_.Path() / "temp"; }

    Instalacao instalacao() {
        return Instalacao(DependenciasDaInstalacao{
            .elevador = &elevador_,
            .pastaTemporaria = temp(),
            .layout = layout_,
            .executavel = executavel_,
            .hashAdmin = hash_,
            .pastaDeDados = dir_.Path() / "dados",
            .pid = 4242,
            .sistema = sistema_,
        });
    }

    // The layout holds absolute paths while TempDir's Write is given one relative to its folder,
    // hence the conversion back.
    void instalarAgente() {
        (void)dir_.Write(PathToUTF8(fs::relative(PathFromUTF8(layout_.AgentPath), dir_.Path())), "agente");
    }
    void instalarPainel() {
        (void)dir_.Write(PathToUTF8(fs::relative(PathFromUTF8(layout_.PanelPath), dir_.Path())), "painel");
    }

    // Names of the working folders left behind. The uninstall tests use it to show that a refused
    // or failed attempt cleans up after itself.
    std::vector<std::string> pastasTemporarias() const {
        std::vector<std::string> nomes;
        for (const auto& e : fs::directory_iterator(temp())) nomes.push_back(PathToUTF8(e.path().filename()));
        return nomes;
    }

    vorn::test::TempDir dir_;
    test::ElevadorFalso elevador_;
    Layout layout_;
    std::string executavel_;
    std::string hash_ = hashDeTeste();
    // The real system actions are the default, so a test that reaches the removal run must replace
    // them first, as Remocao does.
    AcoesDoSistema sistema_ = AcoesReais();
};

// The function returns either the agent's argument line or a finished refusal. In the table a
// non-empty recusa says which of the two is expected.
TEST(ArgumentosDoProvision, Casos) {
    struct Caso {
        std::string server, code, args, recusa;
    };
    const std::string endereco =
        "Endereço do servidor inválido. Use algo como https://monitor.exemplo.com.br";
    const std::string codigo = "O código de instalação tem 8 caracteres, como R4TW-9PNC.";
    const Caso casos[] = {
        {"https://crm.exemplo.com.br/", "r4tw 9pnc",
         R"(provision -server="https://crm.exemplo.com.br" -code=R4TW9PNC)", ""},
        {"  https://crm.exemplo.com.br///  ", "R4TW-9PNC",
         R"(provision -server="https://crm.exemplo.com.br" -code=R4TW9PNC)", ""},
        {"http://192.168.1.10:8080", "r4tw-9pnc",
         R"(provision -server="http://192.168.1.10:8080" -code=R4TW9PNC)", ""},
        {"", "", "provision", ""},
        {"  ", " \t", "provision", ""},
        {"", "R4TW9PNC", "", endereco},
        {"http://8.8.8.8", "R4TW9PNC", "", endereco},
        {"https://crm.exemplo.com.br\" -x", "R4TW9PNC", "", endereco},
        {"https://crm.exemplo.com.br/%20", "R4TW9PNC", "", endereco},
        {"https://crm.exemplo.com.br", "R4TW9PN", "", codigo},
        {"https://crm.exemplo.com.br", "R4TW-9PN0", "", codigo},
        {"https://crm.exemplo.com.br", "", "", codigo},
    };
    for (const auto& c : casos) {
        const auto r = argumentosDoProvision(c.server, c.code);
        if (c.recusa.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.server << " " << c.code;
            EXPECT_EQ(std::get<std::string>(r), c.args);
        } else {
            ASSERT_TRUE(std::holds_alternative<InstallResult>(r)) << c.server << " " << c.code;
            EXPECT_EQ(std::get<InstallResult>(r), (InstallResult{false, c.recusa}));
        }
    }
}

// The agent is installed here, so the seven-character code is the only possible cause of the
// refusal, and no elevation prompt may appear for it.
TEST_F(InstalacaoTest, InstallServiceRecusaSemPedirElevacao) {
    instalarAgente();
    EXPECT_EQ(instalacao().InstallService("https://crm.exemplo.com.br", "R4TW9PN"),
              (InstallResult{false, "O código de instalação tem 8 caracteres, como R4TW-9PNC."}));
    EXPECT_THAT(elevador_.pedidos, IsEmpty());
}

// Blank address and code are valid input, which leaves the missing agent as the reason for the
// answer.
TEST_F(InstalacaoTest, InstallServiceSemAgente) {
    EXPECT_EQ(
        instalacao().InstallService("", ""),
        (InstallResult{false,
                       "O agente não está instalado na pasta do programa. Use o pacote de instalação da Vorn "
                       "antes de ligar o monitoramento."}));
    EXPECT_THAT(elevador_.pedidos, IsEmpty());
}

TEST_F(InstalacaoTest, InstallServiceRodaOProvisionElevado) {
    instalarAgente();
    // The address and code reach the agent already normalised, and the call waits for it for up to
    // 120 seconds before reporting success.
    EXPECT_EQ(instalacao().InstallService("https://crm.exemplo.com.br/", "r4tw 9pnc"),
              (InstallResult{true, "Monitoramento iniciado. A máquina vai aparecer no CRM para aprovação."}));
    EXPECT_THAT(
        elevador_.pedidos,
        ElementsAre(Pedido{"wait", layout_.AgentPath,
                           R"(provision -server="https://crm.exemplo.com.br" -code=R4TW9PNC)", 120s}));
    // From here every elevated call fails. InstallService appends the error's text to its message,
    // unlike ServiceAction, which replaces it.
    elevador_.resposta = Failf("elevate: permissão negada pelo usuário");
    EXPECT_EQ(
        instalacao().InstallService("", ""),
        (InstallResult{false,
                       "Não foi possível iniciar o monitoramento: elevate: permissão negada pelo usuário"}));
    // The earlier successful request is still in the record, so only the last one is looked at.
    EXPECT_EQ(elevador_.pedidos.back(), (Pedido{"wait", layout_.AgentPath, "provision", 120s}));
}

TEST_F(InstalacaoTest, ServiceAction) {
    // Action names are matched with exact case, and "uninstall" is not offered here although the
    // agent accepts it from the removal run. Both are turned down before the agent is looked for,
    // or the answer would be the "not installed" one below.
    EXPECT_EQ(instalacao().ServiceAction("Start"), (InstallResult{false, "Ação desconhecida."}));
    EXPECT_EQ(instalacao().ServiceAction("uninstall"), (InstallResult{false, "Ação desconhecida."}));
    EXPECT_EQ(instalacao().ServiceAction("start"),
              (InstallResult{false, "O serviço não está instalado nesta máquina."}));
    EXPECT_THAT(elevador_.pedidos, IsEmpty());

    // Not installed, but an agent beside the running client serves.
    const fs::path vizinho = PathFromUTF8(executavel_).parent_path() / PathFromUTF8(kNomeDoAgente);
    (void)dir_.Write("baixados/" + std::string(kNomeDoAgente), "agente");
    EXPECT_EQ(instalacao().ServiceAction("restart"), (InstallResult{true, "Comando enviado ao serviço."}));
    EXPECT_EQ(elevador_.pedidos.back(), (Pedido{"wait", PathToUTF8(vizinho), "restart", 90s}));

    // The installed one comes first.
    instalarAgente();
    // An installer error with an exit code gives the same sentence as a cancelled prompt: the
    // detail is not passed on to the user.
    elevador_.resposta = Failf("elevate: o instalador terminou com erro (código 1)");
    EXPECT_EQ(instalacao().ServiceAction("stop"),
              (InstallResult{false, "Ação cancelada ou sem permissão de administrador."}));
    EXPECT_EQ(elevador_.pedidos.back(), (Pedido{"wait", layout_.AgentPath, "stop", 90s}));
}

TEST_F(InstalacaoTest, InstallPanel) {
    // The installer is searched for beside the running client, not in the installation folder, and
    // its name is part of the message so the user knows what to look for.
    EXPECT_EQ(instalacao().InstallPanel(),
              (InstallResult{
                  false,
                  "O instalador (" + std::string(kInstaladorDoAgente) +
                      ") não está na mesma pasta que este aplicativo. Use o pacote de instalação da Vorn."}));
    EXPECT_THAT(elevador_.pedidos, IsEmpty());

    (void)dir_.Write("baixados/" + std::string(kInstaladorDoAgente), "MZ pacote");
    const fs::path pacote = PathFromUTF8(executavel_).parent_path() / PathFromUTF8(kInstaladorDoAgente);
    EXPECT_EQ(instalacao().InstallPanel(),
              (InstallResult{true, "Instalador aberto. Siga os passos — o Vorn Suporte reinicia ao final."}));
    // Mode "run" means the client does not wait for the installer to end; it only reports that it
    // was opened.
    EXPECT_THAT(elevador_.pedidos, ElementsAre(Pedido{"run", PathToUTF8(pacote), "", 0ms}));

    elevador_.resposta = Failf("elevate: permissão negada pelo usuário");
    EXPECT_EQ(instalacao().InstallPanel(),
              (InstallResult{false,
                             "Não foi possível abrir o instalador: elevate: permissão negada pelo usuário"}));
}

TEST_F(InstalacaoTest, ServiceConfig) {
    // With no configuration file the address is simply empty, not an error.
    EXPECT_EQ(instalacao().ServiceConfig().ServerURL, "");
    (void)dir_.Write("dados/config.json",
                     "\xEF\xBB\xBF{\"server_url\": \"https://crm.exemplo.com.br\", \"x\": 1}");
    // The byte order mark in front of the JSON is skipped and keys other than server_url are
    // ignored.
    EXPECT_EQ(instalacao().ServiceConfig().ServerURL, "https://crm.exemplo.com.br");
    // A stored address is checked as well as read: public plain http is turned down here as it is
    // when typed in. An empty value, a wrong type and broken JSON all end like a missing file.
    for (const char* ruim :
         {"{\"server_url\": \"http://8.8.8.8\"}", "{\"server_url\": \"\"}", "{\"server_url\": 5}", "{"}) {
        (void)dir_.Write("dados/config.json", ruim);
        EXPECT_EQ(instalacao().ServiceConfig().ServerURL, "") << ruim;
    }
}

TEST_F(InstalacaoTest, PanelStatusDeOutraPasta) {
    instalarPainel();
    (void)dir_.Write(PathToUTF8(fs::relative(PathFromUTF8(layout_.StartupShortcut), dir_.Path())), "atalho");
    // Instalado and AutoStart follow from the presence of the panel file and the startup shortcut;
    // the shortcut's content here is not a real one and does not matter. The client runs from the
    // downloads folder, so RodandoDaqui is false.
    EXPECT_EQ(instalacao().PanelStatus(), (PanelState{.Instalado = true,
                                                      .RodandoDaqui = false,
                                                      .AutoStart = true,
                                                      .Caminho = layout_.PanelPath,
                                                      .SenhaDefinida = true}));
    Json j = instalacao().PanelStatus();
    // Fixes the key names used in the JSON form, with both sides dumped the same way so that key
    // order plays no part.
    EXPECT_EQ(j.dump(), Json({{"instalado", true},
                              {"rodandoDaqui", false},
                              {"autoStart", true},
                              {"caminho", layout_.PanelPath},
                              {"senhaDefinida", true}})
                            .dump());
}

TEST_F(InstalacaoTest, PanelStatusRodandoDaInstalacao) {
    // The same file whatever the letter case.
    executavel_ = layout_.PanelPath;
    for (char& c : executavel_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    hash_.clear();
    const PanelState s = instalacao().PanelStatus();
    // No panel file was written, so the two answers part: the running path matches the installed
    // one by name, while nothing is found on disk.
    EXPECT_FALSE(s.Instalado);
    EXPECT_TRUE(s.RodandoDaqui);
    EXPECT_FALSE(s.AutoStart);
    EXPECT_FALSE(s.SenhaDefinida);
}

// The checks run in a fixed order, build hash, then password, then installation, and each has its
// own message. Every step below meets the conditions of the earlier checks and fails the next one.
TEST_F(InstalacaoTest, UninstallPanelOrdemDasVerificacoes) {
    // No hash in the build: refused before the password or the installation is looked at.
    hash_.clear();
    EXPECT_EQ(
        instalacao().UninstallPanel("senha-certa"),
        (InstallResult{false, "Esta versão foi compilada sem senha de desinstalação. Fale com o suporte."}));
    hash_ = hashDeTeste();
    // The last entry is the right password with a space added: the input is not trimmed before it
    // is compared.
    for (const char* errada : {"", "senha-errada", "senha-certa "}) {
        EXPECT_EQ(instalacao().UninstallPanel(errada), (InstallResult{false, "Senha incorreta."})) << errada;
    }
    EXPECT_EQ(instalacao().UninstallPanel("senha-certa"),
              (InstallResult{false, "O aplicativo não está instalado nesta máquina."}));
    EXPECT_THAT(elevador_.pedidos, IsEmpty());
    // None of these refusals got as far as making a working folder.
    EXPECT_THAT(pastasTemporarias(), IsEmpty());
}

TEST_F(InstalacaoTest, UninstallPanelRecusadoNaoDeixaPasta) {
    instalarPainel();
    elevador_.resposta = Failf("elevate: permissão negada pelo usuário");
    EXPECT_EQ(instalacao().UninstallPanel("senha-certa"),
              (InstallResult{false, "Desinstalação cancelada ou sem permissão de administrador."}));
    ASSERT_EQ(elevador_.pedidos.size(), 1U);
    // The request was made, so the copy it names already had its folder. As nothing will run from
    // there after a denial, the folder has to go again.
    EXPECT_THAT(pastasTemporarias(), IsEmpty());
}

TEST_F(InstalacaoTest, UninstallPanelIniciaACopia) {
    instalarPainel();
    EXPECT_EQ(instalacao().UninstallPanel("senha-certa"),
              (InstallResult{true, "Desinstalando. O Vorn Suporte vai fechar agora."}));
    ASSERT_EQ(elevador_.pedidos.size(), 1U);
    const Pedido& p = elevador_.pedidos[0];
    EXPECT_EQ(p.modo, "run");
    // The number is this client's process id, so that the copy can wait for it to end before
    // deleting the installation.
    EXPECT_EQ(p.parameters, "--uninstall-panel 4242");
    const fs::path copia = PathFromUTF8(p.file);
    EXPECT_EQ(copia.filename(), PathFromUTF8(kNomeDoPainel));
    // The copy sits in a folder of its own one level below the temporary one, outside the
    // installation folder that the removal deletes.
    EXPECT_EQ(copia.parent_path().parent_path(), temp());
    EXPECT_TRUE(PathToUTF8(copia.parent_path().filename()).starts_with("vorn-remove-"));
    // The copy comes from the running client, not from the installed panel, whose content here is
    // "painel".
    EXPECT_EQ(*ReadFile(copia), "MZ cliente em execução");
}

TEST_F(InstalacaoTest, UninstallPanelSemExecutavel) {
    instalarPainel();
    // The panel is installed and the password is right, so the attempt gets as far as reading the
    // running executable, which is not there.
    executavel_ = PathToUTF8(dir_.Path() / "sumiu" / "VornSuporte");
    const InstallResult r = instalacao().UninstallPanel("senha-certa");
    EXPECT_FALSE(r.OK);
    EXPECT_TRUE(r.Mensagem.starts_with("Não foi possível preparar a desinstalação: ler ")) << r.Mensagem;
    EXPECT_THAT(elevador_.pedidos, IsEmpty());
    EXPECT_THAT(pastasTemporarias(), IsEmpty());
}

// The removal run against recording system actions.
class Remocao : public InstalacaoTest {
  protected:
    // Runs after the base constructor and replaces all four real actions before any Instalacao is
    // built, so nothing waits, sleeps or starts a process. Each action is written as one line of
    // text, which lets a test compare the sequence as a whole.
    Remocao() {
        sistema_ = AcoesDoSistema{
            .aguardarProcesso =
                [this](long pid, std::chrono::milliseconds limite, std::chrono::milliseconds pausa) {
                    acoes_.push_back(fmt::format("aguardar {} {} {}", pid, limite.count(), pausa.count()));
                },
            .rodarSilencioso = [this](const std::string& p,
                                      const std::string& a) { acoes_.push_back("rodar " + p + " " + a); },
            .dormir =
                [this](std::chrono::milliseconds d) {
                    acoes_.push_back(fmt::format("dormir {}", d.count()));
                },
            .limparCopiaTemporaria = [this](const std::string& exe) { acoes_.push_back("limpar " + exe); },
        };
    }
    std::vector<std::string> acoes_;
};

TEST_F(Remocao, PassosEmOrdem) {
    instalarAgente();
    instalarPainel();
    (void)dir_.Write("menu/Vorn Suporte.lnk", "menu");
    (void)dir_.Write("menu/StartUp/Vorn Suporte.lnk", "logon");
    (void)dir_.Write("dados/config.json", "{}");
    instalacao().executarDesinstalacaoPainel(4242);
    // The old client gets up to 45000 ms to end, with 1500 ms as the pause. The agent is then
    // stopped and uninstalled, which has to happen while its file still exists, and the temporary
    // copy is cleaned up last.
    EXPECT_THAT(acoes_, ElementsAre("aguardar 4242 45000 1500", "rodar " + layout_.AgentPath + " stop",
                                    "rodar " + layout_.AgentPath + " uninstall", "limpar " + executavel_));
    // Deleting files is not one of the recorded actions, so its result is checked on disk.
    EXPECT_FALSE(fs::exists(PathFromUTF8(layout_.StartMenuShortcut)));
    EXPECT_FALSE(fs::exists(PathFromUTF8(layout_.StartupShortcut)));
    EXPECT_FALSE(fs::exists(PathFromUTF8(layout_.InstallDir)));
    EXPECT_TRUE(fs::exists(dir_.Path() / "dados" / "config.json"))
        << "the data directory is not the removal's";
}

TEST_F(Remocao, SemPidNemAgente) {
    for (long pid : {0L, -5L}) {
        acoes_.clear();
        instalacao().executarDesinstalacaoPainel(pid);
        // Without a positive process number there is no wait, and without an agent file there is
        // no stop or uninstall. The copy is still cleaned up.
        EXPECT_THAT(acoes_, ElementsAre("limpar " + executavel_)) << pid;
    }
}

// Relies on no running process having the number passed in.
TEST(AguardarProcesso, ProcessoQueJaTerminouNaoEspera) {
    // With an hour's limit and an hour's pause, only skipping both lets this test end.
    aguardarProcesso(0x7ffffff0, std::chrono::hours(1), std::chrono::hours(1));
    SUCCEED();
}

TEST(CaminhoAtual, EOExecutavelDoTeste) {
    const std::string c = caminhoAtual();
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(fs::exists(PathFromUTF8(c)));
    EXPECT_TRUE(PathFromUTF8(c).is_absolute());
    // Ties the test to the name of the test program: renaming that binary means changing this
    // text.
    EXPECT_NE(c.find("client_test"), std::string::npos) << c;
}

}  // namespace
}  // namespace vorn::client
