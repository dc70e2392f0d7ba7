// The client update against a portal answered from memory behind the real portal client, with this
// platform's signed fixtures (Authenticode programs on Windows, a package with a detached signature on
// Linux) and an elevation that records what it would start.
#include "client/atualizar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "client/formato.hpp"
#include "tests/client/atualizar_dubles.hpp"
#include "tests/client/hora_de_arquivo.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::client {
namespace {

using dubles::ElevadorDeTeste;
using dubles::Forma;
using dubles::PortalEmMemoria;

// The updater is given kBase, asks kCatalogo for the published version and finds the package under
// the path in the entry's url field. The portal double answers by full address, so the tests join
// kBase and kCaminho whenever they register or look for the package.
constexpr const char* kBase = "https://portal.vorn.test";
constexpr const char* kCatalogo = "https://portal.vorn.test/api/agente/versao";
constexpr const char* kCaminho = "/baixar/cliente-9.9.9";

// Wires one updater to doubles the tests can steer: publicar fills the portal, ApplyUpdate is
// called, and the result is read from the returned message, the elevator's record, the
// instaladorAberto_ flag and what is left in the temporary folder.
class AtualizarTest : public ::testing::Test {
  protected:
    // Builds a fresh set of options on every call, so a test can alter one field and make its own
    // Atualizador. The clock pointer and the client factory refer to the fixture's members, so an
    // updater made from them must not outlive the fixture. The version 0.3.0 is the installed one
    // that catalogue versions are compared with.
    OpcoesDaAtualizacao opcoes() {
        return OpcoesDaAtualizacao{
            .portalBase = kBase,
            .politica = dubles::PoliticaDeTeste(),
            .assinanteEsperado = dubles::kAssinanteDeTeste,
            .pastaTemporaria = temp_.Path(),
            .versao = "0.3.0",
            .clock = &clock_,
            .novoClientePortal = [this] { return portal_.Cliente(); },
            .ctx = chamadas_.Ctx(),
        };
    }

    // Publishes `pacote` as the catalogue's `cliente` entry, version 9.9.9, with its size and hash (or the
    // ones given).
    void publicar(const dubles::Pacote& pacote, const std::optional<std::string>& sha = {}) {
        Json cliente = Json::object();
        cliente["versao"] = versao_;
        cliente["arquivo"] = std::string(atualizacao::NomeDoPacote());
        cliente["tamanho"] = static_cast<std::int64_t>(pacote.bytes.size());
        // A hash passed by the test wins over the real one, which is how a well signed package is
        // published with a digest that does not match it.
        cliente["sha256"] = sha.value_or(dubles::Sha256De(pacote.bytes));
        cliente["url"] = kCaminho;
        cliente["publicado_em"] = "2026-03-05T12:00:00Z";
        Json catalogo = Json::object();
        catalogo["cliente"] = std::move(cliente);
        catalogo["servico"] = nullptr;
        portal_.Responder(kCatalogo, {.body = DumpCompact(catalogo)});
        portal_.Responder(std::string(kBase) + kCaminho, {.body = pacote.bytes});
        const std::string assinatura = std::string(kBase) + kCaminho + ".p7s";
        // The detached signature lives at the package's address plus ".p7s". When the fixture
        // carries none, the address is forgotten rather than left alone, since a test that
        // publishes several packages in turn would otherwise still serve the signature of the
        // previous one.
        if (pacote.assinatura.empty()) {
            portal_.Esquecer(assinatura);
        } else {
            portal_.Responder(assinatura, {.body = pacote.assinatura});
        }
    }

    // Lists the first level only, which is where the updater makes its working folders. The order
    // is whatever the file system gives, so callers check for emptiness or a single entry.
    std::vector<fs::path> noTemporario() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp_.Path())) out.push_back(e.path());
        return out;
    }

    vorn::test::TempDir temp_;
    const CancelScope chamadas_ = WithCancel(Context::Background());  // the process's, ended by a quit
    // Declared before clock_, which starts from it. Tests that age folders subtract from this same
    // instant, so their ages are exact for the updater.
    Time agora_ = Time::Now();
    vorn::test::FakeClock clock_{agora_};
    std::string versao_ = "9.9.9";
    PortalEmMemoria portal_;
    ElevadorDeTeste elevador_;
    std::atomic<bool> instaladorAberto_{false};
    // Stays last: members are initialised in declaration order, and opcoes() reads the temporary
    // folder, the clock, the portal and the context declared above.
    Atualizador atualizador_{opcoes(), elevador_, instaladorAberto_};
};

