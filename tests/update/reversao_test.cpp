// The watchdog over a swap: armed before it, the new program's confirmation, and the rollback of a swap
// left unconfirmed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/update/ambiente.hpp"

namespace vorn::update {
namespace {

// Follows the record of a swap in the update folder from applyUpdate to its confirmation or
// rollback. The new program confirms through the environment from novo(), and the previous one
// rolls back through ambiente_; both use the same data directory, so the record carries the state
// between them. Where a test calls trocar, that comes first, because it creates the backup, the
// record and the first restart line.
class ReversaoTest : public teste::Instalacao {
  protected:
    void SetUp() override {
        teste::Instalacao::SetUp();
        // Has to be set before the swap, which copies it into the record as the state that later
        // deliveries are compared with.
        ambiente_.estadoDeEntrega = "conectado";
    }
    // The swap to 0.4.0 as the update makes it; the restart it asks for is not what these tests look at.
    void trocar() {
        ASSERT_TRUE(applyUpdate("agente novo", "0.4.0", logger_, ambiente_));
        // Waits for the helper's line, so that later counts of restarts begin at one and a late
        // line cannot upset them.
        ASSERT_EQ(registroCom(1).size(), 1U);
    }
    // The new program's view of the machine.
    [[nodiscard]] Ambiente novo() const {
        Ambiente a = ambiente_;
        a.versaoAtual = "0.4.0";
        return a;
    }
    [[nodiscard]] fs::path area() const { return ambiente_.dadosDir / "update"; }

    fs::path pastaReal_ = fs::canonical(pasta_.parent_path()) / pasta_.filename();
};

TEST_F(ReversaoTest, ATrocaEhRegistradaEAVigiaArmadaComOProgramaAnterior) {
    trocar();
    // The stub joins its arguments with "|", so this is one run with three of them: the command,
    // the backup to run and the data directory. The wait is needed because the watchdog may run
    // detached.
    EXPECT_EQ(vigiasCom(1),
              std::vector<std::string>{"rollback-check|" + PathToUTF8(pastaReal_ / nomeAntigo()) + "|" +
                                       PathToUTF8(ambiente_.dadosDir)});
    auto troca = lerTrocaPendente(area());
    ASSERT_TRUE(troca);
    EXPECT_EQ(troca->nova, "0.4.0");
    EXPECT_EQ(troca->anterior, "0.3.0");
    EXPECT_EQ(troca->estadoAnterior, "conectado");
    // Empty until the new program reports a delivery that does not confirm the swap.
    EXPECT_EQ(troca->ultimaEntrega, "");
    EXPECT_EQ(troca->prazo, kPrazoDeConfirmacao.count());
    EXPECT_EQ(troca->executavel, pastaReal_ / test::kAgentName);
    EXPECT_EQ(troca->backup, pastaReal_ / nomeAntigo());
}

TEST_F(ReversaoTest, SemVigiaNaoHaTroca) {
    // A program that does not exist cannot be started, so arming fails. The swap must then not
    // happen, and neither the new file, the backup nor the record may stay behind.
    ambiente_.vigia = [this](const fs::path&, const fs::path&, std::chrono::seconds) {
        return ProcessSpec{
            .program = PathToUTF8(dir_.Path() / "nao-existe"), .args = {}, .rawCommandLine = {}};
    };
    auto r = applyUpdate("agente novo", "0.4.0", logger_, ambiente_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("update: armar a vigia da nova versão: ")) << r.error().Text();
    EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
    EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
    EXPECT_FALSE(fs::exists(pasta_ / nomeAntigo()));
    EXPECT_FALSE(lerTrocaPendente(area()));
    EXPECT_TRUE(saidas_.empty());
}

TEST_F(ReversaoTest, AEntregaQueConectaOuTerminaComoAntesConfirma) {
    struct Caso {
        const char* estadoAnterior;
        const char* estado;
        bool conectou;
        bool confirma;
    };
    // A delivery confirms when it connected or when it ended in the same state as before the swap:
    // "pendente" after "pendente" confirms, "sem_contato" after "conectado" does not. The last
    // case must stay unconfirmed, because the checks after the loop use the record it leaves.
    const Caso casos[] = {
        {"conectado", "conectado", true, true},      {"sem_contato", "conectado", true, true},
        {"sem_contato", "sem_contato", false, true},  // the server was away before the swap as well
        {"pendente", "pendente", false, true},       {"conectado", "sem_contato", false, false},
        {"conectado", "recusado", false, false},     {"", "sem_contato", false, false},
    };
    // No swap runs in this test, so the update folder must be made before a record can be written
    // into it.
    ASSERT_TRUE(areaDeAtualizacao(ambiente_));
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.estadoAnterior) + " -> " + c.estado);
        ASSERT_TRUE(gravarTrocaPendente(area(), {.nova = "0.4.0",
                                                 .anterior = "0.3.0",
                                                 .estadoAnterior = c.estadoAnterior,
                                                 .ultimaEntrega = {},
                                                 .prazo = 150,
                                                 .executavel = executavel_,
                                                 .backup = pasta_ / nomeAntigo()}));
        // True means that confirmation is still awaited. Going from "conectado" to "recusado"
        // returns true and keeps the record; ending in "conectado" with a connection returns false
        // and removes it.
        EXPECT_EQ(ConfirmarAtualizacao(novo(), c.estado, c.conectou, logger_), !c.confirma);
        auto troca = lerTrocaPendente(area());
        EXPECT_EQ(troca.has_value(), !c.confirma);
        if (troca) {
            EXPECT_EQ(troca->ultimaEntrega, c.estado);
        }
    }
    // The previous program, or any other version, confirms nothing and leaves the record as it is.
    ASSERT_TRUE(fs::exists(area() / kArquivoDaTroca));
    // False only says that this program has nothing to wait for: it is 0.3.0 and the record names
    // 0.4.0.
    EXPECT_FALSE(ConfirmarAtualizacao(ambiente_, "conectado", true, logger_));
    EXPECT_TRUE(lerTrocaPendente(area()));
    // With nothing pending there is nothing to wait for.
    fs::remove(area() / kArquivoDaTroca);
    EXPECT_FALSE(ConfirmarAtualizacao(novo(), "conectado", true, logger_));
}

