#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assinatura/verificacao.hpp"

namespace vorn::assinatura {
namespace {

Atributo Texto(std::string oid, std::string valor) {
    return {std::move(oid), std::move(valor), {}};
}

TEST(NomeRfc2253, LastRdnFirstWithEscapes) {
    struct Caso {
        std::vector<Rdn> nome;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {{{Texto("2.5.4.6", "BR")}, {Texto("2.5.4.10", "Talmeq")}, {Texto("2.5.4.3", "Vorn")}},
         "CN=Vorn,O=Talmeq,C=BR"},
        {{{Texto("2.5.4.3", "a,b+c\"d\\e<f>g;h")}}, R"(CN=a\,b\+c\"d\\e\<f\>g\;h)"},
        {{{Texto("2.5.4.3", "#x y ")}}, R"(CN=\#x y\ )"},
        {{{Texto("2.5.4.3", " x#")}}, R"(CN=\ x#)"},
        {{{Texto("2.5.4.10", "Oficina São João")}}, "O=Oficina São João"},
        {{{Texto("2.5.4.3", std::string("a\0b\n", 4))}}, R"(CN=a\00b\0A)"},
        // A multi-valued RDN keeps its order, joined by '+'.
        {{{Texto("2.5.4.11", "TI"), Texto("2.5.4.3", "x")}, {Texto("0.9.2342.19200300.100.1.25", "br")}},
         "DC=br,OU=TI+CN=x"},
        // A type RFC 2253 does not name is written as its OID with the value's DER in hex, as is a value
        // without a text form.
        {{{Atributo{"1.2.840.113549.1.9.1", "a@b", {0x16, 0x03, 'a', '@', 'b'}}}},
         "1.2.840.113549.1.9.1=#1603614062"},
        {{{Atributo{"2.5.4.3", std::nullopt, {0x04, 0x01, 0xFF}}}}, "CN=#0401ff"},
        {{}, ""},
    };
    for (const auto& c : casos) EXPECT_EQ(nomeRfc2253(c.nome), c.esperado);
}

TEST(NomeRfc2253, FirstValueInCertificateOrder) {
    const std::vector<Rdn> nome = {
        {Texto("2.5.4.10", "Primeira")}, {Texto("2.5.4.10", "Segunda")}, {Texto("2.5.4.3", "Nome")}};
    EXPECT_EQ(primeiroValor(nome, kOidOrganizacao), "Primeira");
    EXPECT_EQ(primeiroValor(nome, kOidNomeComum), "Nome");
    EXPECT_EQ(primeiroValor(nome, "2.5.4.11"), "");
}

TEST(Certificado, BytesThatAreNoCertificateAreAnError) {
    for (const Bytes& b : {Bytes{}, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, Bytes{0xFF, 0xFF}}) {
        EXPECT_FALSE(assuntoDe(b).has_value());
    }
}

TEST(CodigoDeResultado, MeaningOfEachCode) {
    EXPECT_EQ(interpretarCodigo(0).value_or(false), true);
    EXPECT_EQ(interpretarCodigo(0x800B0109).value_or(true), false);
    auto sem = interpretarCodigo(0x800B0100);
    ASSERT_FALSE(sem.has_value());
    EXPECT_TRUE(sem.error().SameAs(ErrSemAssinatura));
    for (auto [codigo, texto] :
         {std::pair{0x80096010u, "0x80096010"}, {0x800B010Au, "0x800B010A"}, {0x5u, "0x5"}}) {
        auto r = interpretarCodigo(codigo);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(Is(r.error(), ErrAssinaturaInvalida));
        EXPECT_EQ(
            r.error().Text(),
            std::string("assinatura: assinatura inválida ou de origem não confiável (código ") + texto + ")");
    }
}

}  // namespace
}  // namespace vorn::assinatura