// Errors are recognised by identity, not by text. One the function does not know gives an empty
// string, and wrapping must not hide a known one.
TEST(MotivoDaRecusa, CadaRecusaTemSuaMensagemAtravesDoEmbrulho) {
    const std::string semAssinatura = "O arquivo baixado não tem assinatura digital. Atualização cancelada.";
    const std::string outro = "O arquivo baixado não foi assinado pela Vorn. Atualização cancelada.";
    const std::string invalida = "A assinatura do arquivo baixado é inválida. Atualização cancelada.";
    const std::string naoConfere =
        "O arquivo baixado não confere com o publicado pela Vorn. Atualização cancelada.";
    const std::string endereco = "O endereço de download não é do portal da Vorn. Atualização cancelada.";
    // Several errors share one message: an unaccepted certificate reads like another signer, and a
    // wrong hash, a wrong size and a missing hash all read as a file that does not match the
    // published one.
    const std::pair<Error, std::string> casos[] = {
        {assinatura::ErrSemAssinatura, semAssinatura},
        {assinatura::ErrOutroAssinante, outro},
        {assinatura::ErrCertificadoNaoAceito, outro},
        {assinatura::ErrAssinaturaInvalida, invalida},
        {atualizacao::ErrHashDiverge, naoConfere},
        {atualizacao::ErrTamanhoDiverge, naoConfere},
        {atualizacao::ErrSemHash, naoConfere},
        {atualizacao::ErrDownloadRecusado, endereco},
        {Error("atualizacao: download respondeu 500"), ""},
        {Error(assinatura::ErrSemAssinatura.Text()), ""},  // the same text is not the same error
    };
    for (const auto& [erro, esperado] : casos) {
        EXPECT_EQ(motivoDaRecusa(erro), esperado) << erro.Text();
        // Two layers of wrapping show that the search goes down the whole chain and not just one
        // step. An unknown error must stay unknown when wrapped too.
        EXPECT_EQ(motivoDaRecusa(Wrap(Wrap(erro, "GET https://x/: "), "passo: ")), esperado) << erro.Text();
    }
}

TEST_F(AtualizarTest, VersaoNovaOferecidaComTamanhoEData) {
    // The catalogue's size and date are what the page shows; midday UTC is the 5th in every zone from -11 h
    // to +11 h.
    portal_.Responder(
        kCatalogo,
        {.body = R"({"cliente":{"versao":"9.9.9","tamanho":123456789,"sha256":"ab","url":"/baixar/x",)"
                 R"("publicado_em":"2026-03-05T12:00:00Z"}})"});
    const UpdateView v = atualizador_.CheckUpdate();
    // 123456789 / 1048576 is 117.74, shown as "117,7 MB". The whole text is compared, so it also
    // fixes the key names and the absence of "erro" when the query succeeds.
    EXPECT_EQ(
        DumpCompact(ToJson(v)),
        R"({"disponivel":true,"versao":"9.9.9","atual":"0.3.0","tamanho":"117,7 MB","publicado":"05/03/2026"})");
}

// An equal version, an older one, a missing or null entry and an empty version all count as
// "nothing newer". None of them is a failure, so the answer carries no "erro" key.
TEST_F(AtualizarTest, SemVersaoMaisNovaNadaEOferecido) {
    const char* catalogos[] = {
        R"({"cliente":{"versao":"0.3.0","tamanho":10,"url":"/baixar/x"}})",  // the same version
        R"({"cliente":{"versao":"0.2.9"}})",
        R"({"servico":{"versao":"9.0.0"}})",  // no client entry
        R"({"cliente":null})",
        R"({"cliente":{"versao":"","url":"/baixar/x"}})",
    };
    for (const char* c : catalogos) {
        portal_.Responder(kCatalogo, {.body = c});
        EXPECT_EQ(DumpCompact(ToJson(atualizador_.CheckUpdate())),
                  R"({"disponivel":false,"versao":"","atual":"0.3.0","tamanho":"","publicado":""})")
            << c;
        // ApplyUpdate reaches its own verdict from the catalogue and stops before any elevation,
        // even if the page calls it with no update on offer.
        EXPECT_EQ(atualizador_.ApplyUpdate().Mensagem, "Esta máquina já está na versão mais recente.") << c;
    }
    EXPECT_TRUE(elevador_.Chamadas().empty());
}