TEST_F(ReversaoTest, TrocaNaoConfirmadaEhDesfeitaEAVersaoNaoVoltaAntesDeUmaMaisNova) {
    trocar();
    // Leaves "recusado" in the record as the last delivery, which the rollback message below
    // quotes.
    EXPECT_TRUE(ConfirmarAtualizacao(novo(), "recusado", false, logger_));

    auto r = ReverterSeNaoConfirmada(ambiente_, logger_);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
    EXPECT_FALSE(lerTrocaPendente(area()));
    EXPECT_EQ(versaoRevertida(ambiente_), "0.4.0");
    // Two equal lines: the restart after the swap and the one after the rollback.
    EXPECT_EQ(registroCom(2), (std::vector<std::string>{argumentosDoReinicio(), argumentosDoReinicio()}));
    EXPECT_THAT(mensagens(), testing::Contains("update: versão 0.4.0 revertida para 0.3.0: nenhuma entrega "
                                               "confirmada em 150 s (a última terminou em recusado; a versão "
                                               "anterior, em conectado)"));
}

TEST_F(ReversaoTest, TrocaConfirmadaOuAusenteFicaComoEsta) {
    trocar();
    EXPECT_FALSE(ConfirmarAtualizacao(novo(), "conectado", true, logger_));
    // The confirmation removed the record, so the rollback succeeds without doing anything.
    ASSERT_TRUE(ReverterSeNaoConfirmada(ambiente_, logger_));
    EXPECT_EQ(conteudo(executavel_), "agente novo");
    EXPECT_FALSE(versaoRevertida(ambiente_));
    EXPECT_EQ(registro().size(), 1U);  // the swap's own restart only
}

TEST_F(ReversaoTest, SemOProgramaAnteriorNadaEhTocado) {
    trocar();
    fs::remove(pasta_ / nomeAntigo());
    // The backup is looked for before anything is changed. Without it the new program stays in
    // place, and 0.4.0 is not marked as reverted, since no rollback took place.
    auto r = ReverterSeNaoConfirmada(ambiente_, logger_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().Text().starts_with("update: reverter a versão 0.4.0: a versão anterior não está em"))
        << r.error().Text();
    EXPECT_EQ(conteudo(executavel_), "agente novo");
    EXPECT_FALSE(versaoRevertida(ambiente_));
}

}  // namespace
}  // namespace vorn::update
