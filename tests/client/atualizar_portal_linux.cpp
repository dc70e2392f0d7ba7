// The Linux client update against the reference server's download portal over HTTPS (its TLS front with the
// test certificate): packages and their detached signatures published with its operator command line, read
// and verified by the real portal client. The redirect case needs a portal that redirects, so there a
// recording stand-in sits behind the same TLS front.
#include <gtest/gtest.h>

#include <sstream>

#include "client/atualizar.hpp"
#include "client/formato.hpp"
#include "commands.hpp"
#include "portal.hpp"
#include "server.hpp"
#include "store.hpp"
#include "tests/client/atualizar_dubles.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tls_front.hpp"

namespace vorn::client {
namespace {

using dubles::ElevadorDeTeste;
using dubles::Forma;

const std::string kTls = std::string(vorn::test::kFixtures) + "/atualizacao/";

// Runs a development server, its portal and a TLS front for each test, with an updater factory
// pointed at them. Members are destroyed in reverse order of declaration, so the front and the
// server go before the portal and store they were built on, and the database folder goes after
// those.
class AtualizarPortalTest : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so the tests may use frente_ and
    // ca_ without checking them again.
    void SetUp() override {
        auto store = devserver::Store::Open(db(), SystemClock());
        ASSERT_TRUE(store) << store.error().Text();
        store_ = std::move(*store);
        auto portal = devserver::Portal::Open(db(), SystemClock());
        ASSERT_TRUE(portal) << portal.error().Text();
        portal_ = std::move(*portal);
        // The server gets the store and a plain pointer to the portal; ownership stays with the
        // fixture, which must keep both alive while it runs.
        servidor_ = std::make_unique<devserver::DevServer>(*store_,
                                                           devserver::ServerOptions{.portal = portal_.get()});
        auto porta = servidor_->Start();
        ASSERT_TRUE(porta) << porta.error().Text();
        // The front needs the port that Start returned, so the server has to be started before it.
        auto frente = devserver::TlsFront::Open(kTls + "tls-server.pem", kTls + "tls-server.key", 0, *porta);
        ASSERT_TRUE(frente) << frente.error().Text();
        frente_ = std::move(*frente);
        auto ca = ReadFile(kTls + "tls-ca.pem");
        ASSERT_TRUE(ca);
        ca_ = *ca;
    }

    // Shared by SetUp and publicar: the command line writes to the same database the running
    // server has open, which is how a published package reaches the portal without a restart.
    fs::path db() const { return dados_.Path() / "dev.db"; }

    std::unique_ptr<Atualizador> atualizador(const std::string& base) {
        // The installed version is 0.3.0, lower than every version published here, so there is an
        // update to offer. The client factory holds its own copy of the test CA, without which the
        // front's certificate would not be trusted. The elevator and the installer flag belong to
        // the fixture, so tests can inspect them after the call.
        return std::make_unique<Atualizador>(
            OpcoesDaAtualizacao{
                .portalBase = base,
                .politica = dubles::PoliticaDeTeste(),
                .assinanteEsperado = dubles::kAssinanteDeTeste,
                .pastaTemporaria = temp_.Path(),
                .versao = "0.3.0",
                .novoClientePortal = [ca = ca_] { return atualizacao::ClienteHTTP({.extraRootsPem = ca}); },
            },
            elevador_, instaladorAberto_);
    }

    // Publishes the package through the operator's command line, with its signature when it has one.
    void publicar(const dubles::Pacote& pacote, const std::string& versao = "1.0.0") {
        std::vector<std::string> args{"portal-publish",
                                      "-db",
                                      PathToUTF8(db()),
                                      "-entry",
                                      "cliente",
                                      "-version",
                                      versao,
                                      "-file",
                                      PathToUTF8(dados_.Write("pacote.deb", pacote.bytes)),
                                      "-name",
                                      "VornClientSetup.deb"};
        // The unsigned form has an empty signature; leaving out the option publishes the package
        // with none, instead of attaching an empty file.
        if (!pacote.assinatura.empty()) {
            args.emplace_back("-signature");
            args.push_back(PathToUTF8(dados_.Write("pacote.deb.p7s", pacote.assinatura)));
        }
        std::ostringstream out, err;
        // A failure returns from this helper alone: the calling test goes on, already marked as
        // failed, with the command's error output in the message.
        ASSERT_EQ(devserver::RunCommand(args, out, err), 0) << err.str();
    }