TEST_F(AtualizarTest, DataIlegivelDeixaPublicadoVazio) {
    portal_.Responder(kCatalogo, {.body = R"({"cliente":{"versao":"1.0.0","publicado_em":"ontem"}})"});
    const UpdateView v = atualizador_.CheckUpdate();
    // Bad details do not hide the update: 1.0.0 is newer than 0.3.0, so it is offered. The
    // unreadable date and the absent size are just shown as empty.
    EXPECT_TRUE(v.Disponivel);
    EXPECT_EQ(v.Publicado, "");
    EXPECT_EQ(v.Tamanho, "");
}

TEST_F(AtualizarTest, PortalForaDoArDizQueNaoFoiPossivelFalar) {
    const std::string texto = "Não foi possível falar com o servidor de atualizações.";
    for (const char* corpo : {"", "{", "[]"}) {
        // Three kinds of failure: the empty body goes with a 503, while "{" is broken JSON and
        // "[]" is valid JSON that is not an object, both under a 200. The user gets the same
        // sentence for each.
        portal_.Responder(kCatalogo, {.status = corpo[0] == '\0' ? 503 : 200, .body = corpo});
        EXPECT_EQ(DumpCompact(ToJson(atualizador_.CheckUpdate())),
                  R"({"disponivel":false,"versao":"","atual":"0.3.0","tamanho":"","publicado":"","erro":")" +
                      texto + R"("})")
            << corpo;
        const InstallResult r = atualizador_.ApplyUpdate();
        EXPECT_FALSE(r.OK);
        EXPECT_EQ(r.Mensagem, texto);
    }
}

// After a success the working folder has to stay, because the elevated installer is given the path
// of the file inside it. Later removal by age is limparPacotesAntigos' work.
TEST_F(AtualizarTest, PacoteAssinadoEIniciadoElevadoEAPastaFica) {
    publicar(dubles::PacoteDeTeste(Forma::Assinado));
    const InstallResult r = atualizador_.ApplyUpdate();
    EXPECT_EQ(
        DumpCompact(ToJson(r)),
        R"({"ok":true,"mensagem":"Instalando a versão 9.9.9. O Vorn Suporte vai fechar e abrir de novo já atualizado."})");
    EXPECT_TRUE(instaladorAberto_.load());

    const auto pastas = noTemporario();
    ASSERT_EQ(pastas.size(), 1U);
    EXPECT_TRUE(PathToUTF8(pastas[0].filename()).starts_with("vorn-update-"));
    const fs::path pacote = pastas[0] / atualizacao::NomeDoPacote();
    ASSERT_TRUE(fs::exists(pacote));
    const auto chamadas = elevador_.Chamadas();
    ASSERT_EQ(chamadas.size(), 1U);
    // Where the package is itself a program it is started directly with no parameters. Otherwise
    // dpkg installs it, with the path in quotes so that a space in the temporary folder's name
    // does not split it.
    if (dubles::PacoteEhPrograma()) {
        EXPECT_EQ(chamadas[0].arquivo, PathToUTF8(pacote));
        EXPECT_EQ(chamadas[0].parametros, "");
    } else {
        EXPECT_EQ(chamadas[0].arquivo, "/usr/bin/dpkg");
        EXPECT_EQ(chamadas[0].parametros, "-i \"" + PathToUTF8(pacote) + "\"");
    }
}

