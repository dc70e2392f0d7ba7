// Linux: the client's Debian package with its detached CMS signature beside it, checked against the same
// pins, expected name and sentinels as a program.
#include <gtest/gtest.h>

#include <string>

#include "assinatura/assinatura.hpp"
#include "tests/assinatura/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::assinatura {
namespace {

using test::Fixture;
using test::Impressao;

class PacoteLinux : public ::testing::Test {
  protected:
    // The package as `nome` (its bytes possibly altered) and, when named, a signature fixture beside it.
    std::string pacote(const std::string& nome, const std::string& assinatura, bool alterar = false) {
        std::string bytes = ReadFile(PathFromUTF8(Fixture("pacote.deb"))).value_or("");
        if (alterar) bytes.back() ^= 0x01;
        const auto p = dir_.Write(nome, bytes);
        if (!assinatura.empty()) {
            dir_.Write(nome + ".p7s", ReadFile(PathFromUTF8(Fixture(assinatura))).value_or("lixo"));
        }
        return PathToUTF8(p);
    }

    vorn::test::TempDir dir_;
    const Politica politica_{{Impressao("signer")}, Fixture("ca.pem")};
};

TEST_F(PacoteLinux, AssinaturaSeparadaDoCertificadoFixadoPassa) {
    const auto r = ConferirPacoteDe(pacote("a.deb", "pacote.deb.p7s"), "Vorn Test Signer", politica_);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->NomeComum, "Vorn Test Signer");
    EXPECT_EQ(r->Organizacao, "Talmeq Test");
    EXPECT_EQ(r->Impressao, Impressao("signer"));
    EXPECT_TRUE(r->CadeiaConfiavel);

    const auto outraRaiz = ConferirPacoteDe(pacote("b.deb", "pacote.deb.p7s"), "Vorn Test Signer",
                                            Politica{{Impressao("signer")}, Fixture("other-ca.pem")});
    ASSERT_TRUE(outraRaiz) << outraRaiz.error().Text();
    EXPECT_FALSE(outraRaiz->CadeiaConfiavel);
}

TEST_F(PacoteLinux, RecusasTrazemAsSentinelasDoProgramaAssinado) {
    struct Caso {
        const char* nome;
        std::string caminho;
        Politica politica;
        const Error* sentinela;
        std::string texto;
    };
    const Politica ambos{{Impressao("signer"), Impressao("other-signer")}, Fixture("ca.pem")};
    const std::string invalida = ErrAssinaturaInvalida.Text();
    dir_.Write("vazio.deb", "x");
    dir_.Write("vazio.deb.p7s", "");
    dir_.Write("lixo.deb", "x");
    dir_.Write("lixo.deb.p7s", std::string(300, 'z'));
    dir_.Write("sem-pacote.deb.p7s", ReadFile(PathFromUTF8(Fixture("pacote.deb.p7s"))).value_or(""));
    const std::string d = PathToUTF8(dir_.Path()) + "/";
    const Caso casos[] = {
        {"sem .p7s", pacote("c.deb", ""), politica_, &ErrSemAssinatura, ErrSemAssinatura.Text()},
        {".p7s vazio", d + "vazio.deb", politica_, &ErrSemAssinatura, ErrSemAssinatura.Text()},
        {"outro, não fixado", pacote("d.deb", "pacote-outro.p7s"), politica_, &ErrCertificadoNaoAceito,
         ErrCertificadoNaoAceito.Text() + " (" + Impressao("other-signer").substr(0, 16) + ")"},
        {"outro, fixado", pacote("e.deb", "pacote-outro.p7s"), ambos, &ErrOutroAssinante,
         ErrOutroAssinante.Text() + ": \"#Assinante, Outro+Teste\""},
        {"pacote alterado", pacote("f.deb", "pacote.deb.p7s", true), politica_, &ErrAssinaturaInvalida,
         invalida + " (código 0x80091007)"},
        {".p7s que não é CMS", d + "lixo.deb", politica_, &ErrAssinaturaInvalida,
         invalida + " (código 0x8009310B)"},
        {"pacote ausente", d + "sem-pacote.deb", politica_, &ErrAssinaturaInvalida,
         invalida + " (código 0x80070002)"},
    };
    for (const auto& c : casos) {
        const auto r = ConferirPacoteDe(c.caminho, "Vorn Test Signer", c.politica);
        ASSERT_FALSE(r) << c.nome;
        EXPECT_TRUE(Is(r.error(), *c.sentinela)) << c.nome << ": " << r.error().Text();
        EXPECT_EQ(r.error().Text(), c.texto) << c.nome;
    }
    // The expected name is compared byte for byte.
    const auto caixa = ConferirPacoteDe(pacote("g.deb", "pacote.deb.p7s"), "vorn test signer", politica_);
    ASSERT_FALSE(caixa);
    EXPECT_TRUE(Is(caixa.error(), ErrOutroAssinante));
}

}  // namespace
}  // namespace vorn::assinatura
