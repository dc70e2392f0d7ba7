// Catalogue and download against a loopback portal over plain HTTP; the HTTPS redirect rules are in the
// Linux-only portal_tls_test_linux.cpp.
#include <gtest/gtest.h>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::atualizacao {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::Sha256Hex;

class PortalTest : public ::testing::Test {
  protected:
    Result<Catalogo> consultar() {
        return Consultar(Context::Background(), *cliente_, portal_.BaseUrl() + "/");
    }
    Result<void> baixar(const Artefato& a) {
        return Baixar(Context::Background(), *cliente_, portal_.BaseUrl(), destino_, a);
    }
    // A release of `conteudo` published at /baixar/a.exe.
    Artefato publicar(const std::string& conteudo) {
        portal_.Reply("GET", "/baixar/a.exe", {.status = 200, .body = conteudo});
        return Artefato{.Versao = "0.3.1",
                        .Tamanho = static_cast<std::int64_t>(conteudo.size()),
                        .SHA256 = Sha256Hex(conteudo),
                        .URL = "/baixar/a.exe"};
    }
    bool existe() const { return fs::exists(destino_); }

    FakeServer portal_;
    std::unique_ptr<ClientePortal> cliente_ = ClienteHTTP();
    test::TempDir dir_;
    fs::path destino_ = dir_.Path() / "baixado";
};

TEST_F(PortalTest, CatalogoComServicoNuloNaoTemReleaseDoAgente) {
    portal_.Reply(
        "GET", "/api/agente/versao",
        {.status = 200, .body = R"({"cliente":{"versao":"0.3.1","arquivo":"VornClientSetup.exe","tamanho":12,
                               "sha256":"ab","url":"/baixar/VornClientSetup.exe","publicado_em":"2025-03-01",
                               "outro":1},"servico":null,"extra":[1,2]})"});
    auto c = consultar();
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_FALSE(c->Servico);
    ASSERT_TRUE(c->Cliente);
    EXPECT_EQ(c->Cliente->Versao, "0.3.1");
    EXPECT_EQ(c->Cliente->Arquivo, "VornClientSetup.exe");
    EXPECT_EQ(c->Cliente->Tamanho, 12);
    EXPECT_EQ(c->Cliente->URL, "/baixar/VornClientSetup.exe");
    EXPECT_EQ(c->Cliente->PublicadoEm, "2025-03-01");

    const auto reqs = portal_.Requests();
    ASSERT_EQ(reqs.size(), 1U);
    EXPECT_EQ(reqs[0].target, "/api/agente/versao");  // the base's trailing "/" is not doubled
    EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
}

TEST_F(PortalTest, CatalogoComOutroStatusTrazAte512BytesDoCorpo) {
    const std::string corpo = "  \n" + std::string(600, 'x');
    portal_.Reply("GET", "/api/agente/versao", {.status = 503, .body = corpo});
    auto c = consultar();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "atualizacao: catálogo respondeu 503: " + std::string(509, 'x'));
}

TEST_F(PortalTest, CatalogoMaiorQue64KiBOuMalFormadoEhRecusado) {
    // Valid JSON as a whole, but only its first 65,536 bytes are read.
    const std::string grande =
        R"({"servico":{"versao":"0.3.1","notas":")" + std::string(70'000, 'n') + R"("}})";
    for (const std::string& corpo :
         {grande, std::string(R"({"servico":{"tamanho":"12"}})"), std::string("[]"), std::string()}) {
        portal_.Reply("GET", "/api/agente/versao", {.status = 200, .body = corpo});
        auto c = consultar();
        ASSERT_FALSE(c) << corpo.substr(0, 40);
        EXPECT_TRUE(c.error().Text().starts_with("atualizacao: catálogo em formato inesperado: "))
            << c.error().Text();
    }
    // One JSON value is read; what follows it is not looked at.
    portal_.Reply("GET", "/api/agente/versao", {.status = 200, .body = R"({"servico":{"versao":"1"}} lixo)"});
    auto c = consultar();
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->Servico->Versao, "1");
}

TEST_F(PortalTest, HashCurtoEhRecusadoAntesDeQualquerPedido) {
    auto a = publicar("conteudo");
    a.SHA256 = "ABC";
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(ErrSemHash));
    EXPECT_TRUE(portal_.Requests().empty());
    EXPECT_FALSE(existe());
}

