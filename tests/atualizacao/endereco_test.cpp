#include <gtest/gtest.h>

#include "atualizacao/atualizacao.hpp"

namespace vorn::atualizacao {
namespace {

TEST(EnderecoEm, AceitaSoCaminhosSobBaixarSemPontoPonto) {
    const std::string base = "https://portal.vorn.test:8443/";
    for (const char* url : {"/baixar/../x", "/download/a.exe", "https://outro.test/baixar/a.exe",
                            "//outro.test/baixar/a.exe", "baixar/a.exe", "/baixar/a..exe", ""}) {
        auto r = Artefato{.URL = url}.enderecoEm(base);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado)) << url;
        EXPECT_EQ(r.error().Text(), fmt::format("atualizacao: endereço de download recusado: \"{}\"", url));
    }
    auto r = Artefato{.URL = " \t/baixar/vorn-agent 0.3.1.exe\n"}.enderecoEm(base);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, "https://portal.vorn.test:8443/baixar/vorn-agent 0.3.1.exe");
}

TEST(PoliticaDeRedirecionamento, SoHttpsNoMesmoHostEAteDoisSaltos) {
    const auto primeiro = lerEndereco("https://portal.test:8443/api/agente/versao");
    ASSERT_TRUE(primeiro);
    struct Caso {
        const char* destino;
        int feitas;
        bool permitido;
    };
    const Caso casos[] = {
        {"https://portal.test:8443/baixar/b", 1, true},
        {"https://portal.test:8443/baixar/c", 2, true},
        {"https://portal.test:8443/baixar/d", 3, false},  // a third redirect
        {"http://portal.test:8443/baixar/b", 1, false},   // plain http, same host and port
        {"HTTPS://portal.test:8443/baixar/b", 1, true},   // the scheme is case-insensitive
        {"https://outro.test:8443/baixar/b", 1, false},   // another host
        {"https://portal.test/baixar/b", 1, false},       // the port is part of the host
        {"https://portal.test:443/baixar/b", 1, false},
        {"https://x@portal.test:8443/baixar/b", 1, true},  // user information is not the host
        {"https://portal.test:8443@outro.test/b", 1, false},
        {"ftp://portal.test:8443/b", 1, false},
    };
    for (const auto& c : casos) {
        const auto destino = lerEndereco(c.destino);
        ASSERT_TRUE(destino) << c.destino;
        EXPECT_EQ(redirecionamentoPermitido(*primeiro, c.feitas, *destino), c.permitido)
            << c.destino << " após " << c.feitas;
    }
    EXPECT_FALSE(lerEndereco("/baixar/a"));
    EXPECT_FALSE(lerEndereco("https:///a"));
}

TEST(PoliticaDeRedirecionamento, ResolveLocationRelativaAoEnderecoAtual) {
    const std::string atual = "https://p.test:8443/baixar/v1/a.exe?x=1";
    struct Caso {
        const char* location;
        const char* esperado;
    };
    const Caso casos[] = {
        {"https://q.test/b", "https://q.test/b"},
        {"//q.test/b", "https://q.test/b"},
        {"/baixar/b.exe", "https://p.test:8443/baixar/b.exe"},
        {"b.exe", "https://p.test:8443/baixar/v1/b.exe"},
        {"?y=2", "https://p.test:8443/baixar/v1/a.exe?y=2"},
        {"/c#frag", "https://p.test:8443/c"},
    };
    for (const auto& c : casos) EXPECT_EQ(resolverLocation(atual, c.location), c.esperado) << c.location;
    EXPECT_EQ(resolverLocation("https://p.test", "b"), "https://p.test/b");
}

}  // namespace
}  // namespace vorn::atualizacao