// A quit while the package downloads ends the update at once, and nothing is started elevated after it.
TEST_F(AtualizarTest, EncerrarNoMeioDoDownloadCancelaENadaEhElevado) {
    publicar(dubles::PacoteDeTeste(Forma::Assinado));
    const std::string pacote = std::string(kBase) + kCaminho;
    // The portal holds back its answer for this address, which keeps the update in the middle of
    // its download for as long as the test needs.
    portal_.Segurar(pacote);
    auto aplicando = std::async(std::launch::async, [&] { return atualizador_.ApplyUpdate(); });
    // Waiting for the package request to show up matters: a cancel sent earlier could end the
    // catalogue query instead, and the download would go untested.
    ASSERT_TRUE(vorn::test::Eventually([&] {
        const auto pedidos = portal_.Pedidos();
        return std::find(pedidos.begin(), pedidos.end(), pacote) != pedidos.end();
    }));
    // This is what frees the held download. The get() below would block for good if the request
    // did not follow the context.
    chamadas_.Cancel();
    const InstallResult r = aplicando.get();
    EXPECT_FALSE(r.OK);
    EXPECT_TRUE(elevador_.Chamadas().empty());
    EXPECT_FALSE(instaladorAberto_.load());
    EXPECT_TRUE(noTemporario().empty());
    // And what the page asks afterwards ends at once too.
    EXPECT_EQ(atualizador_.CheckUpdate().Erro, "Não foi possível falar com o servidor de atualizações.")
        << "a consulta depois do fim";
}

// Each refusal must leave no downloaded file, no open-installer flag and its own message. All
// cases run on the same fixture in turn, so each preparar publishes again to replace the answers
// of the one before.
TEST_F(AtualizarTest, RecusasApagamOQueFoiBaixado) {
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        std::string esperado;
    };
    const Caso casos[] = {
        {"sem assinatura", [&] { publicar(dubles::PacoteDeTeste(Forma::SemAssinatura)); },
         "O arquivo baixado não tem assinatura digital. Atualização cancelada."},
        {"outro assinante", [&] { publicar(dubles::PacoteDeTeste(Forma::OutroAssinante)); },
         "O arquivo baixado não foi assinado pela Vorn. Atualização cancelada."},
        {"adulterado", [&] { publicar(dubles::PacoteDeTeste(Forma::Adulterado)); },
         "A assinatura do arquivo baixado é inválida. Atualização cancelada."},
        {"hash diferente", [&] { publicar(dubles::PacoteDeTeste(Forma::Assinado), std::string(64, 'a')); },
         "O arquivo baixado não confere com o publicado pela Vorn. Atualização cancelada."},
        {"redirecionado a outro host",
         [&] {
             publicar(dubles::PacoteDeTeste(Forma::Assinado));
             // Has to come after publicar, whose answer for the package address it replaces with a
             // redirect.
             portal_.Responder(std::string(kBase) + kCaminho,
                               {.status = 302, .headers = {{"Location", "https://outro.test/baixar/x"}}});
         },
         "O endereço de download não é do portal da Vorn. Atualização cancelada."},
        {"arquivo fora do ar",
         [&] {
             publicar(dubles::PacoteDeTeste(Forma::Assinado));
             // A 500 is not among the errors motivoDaRecusa knows, so the message falls back to a
             // general prefix followed by the error's own text.
             portal_.Responder(std::string(kBase) + kCaminho, {.status = 500, .body = "erro"});
         },
         "Falha ao baixar a atualização: atualizacao: download respondeu 500"},
        {"elevação recusada",
         [&] {
             publicar(dubles::PacoteDeTeste(Forma::Assinado));
             // Nothing sets this back to false, so the case stays last; one placed after it would
             // have its elevation refused too.
             elevador_.recusar = true;
         },
         "Atualização cancelada ou sem permissão de administrador."},
    };
    for (const auto& c : casos) {
        c.preparar();
        const InstallResult r = atualizador_.ApplyUpdate();
        EXPECT_FALSE(r.OK) << c.nome;
        EXPECT_EQ(r.Mensagem, c.esperado) << c.nome;
        EXPECT_TRUE(noTemporario().empty()) << c.nome;
        EXPECT_FALSE(instaladorAberto_.load()) << c.nome;
    }
    // Only the refused prompt got as far as the elevation.
    EXPECT_EQ(elevador_.Chamadas().size(), 1U);
}

