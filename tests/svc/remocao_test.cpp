#include "svc/remocao.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/files.hpp"
#include "logging/logging.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::svc {
namespace {

using ::testing::ElementsAre;

constexpr const char* kOrdem = "desinstalação: ordem recebida do servidor, removendo tudo desta máquina";

CaminhosDaInstalacao caminhosDeTeste() {
    return {.agente = "A/vorn-agent",
            .atalhoDeLogon = "L.desktop",
            .atalhoDoMenu = "M.desktop",
            .pastaDeInstalacao = "I"};
}

class Remocao : public ::testing::Test {
  protected:
    std::shared_ptr<logging::MemoryWriter> memoria_ = std::make_shared<logging::MemoryWriter>();
    logging::Logger logger_{memoria_};
    test::TempDir tmp_;
};

TEST_F(Remocao, OutraOrdemDuranteARemocaoOuDepoisDoLancamentoNaoFazNada) {
    std::atomic<bool> guarda{false};
    int ferramenta = 0;
    int roteiro = 0;
    PassosDaRemocao passos;
    passos.removerFerramenta = [&](logging::Logger& l) -> Result<void> {
        // A second order, from another thread, while this one is still running.
        if (++ferramenta == 1) std::jthread([&] { desinstalarTudo(l, guarda, passos); }).join();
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
    EXPECT_FALSE(guarda.load());
    desinstalarTudo(logger_, guarda, passos);

    EXPECT_EQ(lancamentos, 2);
    const std::string gravado = "desinstalação: roteiro gravado em " +
                                PathToUTF8(tmp_.Path() / PathFromUTF8(kNomeDoRoteiro)) +
                                ", o serviço vai sair agora";
    const std::string falha = "desinstalação: falha ao disparar a remoção: iniciar sh: acesso negado";
    EXPECT_THAT(memoria_->Messages(), ElementsAre(kOrdem, gravado, falha, kOrdem, gravado, falha));
}

TEST_F(Remocao, RoteiroSubstituiUmaCopiaAntigaEEIniciadoPeloCaminhoGravado) {
    const fs::path caminho = tmp_.Write(kNomeDoRoteiro, std::string(4096, 'x'));
    ProcessSpec iniciado;
    const Roteiro roteiro{
        .pasta = tmp_.Path(),
        .caminhos = caminhosDeTeste(),
        .iniciar = [&](const ProcessSpec& p) -> Result<void> {
            iniciado = p;
            return {};
        },
    };

    auto r = dispararRoteiroDeRemocao(logger_, roteiro);
    ASSERT_TRUE(r.has_value()) << r.error().Text();

    EXPECT_EQ(ReadFile(caminho).value(), textoDoRoteiro(caminhosDeTeste()));
    const ProcessSpec esperado = inicioDoRoteiro(caminho);
    EXPECT_EQ(iniciado.program, esperado.program);
    EXPECT_EQ(iniciado.args, esperado.args);
    EXPECT_EQ(iniciado.rawCommandLine, esperado.rawCommandLine);
    EXPECT_THAT(memoria_->Messages(), ElementsAre("desinstalação: roteiro gravado em " + PathToUTF8(caminho) +
                                                  ", o serviço vai sair agora"));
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
    EXPECT_TRUE(memoria_->Messages().empty());
}

}  // namespace
}  // namespace vorn::svc
