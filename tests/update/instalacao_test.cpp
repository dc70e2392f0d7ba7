// Replacing the executable when a rename fails.
#include <gtest/gtest.h>

#include "tests/update/ambiente.hpp"

namespace vorn::update {
namespace {

// Runs applyUpdate on the temporary installation with a rename, the backup or the restart made to
// fail, or with an old backup in the way, and checks which files are left. The fixture replaces
// the rename in ambiente_, so it has to be set up before the update starts. Errors come back in
// the result, while saidas_ shows whether the process would have ended.
class InstalacaoTest : public teste::Instalacao {
  protected:
    // The file system's rename, except the first rename into `recusado`.
    void recusarRenomearPara(const fs::path& recusado) {
        // The flag is shared, so copies of this function still refuse only once between them. A
        // second rename into the same name goes through, which lets the previous program return to
        // it.
        ambiente_.renomear = [recusado, recusou = std::make_shared<bool>(false),
                              real = AmbientePadrao({}).renomear](const fs::path& de,
                                                                  const fs::path& para) -> Result<void> {
            if (para == recusado && !*recusou) {
                *recusou = true;
                return Failf("acesso negado");
            }
            return real(de, para);
        };
    }
    // The update works on resolved paths and the refusal compares them exactly. canonical needs an
    // existing path and pasta_ is created only in SetUp, so its parent is resolved and the name
    // appended.
    fs::path pastaReal_ = fs::canonical(pasta_.parent_path()) / pasta_.filename();
};

TEST_F(InstalacaoTest, FalhaAoInstalarONovoDevolveOAnteriorAoSeuNome) {
    recusarRenomearPara(pastaReal_ / test::kAgentName);
    auto r = applyUpdate("agente novo", "0.4.0", logger_, ambiente_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "update: instalar novo binário: acesso negado");
    EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
    EXPECT_FALSE(fs::exists(pasta_ / nomeAntigo()));
    EXPECT_EQ(conteudo(pasta_ / nomeNovo()), "agente novo");  // may remain
    EXPECT_TRUE(saidas_.empty());
    EXPECT_TRUE(registro().empty());
    EXPECT_TRUE(mensagens().empty());
}

TEST_F(InstalacaoTest, FalhaAoFazerOBackupApagaONovo) {
    // A folder where the backup goes can be neither deleted nor replaced by a file.
    fs::create_directories(pasta_ / nomeAntigo() / "ocupado");
    // The inner folder keeps the one under the backup name from being empty, so a plain remove
    // fails on it.
    auto r = applyUpdate("agente novo", "0.4.0", logger_, ambiente_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("update: mover binário atual para backup: "))
        << r.error().Text();
    EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
    EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
    EXPECT_TRUE(saidas_.empty());
    EXPECT_TRUE(mensagens().empty());
}

TEST_F(InstalacaoTest, UmBackupAnteriorEhSubstituido) {
    ASSERT_TRUE(WriteFileInPlace(pasta_ / nomeAntigo(), "backup de antes"));
    ASSERT_TRUE(applyUpdate("agente novo", "0.4.0", logger_, ambiente_));
    EXPECT_EQ(conteudo(executavel_), "agente novo");
    EXPECT_EQ(conteudo(pasta_ / nomeAntigo()), teste::kAntigo);
    EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
}

// The restart comes after the swap: a failure here is returned as an error, and the running
// process stays alive.
TEST_F(InstalacaoTest, FalhaAoDispararOReinicioNaoEncerra) {
    ambiente_.reinicio.program = PathToUTF8(dir_.Path() / "nao-existe");
    auto r = applyUpdate("agente novo", "0.4.0", logger_, ambiente_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("update: disparar reinício do serviço: ")) << r.error().Text();
    EXPECT_EQ(conteudo(executavel_), "agente novo");  // the file was already replaced
    EXPECT_TRUE(saidas_.empty());
}

TEST_F(InstalacaoTest, ExecutavelInexistenteNaoDeixaRastro) {
    ambiente_.executavel = pasta_ / "sumiu";
    auto r = applyUpdate("agente novo", "0.4.0", logger_, ambiente_);
    ASSERT_FALSE(r);
    // The path is resolved before the new file is written, so there is nothing to clean up.
    EXPECT_TRUE(r.error().Text().starts_with("update: resolver caminho do executável: ")) << r.error().Text();
    EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
}

}  // namespace
}  // namespace vorn::update
