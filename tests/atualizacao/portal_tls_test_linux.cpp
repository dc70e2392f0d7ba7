// The portal client's redirect rules against a real HTTPS portal on the loopback: the reference server's
// TLS front (with the test certificate for 127.0.0.1 and localhost) relays each connection to the fake
// server, which answers and records the requests. Linux only: WinHTTP trusts only the machine's store, so
// the Windows client cannot be pointed at the test CA.
#include <gtest/gtest.h>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tls_front.hpp"

namespace vorn::atualizacao {
namespace {

using test::FakeServer;
using test::Sha256Hex;

const std::string kFixtures = std::string(vorn::test::kFixtures) + "/atualizacao/";

class PortalTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = ReadFile(kFixtures + "tls-ca.pem");
        ASSERT_TRUE(ca) << ca.error().Text();
        cliente_ = ClienteHTTP({.extraRootsPem = *ca});
        auto frente = devserver::TlsFront::Open(kFixtures + "tls-server.pem", kFixtures + "tls-server.key", 0,
                                                servidor_.Port());
        ASSERT_TRUE(frente) << frente.error().Text();
        frente_ = std::move(*frente);
    }
    // Publishes `conteudo` at the end of a chain of `saltos` redirects starting at /baixar/a.exe.
    Artefato cadeia(int saltos, const std::string& conteudo) {
        for (int i = 0; i < saltos; ++i) {
            redirecionar(fmt::format("/baixar/{}", i), fmt::format("{}/baixar/{}", frente_->Base(), i + 1));
        }
        servidor_.Reply("GET", fmt::format("/baixar/{}", saltos), {.status = 200, .body = conteudo});
        return Artefato{.Versao = "0.3.1",
                        .Tamanho = static_cast<std::int64_t>(conteudo.size()),
                        .SHA256 = Sha256Hex(conteudo),
                        .URL = "/baixar/0"};
    }
    void redirecionar(const std::string& de, const std::string& para, int status = 302) {
        // Each redirect carries a page of its own, which must never reach the downloaded file.
        servidor_.Reply("GET", de,
                        {.status = status, .headers = {{"Location", para}}, .body = "<p>movido</p>"});
    }
    Result<void> baixar(const Artefato& a) {
        return Baixar(Context::Background(), *cliente_, frente_->Base(), destino_, a);
    }
    std::vector<std::string> pedidos() const {
        std::vector<std::string> out;
        for (const auto& r : servidor_.Requests()) out.push_back(r.target);
        return out;
    }

    FakeServer servidor_;
    std::unique_ptr<devserver::TlsFront> frente_;  // HTTPS in front of servidor_
    std::unique_ptr<ClientePortal> cliente_;
    test::TempDir dir_;
    fs::path destino_ = dir_.Path() / "baixado";
};

TEST_F(PortalTlsTest, SegueDoisRedirecionamentosNoMesmoHostEGravaSoOCorpoFinal) {
    const std::string conteudo(300'000, 'q');
    auto a = cadeia(2, conteudo);
    // The second hop is relative and a 307, the first absolute and a 302.
    redirecionar("/baixar/1", "/baixar/2", 307);
    auto r = baixar(a);
    ASSERT_TRUE(r) << r.error().Text();
    auto lido = ReadFile(destino_);
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, conteudo);
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"/baixar/0", "/baixar/1", "/baixar/2"}));
}

TEST_F(PortalTlsTest, TerceiroRedirecionamentoEhRecusado) {
    auto a = cadeia(3, "x");
    auto r = baixar(a);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado)) << r.error().Text();
    EXPECT_EQ(r.error().Text(),
              fmt::format("GET {}/baixar/3: atualizacao: endereço de download recusado", frente_->Base()));
    EXPECT_FALSE(fs::exists(destino_));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"/baixar/0", "/baixar/1", "/baixar/2"}));
}

TEST_F(PortalTlsTest, RedirecionamentoParaForaDoPortalEhRecusadoSemSerSeguido) {
    const std::string destinos[] = {
        fmt::format("http://127.0.0.1:{}/baixar/1", frente_->Port()),    // same host and port, plain http
        fmt::format("{}/baixar/1", frente_->Base("localhost")),          // another host name, same server
        fmt::format("https://127.0.0.1:{}/baixar/1", servidor_.Port()),  // another port
    };
    for (const auto& destino : destinos) {
        auto a = cadeia(1, "x");
        redirecionar("/baixar/0", destino);
        auto r = baixar(a);
        ASSERT_FALSE(r) << destino;
        EXPECT_TRUE(Is(r.error(), ErrDownloadRecusado)) << r.error().Text();
        EXPECT_FALSE(fs::exists(destino_));
    }
    EXPECT_EQ(pedidos(), (std::vector<std::string>(3, "/baixar/0")));
}

// The catalogue goes through the same client, so it follows the same rules.
TEST_F(PortalTlsTest, CatalogoSegueRedirecionamentoPermitido) {
    redirecionar("/api/agente/versao", "/api/v2/agente/versao", 301);
    servidor_.Reply("GET", "/api/v2/agente/versao",
                    {.status = 200, .body = R"({"servico":{"versao":"0.4.0"}})"});
    auto c = Consultar(Context::Background(), *cliente_, frente_->Base());
    ASSERT_TRUE(c) << c.error().Text();
    ASSERT_TRUE(c->Servico);
    EXPECT_EQ(c->Servico->Versao, "0.4.0");
    const auto reqs = servidor_.Requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[1].Header("Accept"), "application/json");
}

}  // namespace
}  // namespace vorn::atualizacao
