// The portal way: catalogue, download into the update area, signature, the file's own `version`, the hash
// again, then installation and restart. The published file is the stub program, so the version probe
// really runs it.
#include <gtest/gtest.h>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "tests/update/ambiente.hpp"

namespace vorn::update {
namespace {

using test::FakeReply;
using test::FakeServer;

class PortalTest : public teste::Instalacao {
  protected:
    void SetUp() override {
        teste::Instalacao::SetUp();
        ambiente_.portalBase = portal_.BaseUrl();
        // Accepts every file, recording which; the real Authenticode check has tests of its own below.
        ambiente_.verificar = [this](std::string_view caminho) -> Result<assinatura::Assinante> {
            verificados_.emplace_back(caminho);
            assinatura::Assinante assinante;
            assinante.NomeComum = "Vorn Test Signer";
            return assinante;
        };
        auto stub = ReadFile(teste::kStub);
        ASSERT_TRUE(stub) << stub.error().Text();
        publicado_ = *stub;
    }
    // Publishes `bytes` as agent release `versao`, and has the stub answer `version` with `diz`.
    void publicar(const std::string& versao, const std::string& bytes, const char* diz) {
        versaoEnv_.emplace("VORN_STUB_VERSAO", diz);
        portal_.Reply(
            "GET", "/api/agente/versao",
            {.status = 200,
             .body = fmt::format(R"({{"servico":{{"versao":"{}","arquivo":"vorn-agent.exe","tamanho":{},
                                               "sha256":"{}","url":"/baixar/vorn-agent.exe"}},"cliente":null}})",
                                 versao, bytes.size(), HexEncode(Sha256(AsBytes(bytes))))});
        portal_.Reply("GET", "/baixar/vorn-agent.exe", {.status = 200, .body = bytes});
    }
    PortalOutcome checar() { return CheckPortalAndApply(Context::Background(), logger_, ambiente_); }
    [[nodiscard]] fs::path baixado() const { return ambiente_.dadosDir / "update" / nomeBaixado(); }
    void esperarIntacto() {
        EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
        EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
        EXPECT_FALSE(fs::exists(pasta_ / nomeAntigo()));
        EXPECT_FALSE(fs::exists(baixado()));
        EXPECT_TRUE(saidas_.empty());
    }

    FakeServer portal_;
    std::string publicado_;
    std::vector<std::string> verificados_;
    std::optional<test::EnvGuard> versaoEnv_;
};

TEST_F(PortalTest, VersaoQueRespondeComEspacoEQuebraDeLinhaEhInstalada) {
    publicar("0.3.1", publicado_, "0.3.1 \n");
    const PortalOutcome r = checar();
    ASSERT_FALSE(r.error) << r.error->Text();
    EXPECT_TRUE(r.applied);

    EXPECT_EQ(conteudo(executavel_), publicado_);
    EXPECT_EQ(conteudo(pasta_ / nomeAntigo()), teste::kAntigo);
    EXPECT_FALSE(fs::exists(baixado()));
    EXPECT_EQ(verificados_, std::vector<std::string>{PathToUTF8(baixado())});
    // First the probe of the downloaded file, then the restart helper.
    EXPECT_EQ(registroCom(2), (std::vector<std::string>{"version", argumentosDoReinicio()}));
    EXPECT_EQ(saidas_, std::vector<int>{0});

    const auto m = mensagens();
    ASSERT_EQ(m.size(), 4U);
    EXPECT_EQ(m[0], "update: portal publicou a versão 0.3.1 do serviço (atual: 0.3.0)");
    EXPECT_EQ(m[1], "update: versão 0.3.1 conferida (hash e assinatura da Vorn), aplicando");
    EXPECT_TRUE(m[2].starts_with("update: binário trocado (backup em ")) << m[2];
}

TEST_F(PortalTest, ArquivoQueDizOutraVersaoEhRecusadoEApagado) {
    publicar("0.3.1", publicado_, "0.3.2");
    const PortalOutcome r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.error->Text(),
              "update: o arquivo publicado diz ser a versão \"0.3.2\", mas o catálogo anunciou \"0.3.1\"");
    EXPECT_EQ(registro(), std::vector<std::string>{"version"});
    esperarIntacto();
}

TEST_F(PortalTest, ArquivoQueNaoRespondeAVersionEhRecusado) {
    struct Caso {
        const char* diz;
        const char* saida;
        std::string erro;
    };
    const Caso casos[] = {
        {"0.3.1", "3",
         "update: o arquivo publicado como serviço não respondeu a \"version\": código de saída 3"},
        {" \n", "0", "update: o arquivo publicado diz ser a versão \"\", mas o catálogo anunciou \"0.3.1\""},
    };
    for (const auto& c : casos) {
        const test::EnvGuard saida("VORN_STUB_SAIDA", c.saida);
        publicar("0.3.1", publicado_, c.diz);
        const PortalOutcome r = checar();
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->Text(), c.erro);
        esperarIntacto();
    }
}

