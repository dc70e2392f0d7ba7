// Linux-only parts of the installation: symbolic links to the executable, file modes, the update area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/update/ambiente.hpp"

namespace vorn::update {
namespace {

mode_t modo(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using InstalacaoLinuxTest = teste::Instalacao;

// The replacement happens beside the real file, and the link keeps pointing at the new one.
TEST_F(InstalacaoLinuxTest, LinkSimbolicoEhResolvidoAntesDaTroca) {
    const fs::path link = dir_.Path() / "bin-vorn-agent";
    fs::create_symlink(executavel_, link);
    ambiente_.executavel = link;
    ASSERT_TRUE(applyUpdate("agente novo", "0.4.0", logger_, ambiente_));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(conteudo(link), "agente novo");
    EXPECT_EQ(conteudo(pasta_ / "vorn-agent.old"), teste::kAntigo);
    EXPECT_EQ(modo(executavel_), 0755U);
}

// A crash or power cut at any moment of the swap must leave a whole agent where the service starts it:
// the file under the executable's name is checked just before and just after every rename.
TEST_F(InstalacaoLinuxTest, SempreHaUmAgenteInteiroNoCaminhoDoExecutavel) {
    std::vector<std::string> vistos;
    ambiente_.renomear = [this, &vistos, real = ambiente_.renomear](const fs::path& de,
                                                                    const fs::path& para) -> Result<void> {
        vistos.push_back(conteudo(executavel_));
        auto r = real(de, para);
        vistos.push_back(conteudo(executavel_));
        return r;
    };
    ASSERT_TRUE(applyUpdate("agente novo", "0.4.0", logger_, ambiente_));
    ASSERT_FALSE(vistos.empty());
    for (const std::string& visto : vistos)
        EXPECT_TRUE(visto == teste::kAntigo || visto == "agente novo") << visto;
    EXPECT_EQ(vistos.back(), "agente novo");
    EXPECT_EQ(conteudo(pasta_ / nomeAntigo()), teste::kAntigo);
    EXPECT_EQ(modo(executavel_), 0755U);
}

TEST_F(InstalacaoLinuxTest, AreaDeAtualizacaoTemAListaDaPastaDeDados) {
    if (::geteuid() != 0) GTEST_SKIP() << "the data folder list makes root the owner";
    auto area = areaDeAtualizacao(ambiente_);
    ASSERT_TRUE(area) << area.error().Text();
    EXPECT_EQ(*area, ambiente_.dadosDir / "update");
    EXPECT_EQ(modo(*area), 0755U);
}

}  // namespace
}  // namespace vorn::update
