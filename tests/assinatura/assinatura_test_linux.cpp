// Linux: the trust store is a parameter, so the chain flag and the codes WinVerifyTrust would give can be
// checked without touching the machine's store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assinatura/assinatura.hpp"
#include "tests/assinatura/fixtures.hpp"

namespace vorn::assinatura {
namespace {

using test::Fixture;
using test::Impressao;

TEST(ConferirLinux, ChainIsTrustedOnlyWhenItEndsInAConfiguredRoot) {
    struct Caso {
        std::string raizes;
        bool confiavel;
    };
    const std::vector<Caso> casos = {
        {Fixture("ca.pem"), true},
        {Fixture("other-ca.pem"), false},
        {"", false},  // the system's store, which never holds the test root
    };
    for (const auto& c : casos) {
        const auto r = Conferir(Fixture("signed.exe"), Politica{{Impressao("signer")}, c.raizes});
        ASSERT_TRUE(r.has_value()) << c.raizes << ": " << r.error().Text();
        EXPECT_EQ(r->CadeiaConfiavel, c.confiavel) << c.raizes;
    }
}

TEST(ConferirLinux, ReportsWindowsResultCodes) {
    const Bytes signed_ = test::LerFixture("signed.exe");
    test::ArquivoTemporario lixo("lixo.exe", Bytes(3000, 0x5A));
    test::ArquivoTemporario truncado("truncado.exe", Bytes(signed_.begin(), signed_.end() - 1));
    test::ArquivoTemporario alterada("alterada.exe", test::ComAssinaturaAlterada());
    struct Caso {
        std::string caminho;
        const char* codigo;
    };
    const std::vector<Caso> casos = {
        {Fixture("tampered.exe"), "0x80096010"},    // TRUST_E_BAD_DIGEST
        {Fixture("expired.exe"), "0x800B0101"},     // CERT_E_EXPIRED, no timestamp to save it
        {lixo.Caminho(), "0x800B0003"},             // TRUST_E_SUBJECT_FORM_UNKNOWN
        {truncado.Caminho(), "0x800B0003"},         // the table runs past the end
        {alterada.Caminho(), "0x80090006"},         // NTE_BAD_SIGNATURE
        {Fixture("nao-existe.exe"), "0x80070002"},  // ERROR_FILE_NOT_FOUND
    };
    for (const auto& c : casos) {
        const auto r = Conferir(
            c.caminho, Politica{{Impressao("signer"), Impressao("expired-signer")}, Fixture("ca.pem")});
        ASSERT_FALSE(r.has_value()) << c.caminho;
        EXPECT_TRUE(Is(r.error(), ErrAssinaturaInvalida)) << r.error().Text();
        EXPECT_EQ(r.error().Text(), ErrAssinaturaInvalida.Text() + " (código " + c.codigo + ")") << c.caminho;
    }
}

TEST(ConferirLinux, UnreadableTrustStoreIsNotASignatureError) {
    const auto r =
        Conferir(Fixture("signed.exe"), Politica{{Impressao("signer")}, Fixture("nao-existe.pem")});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("assinatura: raízes confiáveis ")) << r.error().Text();
    EXPECT_FALSE(Is(r.error(), ErrAssinaturaInvalida));
}

}  // namespace
}  // namespace vorn::assinatura