TEST_F(PortalTest, CatalogoSemVersaoMaisNovaNaoBaixaNada) {
    for (const char* catalogo : {R"({"servico":{"versao":"0.3.0","url":"/baixar/a"}})", R"({"servico":null})",
                                 R"({"servico":{"versao":"","url":"/baixar/a"}})", R"({})"}) {
        portal_.Reply("GET", "/api/agente/versao", {.status = 200, .body = catalogo});
        const PortalOutcome r = checar();
        EXPECT_FALSE(r.error) << catalogo;
        EXPECT_FALSE(r.applied);
    }
    for (const auto& q : portal_.Requests()) EXPECT_EQ(q.target, "/api/agente/versao");
    EXPECT_TRUE(mensagens().empty());
    EXPECT_FALSE(fs::exists(ambiente_.dadosDir / "update"));
    esperarIntacto();
}

TEST_F(PortalTest, FalhasDoPortalEDoDownloadNaoChegamAoArquivo) {
    portal_.Reply("GET", "/api/agente/versao", {.status = 500, .body = "fora do ar\n"});
    PortalOutcome r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Text(), "update: consultar portal: atualizacao: catálogo respondeu 500: fora do ar");

    publicar("0.3.1", publicado_, "0.3.1");
    portal_.Reply("GET", "/baixar/vorn-agent.exe", {.status = 200, .body = publicado_ + "x"});
    r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->Text().starts_with("update: baixar versão 0.3.1: atualizacao: tamanho do arquivo"))
        << r.error->Text();
    EXPECT_TRUE(Is(*r.error, atualizacao::ErrTamanhoDiverge));
    EXPECT_TRUE(verificados_.empty());
    EXPECT_TRUE(registro().empty());
    esperarIntacto();
}

// The bytes installed are those read back after every check: a file changed after the signature check is
// caught by the second hash comparison.
TEST_F(PortalTest, ArquivoAlteradoDepoisDaVerificacaoEhRecusado) {
    publicar("0.3.1", publicado_, "0.3.1");
    ambiente_.verificar = [](std::string_view caminho) -> Result<assinatura::Assinante> {
        // Trailing bytes leave the program runnable.
        if (std::FILE* f = std::fopen(std::string(caminho).c_str(), "ab"); f != nullptr) {
            std::fputs("acrescimo", f);
            std::fclose(f);
        }
        return assinatura::Assinante{};
    };
    const PortalOutcome r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Text(),
              "update: versão 0.3.1 mudou depois da verificação: atualizacao: hash do arquivo não confere");
    EXPECT_EQ(registro(), std::vector<std::string>{"version"});
    esperarIntacto();
}

// The real Authenticode check: an unsigned file never gets to run.
TEST_F(PortalTest, ArquivoSemAssinaturaNaoChegaASerExecutado) {
    ambiente_.verificar = AmbientePadrao({}).verificar;
    publicar("0.3.1", publicado_, "0.3.1");
    PortalOutcome r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->Text().starts_with("update: assinatura da versão 0.3.1 recusada: assinatura: "))
        << r.error->Text();
    EXPECT_TRUE(registro().empty());
    esperarIntacto();

    // An unsigned program file is told apart as such.
    auto semAssinatura = ReadFile(std::string(vorn::test::kFixtures) + "/assinatura/unsigned.exe");
    ASSERT_TRUE(semAssinatura);
    publicar("0.3.1", *semAssinatura, "0.3.1");
    r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(Is(*r.error, assinatura::ErrSemAssinatura)) << r.error->Text();
    esperarIntacto();
}

// A file signed by the pinned test certificate passes the real check and then must still answer
// `version`: the fixture's tiny program prints nothing (and on Linux cannot run at all).
TEST_F(PortalTest, ArquivoAssinadoAindaPrecisaResponderAVersion) {
    ambiente_.verificar = AmbientePadrao({}).verificar;
    auto assinado = ReadFile(std::string(vorn::test::kFixtures) + "/assinatura/signed.exe");
    ASSERT_TRUE(assinado);
    publicar("0.3.1", *assinado, "0.3.1");
    const PortalOutcome r = checar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(
        r.error->Text().starts_with("update: o arquivo publicado como serviço não respondeu a \"version\": "))
        << r.error->Text();
    esperarIntacto();
}

}  // namespace
}  // namespace vorn::update