TEST_F(PortalTest, HashEmMaiusculasComEspacosEhAceito) {
    const std::string conteudo = "binário publicado\n";
    auto a = publicar(conteudo);
    a.SHA256 = "  " + ToUpperASCII(a.SHA256) + "\n";
    auto r = baixar(a);
    ASSERT_TRUE(r) << r.error().Text();
    auto lido = ReadFile(destino_);
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, conteudo);
}

TEST_F(PortalTest, TamanhoZeroPulaAConferenciaDeTamanhoMasNaoADeHash) {
    const std::string conteudo(100'000, 'z');
    auto a = publicar(conteudo);
    a.Tamanho = 0;
    ASSERT_TRUE(baixar(a));
    EXPECT_TRUE(existe());

    a.SHA256 = Sha256Hex("outra coisa");
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrHashDiverge));
    EXPECT_EQ(r.error().Text(),
              fmt::format("atualizacao: hash do arquivo não confere (esperado {}, obtido {})", a.SHA256,
                          Sha256Hex(conteudo)));
    EXPECT_FALSE(existe());
}

TEST_F(PortalTest, TamanhoDiferenteApagaOArquivo) {
    auto a = publicar("cinco");
    a.Tamanho = 6;
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrTamanhoDiverge));
    EXPECT_EQ(r.error().Text(), "atualizacao: tamanho do arquivo não confere (esperado 6, recebido 5)");
    EXPECT_FALSE(existe());
}

TEST_F(PortalTest, StatusDiferenteDe200ApagaOArquivoSemGravarOCorpo) {
    auto a = publicar("x");
    portal_.Reply("GET", "/baixar/a.exe", {.status = 404, .body = "não achei"});
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "atualizacao: download respondeu 404");
    EXPECT_FALSE(existe());
}

TEST_F(PortalTest, CorpoInterrompidoApagaOArquivo) {
    auto a = publicar("x");
    // Announces more than it sends and then sends nothing: the exchange ends with the caller's deadline,
    // after part of the body was already written.
    portal_.Reply("GET", "/baixar/a.exe",
                  {.status = 200, .headers = {{"Content-Length", "1000"}}, .body = "pouco", .hang = true});
    const CancelScope prazo = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
    auto r = Baixar(prazo.Ctx(), *cliente_, portal_.BaseUrl(), destino_, a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("atualizacao: gravar download: ")) << r.error().Text();
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
    EXPECT_FALSE(existe());
}

// Over plain HTTP any redirect is refused (the scheme must be https), and its target is never asked for.
TEST_F(PortalTest, RedirecionamentoParaHttpEhRecusado) {
    auto a = publicar("x");
    const std::string alvo = portal_.BaseUrl() + "/baixar/b.exe";
    portal_.Reply("GET", "/baixar/a.exe", {.status = 302, .headers = {{"Location", alvo}}, .body = "pagina"});
    portal_.Reply("GET", "/baixar/b.exe", {.status = 200, .body = "x"});
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado));
    EXPECT_EQ(r.error().Text(), "GET " + alvo + ": atualizacao: endereço de download recusado");
    EXPECT_FALSE(existe());
    EXPECT_EQ(portal_.Requests().size(), 1U);
}

TEST(ConferirHashEmDisco, DevolveOsBytesConferidosOuOProprioErrHashDiverge) {
    test::TempDir dir;
    const fs::path p = dir.Path() / "f";
    ASSERT_TRUE(WriteFileInPlace(p, std::string_view("bytes\0conferidos", 16)));
    const std::string hash = Sha256Hex(std::string_view("bytes\0conferidos", 16));
    auto ok = ConferirHashEmDisco(p, " " + ToUpperASCII(hash) + "\t");
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(*ok, std::string("bytes\0conferidos", 16));

    auto diverge = ConferirHashEmDisco(p, Sha256Hex("outro"));
    ASSERT_FALSE(diverge);
    EXPECT_TRUE(diverge.error().SameAs(ErrHashDiverge));

    auto falta = ConferirHashEmDisco(dir.Path() / "nao-existe", hash);
    ASSERT_FALSE(falta);
    EXPECT_FALSE(Is(falta.error(), ErrHashDiverge));
}

}  // namespace
}  // namespace vorn::atualizacao