    // Subfolders count as content, so an empty download folder left behind also makes this false.
    bool temporarioVazio() const { return fs::is_empty(temp_.Path()); }

    vorn::test::TempDir dados_;  // the server's database and the files it publishes
    vorn::test::TempDir temp_;   // the user's temporary folder
    std::unique_ptr<devserver::Store> store_;
    std::unique_ptr<devserver::Portal> portal_;
    std::unique_ptr<devserver::DevServer> servidor_;
    std::unique_ptr<devserver::TlsFront> frente_;
    std::string ca_;
    ElevadorDeTeste elevador_;
    std::atomic<bool> instaladorAberto_{false};
};

TEST_F(AtualizarPortalTest, VersaoNovaEhOferecidaBaixadaConferidaEInstaladaComDpkg) {
    const auto pacote = dubles::PacoteDeTeste(Forma::Assinado);
    publicar(pacote);
    auto a = atualizador(frente_->Base());

    const UpdateView v = a->CheckUpdate();
    EXPECT_TRUE(v.Disponivel) << v.Erro;
    EXPECT_EQ(v.Versao, "1.0.0");
    EXPECT_EQ(v.Atual, "0.3.0");
    // The expected text comes from the real byte count through the client's own formatter, so
    // changing the fixture package needs no edit here.
    EXPECT_EQ(v.Tamanho, tamanhoLegivel(static_cast<std::int64_t>(pacote.bytes.size())));
    EXPECT_EQ(v.Publicado, dataLocal(Time::Now()));

    const InstallResult r = a->ApplyUpdate();
    ASSERT_TRUE(r.OK) << r.Mensagem;
    EXPECT_EQ(r.Mensagem,
              "Instalando a versão 1.0.0. O Vorn Suporte vai fechar e abrir de novo já atualizado.");
    EXPECT_TRUE(instaladorAberto_.load());
    const auto chamadas = elevador_.Chamadas();
    ASSERT_EQ(chamadas.size(), 1U);
    EXPECT_EQ(chamadas[0].arquivo, "/usr/bin/dpkg");
    ASSERT_TRUE(chamadas[0].parametros.starts_with("-i \"")) << chamadas[0].parametros;
    // Strips the four characters of `-i "` and the closing quote. For `-i
    // "/t/x/VornClientSetup.deb"`, 29 characters long, it takes 29 - 5 = 24 from position 4, which
    // is the bare path.
    const fs::path baixado =
        PathFromUTF8(chamadas[0].parametros.substr(4, chamadas[0].parametros.size() - 5));
    EXPECT_EQ(baixado.filename(), "VornClientSetup.deb");
    // The package sits in a folder of its own directly under the temporary one.
    EXPECT_EQ(baixado.parent_path().parent_path(), temp_.Path());
    // After a successful start the download must stay on disk, because dpkg still has to read it.
    // A missing file reads as an empty string and fails the comparison.
    EXPECT_EQ(ReadFile(baixado).value_or(""), pacote.bytes);
    EXPECT_EQ(ReadFile(PathToUTF8(baixado) + ".p7s").value_or(""), pacote.assinatura);
}

TEST_F(AtualizarPortalTest, PacotesRecusadosComSeusTextosENadaFicaNoTemporario) {
    // The tampered form has one bit flipped in its fourth byte and keeps the original signature;
    // the other signer's form keeps the package intact and swaps the signature. Both are changed
    // before publishing, so the refusal has to come from the signature check.
    const std::pair<Forma, std::string> casos[] = {
        {Forma::Adulterado, "A assinatura do arquivo baixado é inválida. Atualização cancelada."},
        {Forma::OutroAssinante, "O arquivo baixado não foi assinado pela Vorn. Atualização cancelada."},
        {Forma::SemAssinatura, "O arquivo baixado não tem assinatura digital. Atualização cancelada."},
    };
    auto a = atualizador(frente_->Base());
    int versao = 1;
    for (const auto& [forma, esperado] : casos) {
        // The versions go 1.0.1, 1.0.2, 1.0.3, so each round publishes a newer package than the
        // last and the same updater meets the new form.
        publicar(dubles::PacoteDeTeste(forma), fmt::format("1.0.{}", versao++));
        const InstallResult r = a->ApplyUpdate();
        EXPECT_FALSE(r.OK);
        EXPECT_EQ(r.Mensagem, esperado);
        // Checked inside the loop so that a leftover is blamed on the form that caused it.
        EXPECT_TRUE(temporarioVazio()) << esperado;
    }
    EXPECT_TRUE(elevador_.Chamadas().empty());
    EXPECT_FALSE(instaladorAberto_.load());
}

// The package, or its signature, redirected to another host: the portal client refuses to follow.
TEST_F(AtualizarPortalTest, RedirecionamentoParaOutroHostEhRecusado) {
    // This test uses its own server and front; the portal opened by SetUp takes no part.
    vorn::test::FakeServer outro;
    auto frente =
        devserver::TlsFront::Open(kTls + "tls-server.pem", kTls + "tls-server.key", 0, outro.Port());
    ASSERT_TRUE(frente) << frente.error().Text();
    const auto pacote = dubles::PacoteDeTeste(Forma::Assinado);
    Json catalogo = Json::object();
    // Size and hash are those of the real package, so a mismatch in either cannot be what stops
    // the update.
    catalogo["cliente"] = Json{{"versao", "1.0.0"},
                               {"arquivo", "VornClientSetup.deb"},
                               {"tamanho", pacote.bytes.size()},
                               {"sha256", dubles::Sha256De(pacote.bytes)},
                               {"url", "/baixar/cliente"},
                               {"publicado_em", "2026-03-05T12:00:00Z"}};
    outro.Reply("GET", "/api/agente/versao", {.body = DumpCompact(catalogo)});
    // Because the other name leads back to the same server, a redirect that was followed would be
    // answered and recorded, not lost in a connection error.
    const std::string alheio = (*frente)->Base("localhost");  // the same server under another host name
    auto a = atualizador((*frente)->Base());

    outro.Reply("GET", "/baixar/cliente",
                {.status = 302, .headers = {{"Location", alheio + "/baixar/cliente"}}});
    InstallResult r = a->ApplyUpdate();
    EXPECT_EQ(r.Mensagem, "O endereço de download não é do portal da Vorn. Atualização cancelada.");
    EXPECT_TRUE(temporarioVazio());

    // Now the package itself is served and just its signature redirects, which shows that the host
    // rule covers the second download too.
    outro.Reply("GET", "/baixar/cliente", {.body = pacote.bytes});
    outro.Reply("GET", "/baixar/cliente.p7s",
                {.status = 302, .headers = {{"Location", alheio + "/baixar/cliente.p7s"}}});
    r = a->ApplyUpdate();
    EXPECT_EQ(r.Mensagem, "O endereço de download não é do portal da Vorn. Atualização cancelada.");
    EXPECT_TRUE(temporarioVazio());
    for (const auto& req : outro.Requests()) {
        // The Host header tells the two names apart: a followed redirect would have arrived as
        // localhost.
        EXPECT_FALSE(req.Header("Host").value_or("").starts_with("localhost")) << req.target;
    }
    EXPECT_TRUE(elevador_.Chamadas().empty());
}

}  // namespace
}  // namespace vorn::client
