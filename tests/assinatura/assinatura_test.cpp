#include "assinatura/assinatura.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/assinatura/fixtures.hpp"

namespace vorn::assinatura {
namespace {

using test::Fixture;
using test::Impressao;

const std::string kAssuntoVorn = "CN=Vorn Test Signer,OU=Engenharia,O=Talmeq Test,C=BR";
const std::string kAssuntoOutro =
    R"(CN=\#Assinante\, Outro\+Teste,O=Segunda Organização,O=Oficina São João,C=BR)";

Politica Fixada(std::vector<std::string> impressoes) {
    return Politica{std::move(impressoes), Fixture("ca.pem")};
}

TEST(Conferir, OutcomesOnTheFixtures) {
    const std::string vorn = Impressao("signer");
    const std::string outro = Impressao("other-signer");
    struct Caso {
        const char* arquivo;
        std::vector<std::string> fixadas;
        std::optional<std::string> esperado;  // ConferirDe's expected name; Conferir when absent
        const Error* sentinela;               // nullptr: passes
        std::string texto;                    // the error's text, or the signer's subject
    };
    const std::vector<Caso> casos = {
        {"signed.exe", {vorn}, std::nullopt, nullptr, kAssuntoVorn},
        {"signed.exe", {outro, vorn}, "Vorn Test Signer", nullptr, kAssuntoVorn},
        {"other-signer.exe", {vorn, outro}, std::nullopt, nullptr, kAssuntoOutro},
        {"unsigned.exe", {vorn}, std::nullopt, &ErrSemAssinatura, ErrSemAssinatura.Text()},
        {"unsigned.exe", {vorn}, "Vorn Test Signer", &ErrSemAssinatura, ErrSemAssinatura.Text()},
        {"tampered.exe",
         {vorn},
         std::nullopt,
         &ErrAssinaturaInvalida,
         ErrAssinaturaInvalida.Text() + " (código 0x80096010)"},
        {"other-signer.exe",
         {vorn},
         std::nullopt,
         &ErrCertificadoNaoAceito,
         ErrCertificadoNaoAceito.Text() + " (" + outro.substr(0, 16) + ")"},
        {"other-signer.exe",
         {vorn},
         "Vorn Test Signer",
         &ErrCertificadoNaoAceito,
         ErrCertificadoNaoAceito.Text() + " (" + outro.substr(0, 16) + ")"},
        {"signed.exe",
         {},
         std::nullopt,
         &ErrCertificadoNaoAceito,
         ErrCertificadoNaoAceito.Text() + " (" + vorn.substr(0, 16) + ")"},
        // The name must match byte for byte: letter case counts.
        {"signed.exe",
         {vorn},
         "vorn test signer",
         &ErrOutroAssinante,
         ErrOutroAssinante.Text() + R"(: "Vorn Test Signer")"},
        {"other-signer.exe",
         {outro},
         "Vorn Test Signer",
         &ErrOutroAssinante,
         ErrOutroAssinante.Text() + R"(: "#Assinante, Outro+Teste")"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.arquivo) + (c.esperado ? " de " + *c.esperado : ""));
        const Politica politica = Fixada(c.fixadas);
        const auto r = c.esperado ? ConferirDe(Fixture(c.arquivo), *c.esperado, politica)
                                  : Conferir(Fixture(c.arquivo), politica);
        if (c.sentinela == nullptr) {
            ASSERT_TRUE(r.has_value()) << r.error().Text();
            EXPECT_EQ(r->Assunto, c.texto);
            continue;
        }
        ASSERT_FALSE(r.has_value()) << r->Assunto;
        EXPECT_TRUE(Is(r.error(), *c.sentinela)) << r.error().Text();
        EXPECT_EQ(r.error().Text(), c.texto);
    }
}

TEST(Conferir, ReportsTheSigner) {
    const auto r = Conferir(Fixture("signed.exe"), Fixada({Impressao("signer")}));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->NomeComum, "Vorn Test Signer");
    EXPECT_EQ(r->Organizacao, "Talmeq Test");
    EXPECT_EQ(r->Impressao, Impressao("signer"));

    const auto outro = Conferir(Fixture("other-signer.exe"), Fixada({Impressao("other-signer")}));
    ASSERT_TRUE(outro.has_value()) << outro.error().Text();
    EXPECT_EQ(outro->NomeComum, "#Assinante, Outro+Teste");
    EXPECT_EQ(outro->Organizacao, "Oficina São João");  // the first in the certificate, not in the text
    EXPECT_EQ(outro->Impressao, Impressao("other-signer"));
}

TEST(Conferir, UnsignedFailsWithExactlyTheSentinel) {
    const auto r = Conferir(Fixture("unsigned.exe"), Fixada({Impressao("signer")}));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().SameAs(ErrSemAssinatura));
}

TEST(Conferir, PathWithNulIsNotASignatureError) {
    const auto r =
        Conferir(Fixture("signed.exe") + std::string(1, '\0') + "x", Fixada({Impressao("signer")}));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("assinatura: caminho inválido: ")) << r.error().Text();
    for (const Error* s :
         {&ErrSemAssinatura, &ErrAssinaturaInvalida, &ErrOutroAssinante, &ErrCertificadoNaoAceito}) {
        EXPECT_FALSE(Is(r.error(), *s));
    }
}

TEST(Conferir, DamagedFilesAreRejectedNotCrashed) {
    const Bytes signed_ = test::LerFixture("signed.exe");
    struct Caso {
        const char* nome;
        Bytes conteudo;
    };
    Bytes assinaturaEstragada = signed_;
    // The middle of the PKCS#7 blob, well inside the certificates.
    assinaturaEstragada[signed_.size() - 1200] ^= 0xFF;
    const std::vector<Caso> casos = {
        {"vazio.exe", {}},
        {"lixo.exe", Bytes(3000, 0x5A)},
        {"metade.exe",
         Bytes(signed_.begin(), signed_.begin() + static_cast<std::ptrdiff_t>(signed_.size() / 2))},
        {"sem-fim.exe", Bytes(signed_.begin(), signed_.end() - 1)},
        {"pkcs7-estragado.exe", assinaturaEstragada},
        {"assinatura-alterada.exe", test::ComAssinaturaAlterada()},
    };
    for (const auto& c : casos) {
        test::ArquivoTemporario arquivo(c.nome, c.conteudo);
        const auto r = Conferir(arquivo.Caminho(), Fixada({Impressao("signer")}));
        ASSERT_FALSE(r.has_value()) << c.nome;
        EXPECT_TRUE(Is(r.error(), ErrAssinaturaInvalida) || Is(r.error(), ErrSemAssinatura))
            << c.nome << ": " << r.error().Text();
    }
}

TEST(Conferir, DefaultPolicyIsTheBuildSetting) {
    // The development build pins the test signer; a release build pins its own certificate instead.
    const auto& fixadas = PoliticaPadrao().impressoesAceitas;
    for (const auto& f : fixadas) EXPECT_EQ(f.size(), 64u) << f;
    const bool fixada = std::ranges::find(fixadas, Impressao("signer")) != fixadas.end();
    const auto r = ConferirDe(Fixture("signed.exe"), "Vorn Test Signer");
    if (fixada) {
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(r->Impressao, Impressao("signer"));
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(Is(r.error(), ErrCertificadoNaoAceito)) << r.error().Text();
    }
}

}  // namespace
}  // namespace vorn::assinatura
