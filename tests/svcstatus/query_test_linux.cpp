// Query against a stub systemctl that records its arguments and prints a chosen answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "svcstatus/svcstatus.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::svcstatus {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Systemctl : public ::testing::Test {
  protected:
    // The script first records its arguments and then runs the given shell lines, which decide its
    // output and exit code. The record is overwritten on each run, so it holds the latest call
    // only.
    Gerenciador stub(std::string_view corpo) {
        const fs::path p =
            dir_.Write("systemctl", "#!/bin/sh\necho \"$@\" > '" + PathToUTF8(dir_.Path() / "args") + "'\n" +
                                        std::string(corpo) + "\n");
        ::chmod(p.c_str(), 0755);
        return Gerenciador{.systemctl = PathToUTF8(p)};
    }
    // The doubled backslash leaves a \n in the script, which the shell's printf turns into the
    // line break between the two properties.
    static std::string show(std::string_view carga, std::string_view ativo) {
        return "printf 'LoadState=" + std::string(carga) + "\\nActiveState=" + std::string(ativo) + "\\n'";
    }
    test::TempDir dir_;
};

TEST_F(Systemctl, EstadosDaUnidade) {
    // A failed unit counts as stopped, and states without a counterpart, such as reloading, become
    // 7, for which the word is "Desconhecido".
    const std::pair<std::string_view, int> casos[] = {
        {"active", 4},       {"inactive", 1},  {"failed", 1},      {"activating", 2},
        {"deactivating", 3}, {"reloading", 7}, {"maintenance", 7},
    };
    for (const auto& [ativo, numero] : casos) {
        auto r = Query("VornAgent", stub(show("loaded", ativo)));
        ASSERT_TRUE(r) << ativo << ": " << r.error().Text();
        EXPECT_EQ(*r, numero) << ativo;
    }
    // The -- ends option parsing, so the unit name after it cannot be read as an option.
    EXPECT_EQ(*ReadFile(dir_.Path() / "args"),
              "show --property=LoadState,ActiveState -- VornAgent.service\n");
    EXPECT_EQ(PalavraDoEstado(*Query("VornAgent", stub(show("loaded", "reloading")))), "Desconhecido");
}

TEST_F(Systemctl, UnidadeInexistente) {
    // This systemctl exits with 0, so the missing unit is recognised from LoadState and not from a
    // failed command.
    auto r = Query("VornAgent", stub(show("not-found", "inactive")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "svcstatus: abrir serviço VornAgent: a unidade VornAgent.service não existe");
}

TEST_F(Systemctl, Falhas) {
    // A systemctl that fails and one that cannot be started both count as a failed connection,
    // whereas a successful run without the expected properties is a failed status query.
    auto semSystemd = Query("VornAgent", stub("echo 'System has not been booted with systemd' >&2; exit 1"));
    ASSERT_FALSE(semSystemd);
    EXPECT_EQ(semSystemd.error().Text(), "svcstatus: conectar ao SCM: systemctl show: código de saída 1");

    auto ausente = Query("VornAgent", Gerenciador{.systemctl = PathToUTF8(dir_.Path() / "nao-existe")});
    ASSERT_FALSE(ausente);
    EXPECT_THAT(ausente.error().Text(), StartsWith("svcstatus: conectar ao SCM: "));

    auto lixo = Query("VornAgent", stub("echo 'Id=VornAgent.service'"));
    ASSERT_FALSE(lixo);
    EXPECT_THAT(lixo.error().Text(), StartsWith("svcstatus: consultar status: "));
}

TEST_F(Systemctl, NomeQueSeriaOpcao) {
    const Gerenciador g = stub(show("loaded", "active"));
    for (const char* nome : {"", "--help", "a b", "x/y"}) {
        auto r = Query(nome, g);
        ASSERT_FALSE(r) << nome;
        EXPECT_THAT(r.error().Text(), StartsWith("svcstatus: nome do serviço: ")) << nome;
    }
    // The script writes this file whenever it runs, so its absence proves that the names were
    // refused beforehand.
    EXPECT_FALSE(fs::exists(dir_.Path() / "args")) << "systemctl ran for a bad name";
}

}  // namespace
}  // namespace vorn::svcstatus
