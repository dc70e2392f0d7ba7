/*
 * Exercises the removal order from its guard down to the script file, with the steps that would
 * touch the machine replaced by lambdas. The first two tests go through desinstalarTudo, which
 * runs removerFerramenta and then dispararRoteiro under an atomic flag; the last two call
 * dispararRoteiroDeRemocao directly. That function writes the script into a new folder under
 * pasta, logs its path and hands a ProcessSpec to iniciar, which here only counts, records or
 * fails. The script is therefore written but not run in these tests.
 */
#include "svc/remocao.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "logging/logging.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::svc {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

using ::testing::ElementsAre;

// Logged once for each order that gets past the guard, so the number of these lines in the log
// tells how many orders were accepted.
constexpr const char* kOrdem = "desinstalação: ordem recebida do servidor, removendo tudo desta máquina";

// Dummy relative paths are enough, since they only end up in the script's text.
CaminhosDaInstalacao caminhosDeTeste() {
    return {.agente = "A/vorn-agent",
            .atalhoDeLogon = "L.desktop",
            .atalhoDoMenu = "M.desktop",
            .pastaDeInstalacao = "I"};
}

class Remocao : public ::testing::Test {
  protected:
    // Kept so the tests can read the messages back; it must stay declared before logger_, which is
    // initialised from it.
    std::shared_ptr<logging::MemoryWriter> memoria_ = std::make_shared<logging::MemoryWriter>();
    logging::Logger logger_{memoria_};
    test::TempDir tmp_;
};

TEST_F(Remocao, OutraOrdemDuranteARemocaoOuDepoisDoLancamentoNaoFazNada) {
    std::atomic<bool> guarda{false};
    int ferramenta = 0;
    int roteiro = 0;
    PassosDaRemocao passos;
    // The nested order is joined inside the step, so an order that waited for the running one
    // would hang here instead of returning. The count keeps the nesting to one level should the
    // guard let the second order in.
    passos.removerFerramenta = [&](logging::Logger& l) -> Result<void> {
        // A second order, from another thread, while this one is still running.
        if (++ferramenta == 1) std::jthread([&] { desinstalarTudo(l, guarda, passos); }).join();
        // A failure of this step is logged but does not end the removal: the script is still
        // launched, hence roteiro == 1 below.
        return Failf("desinstalador de \"vorndesk\" não encontrado no registro");
    };
    passos.dispararRoteiro = [&](logging::Logger&) -> Result<void> {
        ++roteiro;
        return {};
    };

    desinstalarTudo(logger_, guarda, passos);
    desinstalarTudo(logger_, guarda, passos);  // after the script was launched

    EXPECT_EQ(ferramenta, 1);
    EXPECT_EQ(roteiro, 1);
    // The flag stays set after a successful launch, which is what turns the third call away.
    EXPECT_TRUE(guarda.load());
    EXPECT_THAT(
        memoria_->Messages(),
        ElementsAre(kOrdem,
                    "desinstalação: VornDesk: desinstalador de \"vorndesk\" não encontrado no registro"));
}

TEST_F(Remocao, FalhaAoLancarORoteiroLiberaAGuardaParaUmaNovaOrdem) {
    std::atomic<bool> guarda{false};
    int lancamentos = 0;
    const Roteiro roteiro{
        .pasta = tmp_.Path(),
        .caminhos = caminhosDeTeste(),
        .iniciar = [&](const ProcessSpec&) -> Result<void> {
            ++lancamentos;
            return Failf("iniciar sh: acesso negado");
        },
    };
    const PassosDaRemocao passos{
        .removerFerramenta = [](logging::Logger&) -> Result<void> { return {}; },
        .dispararRoteiro = [&](logging::Logger& l) { return dispararRoteiroDeRemocao(l, roteiro); },
    };

    desinstalarTudo(logger_, guarda, passos);
    // A failed launch clears the flag; if it stayed set, the second order would be ignored and
    // lancamentos would stop at 1.
    EXPECT_FALSE(guarda.load());
    desinstalarTudo(logger_, guarda, passos);

    EXPECT_EQ(lancamentos, 2);
    // Only the two ends are matched because the folder name between them changes with each launch.
    // This line comes before the failure in the log, as the script is written before iniciar is
    // called.
    const auto gravado = ::testing::AllOf(
        ::testing::StartsWith("desinstalação: roteiro gravado em " + PathToUTF8(tmp_.Path())),
        ::testing::EndsWith(std::string(kNomeDoRoteiro) + ", o serviço vai sair agora"));
    const std::string falha = "desinstalação: falha ao disparar a remoção: iniciar sh: acesso negado";
    EXPECT_THAT(memoria_->Messages(), ElementsAre(kOrdem, gravado, falha, kOrdem, gravado, falha));
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));  // the folders of the scripts that were not started are gone
}