TEST_F(AtualizarTest, PastaDeTrabalhoQueNaoPodeSerCriada) {
    publicar(dubles::PacoteDeTeste(Forma::Assinado));
    OpcoesDaAtualizacao o = opcoes();
    // The parent does not exist, so making the working folder inside it fails before anything is
    // started.
    o.pastaTemporaria = temp_.Path() / "não-existe";
    Atualizador a(std::move(o), elevador_, instaladorAberto_);
    const InstallResult r = a.ApplyUpdate();
    EXPECT_FALSE(r.OK);
    // Only the start is compared, as what follows depends on the folder's path and the system's
    // error text.
    EXPECT_TRUE(r.Mensagem.starts_with("Não foi possível preparar a atualização: criar ")) << r.Mensagem;
    EXPECT_TRUE(elevador_.Chamadas().empty());
}

// The first update is stopped inside the elevator through two promises: dentro reports that it got
// there, solta lets it go on. In between, the second call must be refused at once instead of
// queueing.
TEST_F(AtualizarTest, SegundaAtualizacaoAoMesmoTempoEhRecusadaEDepoisVoltaAFuncionar) {
    publicar(dubles::PacoteDeTeste(Forma::Assinado));
    std::promise<void> dentro;
    std::promise<void> solta;
    std::shared_future<void> soltaF = solta.get_future().share();
    std::atomic<bool> segurar{true};
    elevador_.aoIniciar = [&dentro, &segurar, soltaF] {
        // Only the first call sees true and blocks. The third update passes straight through;
        // without this it would call set_value on dentro a second time, which throws.
        if (!segurar.exchange(false)) return;
        dentro.set_value();
        soltaF.wait();
    };
    auto primeira = std::async(std::launch::async, [&] { return atualizador_.ApplyUpdate(); });
    dentro.get_future().wait();

    const InstallResult segunda = atualizador_.ApplyUpdate();
    EXPECT_FALSE(segunda.OK);
    EXPECT_EQ(segunda.Mensagem, "A atualização já está em andamento.");
    // CheckUpdate takes no lock and answers meanwhile.
    EXPECT_TRUE(atualizador_.CheckUpdate().Disponivel);

    // Must precede primeira.get(), since the first update cannot finish until it is released.
    solta.set_value();
    EXPECT_TRUE(primeira.get().OK);
    const InstallResult terceira = atualizador_.ApplyUpdate();
    EXPECT_TRUE(terceira.OK) << terceira.Mensagem;
    // The first and the third. The refused second one never reached the elevator.
    EXPECT_EQ(elevador_.Chamadas().size(), 2U);
}

// Removal needs three things at once: the "vorn-update-" prefix, being a folder, and an age of at
// least 60 minutes. The folder of exactly 60 goes and the one of 59 stays.
TEST_F(AtualizarTest, LimpezaApagaSoPastasDeUmaHoraOuMais) {
    const auto marcar = [this](const fs::path& p, Duration idade) {
        dubles::MarcarModificacao(p, agora_.Add(-idade));
    };
    const fs::path nova = temp_.Write("vorn-update-59/VornClientSetup.exe", "x").parent_path();
    const fs::path velha = temp_.Write("vorn-update-61/VornClientSetup.exe", "x").parent_path();
    const fs::path exata = temp_.Write("vorn-update-60/a", "x").parent_path();
    const fs::path outra = temp_.Write("outra-pasta/a", "x").parent_path();
    const fs::path arquivo = temp_.Write("vorn-update-arquivo", "x");
    // The times are set after every file is written, because creating a file inside a folder
    // renews that folder's modification time.
    marcar(nova, std::chrono::minutes(59));
    marcar(velha, std::chrono::minutes(61));
    marcar(exata, std::chrono::minutes(60));
    marcar(outra, std::chrono::hours(5));
    marcar(arquivo, std::chrono::hours(5));

    atualizador_.limparPacotesAntigos();
    EXPECT_TRUE(fs::exists(nova));
    EXPECT_FALSE(fs::exists(velha));
    EXPECT_FALSE(fs::exists(exata));
    EXPECT_TRUE(fs::exists(outra));
    EXPECT_TRUE(fs::exists(arquivo));
}

}  // namespace
}  // namespace vorn::client