// The temporary folder is shared: whatever another account left there under the script's name (a folder,
// a file, a link) must neither block the removal nor be written through. Each removal writes its script
// into a folder of its own, new and private.
TEST_F(Remocao, RoteiroVaiParaUmaPastaNovaQueNadaDeixadoNaPastaTemporariaBloqueia) {
    // A folder with the script's own name, and not empty, so neither creating the file there nor a
    // plain remove of the folder could succeed.
    const fs::path plantada = tmp_.Path() / PathFromUTF8(kNomeDoRoteiro);
    fs::create_directories(plantada / "dentro");
    const fs::path arquivo = tmp_.Write("vorn-remocao", "de outro usuário");
    std::vector<ProcessSpec> iniciados;
    const Roteiro roteiro{
        .pasta = tmp_.Path(),
        .caminhos = caminhosDeTeste(),
        .iniciar = [&](const ProcessSpec& p) -> Result<void> {
            iniciados.push_back(p);
            return {};
        },
    };

    std::vector<fs::path> gravados;
    for (int i = 0; i < 2; ++i) {
        auto r = dispararRoteiroDeRemocao(logger_, roteiro);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        const std::string linha = memoria_->Messages().back();
        const std::string inicio = "desinstalação: roteiro gravado em ";
        const std::string fim = ", o serviço vai sair agora";
        ASSERT_TRUE(linha.starts_with(inicio) && linha.ends_with(fim)) << linha;
        // The path is known only from the log line, so it is cut out from between the fixed start
        // and end.
        gravados.push_back(
            PathFromUTF8(linha.substr(inicio.size(), linha.size() - inicio.size() - fim.size())));
    }

    for (std::size_t i = 0; i < gravados.size(); ++i) {
        const fs::path& caminho = gravados[i];
        EXPECT_EQ(caminho.filename(), PathFromUTF8(kNomeDoRoteiro));
        // Exactly one level lies between the temporary folder and the script: the private folder.
        EXPECT_EQ(caminho.parent_path().parent_path(), tmp_.Path());
        EXPECT_NE(caminho.parent_path(), plantada);
        EXPECT_EQ(ReadFile(caminho).value_or(""), textoDoRoteiro(caminhosDeTeste()));
        const ProcessSpec esperado = inicioDoRoteiro(caminho);
        EXPECT_EQ(iniciados.at(i).program, esperado.program);
        EXPECT_EQ(iniciados.at(i).args, esperado.args);
        EXPECT_EQ(iniciados.at(i).rawCommandLine, esperado.rawCommandLine);
    }
    EXPECT_NE(gravados[0].parent_path(), gravados[1].parent_path());  // a fresh folder each time
    EXPECT_TRUE(fs::is_directory(plantada / "dentro"));
    EXPECT_EQ(ReadFile(arquivo).value_or(""), "de outro usuário");
}

TEST_F(Remocao, RoteiroQueNaoPodeSerGravadoNaoEIniciado) {
    bool iniciou = false;
    const Roteiro roteiro{
        .pasta = tmp_.Path() / "nao-existe",
        .caminhos = caminhosDeTeste(),
        .iniciar = [&](const ProcessSpec&) -> Result<void> {
            iniciou = true;
            return {};
        },
    };

    auto r = dispararRoteiroDeRemocao(logger_, roteiro);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), ::testing::HasSubstr(std::string(kNomeDoRoteiro)));
    EXPECT_FALSE(iniciou);
    // Writing fails before the path is logged and before iniciar is reached, so the error is the
    // only trace.
    EXPECT_TRUE(memoria_->Messages().empty());
}

}  // namespace
}  // namespace vorn::svc
