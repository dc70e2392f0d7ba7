// The support methods against a stand-in bridge on the loopback: a recording HTTP server whose port and
// token the test publishes in broker.json, as the agent does.
#include "client/suporte.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/crypto.hpp"
#include "client/ponte.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::client {
namespace {

using vorn::test::FakeReply;
using vorn::test::FakeServer;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// These three texts separate the failures: no usable broker.json, no reply to the request, and a
// reply whose content cannot be used.
const std::string kParado = "o serviço de monitoramento não está em execução";
const std::string kNaoRespondeu = "o serviço de monitoramento não respondeu";
const std::string kInesperada = "resposta inesperada do serviço de monitoramento";

std::string base64De(std::string_view s) {
    return Base64Encode(AsBytes(s));
}

// Each test gets its own directory and server. ponte_ is built before SetUp writes broker.json, so
// the tests rely on the file being read at call time. dir_ must stay declared before ponte_, whose
// initializer uses its path.
class SuporteTest : public ::testing::Test {
  protected:
    void SetUp() override { publicar(ponteFalsa_.Port()); }

    void publicar(std::uint16_t porta) {
        // Doubled braces are fmt's escape for literal ones; port 5000 gives
        // {"porta":5000,"token":"..."}.
        dir_.Write("broker.json", fmt::format(R"({{"porta":{},"token":"{}"}})", porta, kToken));
    }

    // A client whose bridge requests give up after `limite`.
    Suporte comLimite(Duration limite) {
        // The fixture owns this Ponte so that it outlives the returned Suporte. A second call in
        // the same test destroys the earlier one.
        ponteCurta_ = std::make_unique<Ponte>(dir_.Path(), transport::NewHttpClient(), limite);
        return Suporte(*ponteCurta_);
    }

    std::vector<vorn::test::RecordedRequest> pedidos() const { return ponteFalsa_.Requests(); }

    vorn::test::TempDir dir_;
    FakeServer ponteFalsa_;
    Ponte ponte_{dir_.Path(), transport::NewHttpClient()};
    Suporte suporte_{ponte_};
    std::unique_ptr<Ponte> ponteCurta_;
};

// Gives success a text of its own, so an unexpected success fails the comparison with a readable
// message instead of reading an error that is not there.
template <typename T>
std::string erroDe(const Result<T>& r) {
    return r ? std::string("(sem erro)") : r.error().Text();
}

TEST_F(SuporteTest, SemBrokerJsonOuComUmInvalidoOServicoNaoEstaEmExecucao) {
    // Covers empty, truncated and wrongly shaped JSON, then a zero, textual or fractional port and
    // an empty or absent token. In the last case the JSON escapes decode to a real CR LF, which
    // would split the Authorization header in two.
    const char* conteudos[] = {
        nullptr,  // no file at all
        "",
        "{",
        "[]",
        R"({"porta":0,"token":"abc"})",
        R"({"porta":1234,"token":""})",
        R"({"porta":1234})",
        R"({"porta":"1234","token":"abc"})",
        R"({"porta":1234.5,"token":"abc"})",
        R"({"porta":1234,"token":"abc\r\nX-Outro: 1"})",
    };
    for (const char* conteudo : conteudos) {
        // SetUp has already published a valid file, so it must go before the nullptr case can mean
        // "no file".
        std::filesystem::remove(dir_.Path() / "broker.json");
        if (conteudo != nullptr) dir_.Write("broker.json", conteudo);
        const auto r = suporte_.SupportTickets();
        EXPECT_EQ(erroDe(r), kParado) << (conteudo ? conteudo : "(sem arquivo)");
        EXPECT_FALSE(suporte_.SupportAviso());
    }
    EXPECT_TRUE(pedidos().empty());
}

TEST_F(SuporteTest, PortaSemNinguemOuvindoNaoResponde) {
    // Starting and stopping a server yields a port number that was just in use and now has no
    // listener.
    FakeServer morta;
    const auto porta = morta.Port();
    morta.Stop();
    publicar(porta);
    EXPECT_EQ(erroDe(suporte_.SupportTickets()), kNaoRespondeu);
    EXPECT_EQ(erroDe(suporte_.SupportAttachment("a1")), kNaoRespondeu);
    EXPECT_FALSE(suporte_.SupportAviso());
}

TEST_F(SuporteTest, RespostaDeErroChegaComoOTextoDaPonte) {
    struct Caso {
        int status;
        std::string corpo;
        std::string esperado;
    };
    // Error bodies arrive trimmed, and a blank one is replaced by a general text. With 700 'x'
    // plus "fim", only the first 512 bytes remain, so the ending is lost.
    const Caso casos[] = {
        {502, "  transport: /v1/support/tickets: status 503: fora do ar\n",
         "transport: /v1/support/tickets: status 503: fora do ar"},
        {401, "não autorizado\n", "não autorizado"},
        {500, "", "não foi possível falar com o suporte"},
        {500, " \n\t ", "não foi possível falar com o suporte"},
        {502, std::string(700, 'x') + "fim", std::string(512, 'x')},
        // A long error body is read only up to its first 512 bytes.
        {503, std::string(1 << 20, 'y'), std::string(512, 'y')},
    };
    for (const auto& c : casos) {
        ponteFalsa_.Reply("GET", "/chamados", {.status = c.status, .body = c.corpo});
        EXPECT_EQ(erroDe(suporte_.SupportTickets()), c.esperado) << c.status;
    }
}

TEST_F(SuporteTest, DepoisQueOAgenteMudaDePortaAProximaChamadaChegaANova) {
    ponteFalsa_.Reply("GET", "/chamados", {.body = "[]"});
    // The first call has to succeed, so that the client has already used the old port when it
    // changes.
    ASSERT_TRUE(suporte_.SupportTickets());
    FakeServer nova;
    nova.Reply("GET", "/chamados", {.body = R"([{"id":"t9","number":9}])"});
    // With the old server stopped, a client that kept the old port would get an error rather than
    // another empty list.
    ponteFalsa_.Stop();
    publicar(nova.Port());
    auto r = suporte_.SupportTickets();
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->size(), 1U);
    EXPECT_EQ((*r)[0]["id"], "t9");
    ASSERT_EQ(nova.Requests().size(), 1U);
    EXPECT_EQ(nova.Requests()[0].Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(SuporteTest, ListaDeChamadosPassaComoORegistroEPonteNulaViraListaVazia) {
    ponteFalsa_.Reply("GET", "/chamados",
                      {.body = R"([{"status":"aberto","id":"t1","number":3,"hostname":"pc","extra":1,)"
                               R"("client_name":"Padaria"}])"});
    auto r = suporte_.SupportTickets();
    ASSERT_TRUE(r) << r.error().Text();
    // The record comes out in a fixed field order whatever the order received: "extra" is dropped,
    // and absent text fields such as "assunto" become empty strings.
    EXPECT_EQ(
        DumpCompact(*r),
        R"([{"id":"t1","number":3,"hostname":"pc","client_name":"Padaria","categoria":"","urgencia":"",)"
        R"("assunto":"","descricao":"","status":"aberto","opened_at":"","last_message_at":""}])");
    const auto req = pedidos().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/chamados");
    EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(req.Header("Content-Type"));

    // JSON null counts as an empty list, so the caller gets an array either way.
    ponteFalsa_.Reply("GET", "/chamados", {.body = "null\n"});
    r = suporte_.SupportTickets();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(DumpCompact(*r), "[]");
}

TEST_F(SuporteTest, RespostasQueNaoServemSaoInesperadas) {
    // The last body would be valid JSON if read whole, as it is an array holding only spaces. Cut
    // at 8 MiB it loses its closing bracket and no longer parses.
    const FakeReply respostas[] = {
        {.body = "{"},
        {.body = ""},
        {.body = R"({"id":"t1"})"},                       // an object where a list belongs
        {.body = R"([{"number":"3"}])"},                  // a field of the wrong type
        {.body = "[" + std::string(9 << 20, ' ') + "]"},  // past the 8 MiB cap: cut off
    };
    for (const auto& resposta : respostas) {
        ponteFalsa_.Reply("GET", "/chamados", resposta);
        EXPECT_EQ(erroDe(suporte_.SupportTickets()), kInesperada) << resposta.body.substr(0, 20);
    }
    // A body that begins and never ends is given up at the limit. (Declared by its length: Wine's WinHTTP
    // cannot be interrupted while it waits between two chunks.)
    ponteFalsa_.Reply("GET", "/chamados",
                      {.headers = {{"Content-Length", "100000000"}}, .body = "[1,", .hang = true});
    // The reply had started, so running out of time here gives the "inesperada" text and not the
    // "não respondeu" one.
    EXPECT_EQ(erroDe(comLimite(std::chrono::seconds(2)).SupportTickets()), kInesperada);
}

TEST_F(SuporteTest, PonteLentaDesisteNoLimiteSemPrenderAChamada) {
    ponteFalsa_.Reply("GET", "/chamados", {.body = "[]", .delay = std::chrono::seconds(30)});
    Suporte curto = comLimite(std::chrono::milliseconds(300));
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(erroDe(curto.SupportTickets()), kNaoRespondeu);
    // The bound sits well above the 300 ms limit, to allow for a slow machine, and well below the
    // 30 s delay, so waiting for the reply would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
}

TEST_F(SuporteTest, AbrirChamadoMandaORegistroAparadoEDevolveOTicket) {
    ponteFalsa_.Reply("POST", "/chamados", {.body = R"({"id":"t2","number":7,"assunto":"Sem rede"})"});
    // Only subject and description are trimmed; the spaces around " internet " must reach the body
    // unchanged.
    auto r = suporte_.SupportOpenTicket(" internet ", "alta", "  Sem rede \n", "\tcaiu tudo ");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["id"], "t2");
    EXPECT_EQ((*r)["number"], 7);
    const auto req = pedidos().at(0);
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.body,
              R"({"categoria":" internet ","urgencia":"alta","assunto":"Sem rede","descricao":"caiu tudo"})");

    EXPECT_EQ(erroDe(suporte_.SupportOpenTicket("sistema", "baixa", "  ", "algo")),
              "preencha o assunto e a descrição");
    EXPECT_EQ(erroDe(suporte_.SupportOpenTicket("sistema", "baixa", "algo", "\n")),
              "preencha o assunto e a descrição");
    // Still the one request from the valid ticket: text that is blank after trimming is refused
    // before anything is sent.
    EXPECT_EQ(pedidos().size(), 1U);
}

TEST_F(SuporteTest, MensagensEscapamOTicketEContamAfterNegativoComoZero) {
    ponteFalsa_.Reply("GET", "/mensagens",
                      {.body = R"([{"id":"m1","seq":4,"ticket_id":"a&b c/d","autor":"staff"}])"});
    auto r = suporte_.SupportMessages("a&b c/d", -5);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)[0]["seq"], 4);
    // Query values use form encoding: '&' becomes %26, the space '+' and '/' %2F. The negative -5
    // is sent as 0.
    EXPECT_EQ(pedidos().at(0).target, "/mensagens?after=0&ticket=a%26b+c%2Fd");

    ponteFalsa_.Reply("GET", "/mensagens", {.body = "null"});
    r = suporte_.SupportMessages("", 12);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(DumpCompact(*r), "[]");
    // An empty ticket id is not refused; the parameter is sent with no value.
    EXPECT_EQ(pedidos().at(1).target, "/mensagens?after=12&ticket=");
}

TEST_F(SuporteTest, EnviarMensagem) {
    ponteFalsa_.Reply("POST", "/mensagens", {.body = R"({"id":"m2","seq":5,"corpo":"oi"})"});
    auto r = suporte_.SupportSend("t1", "  oi \n", "");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["corpo"], "oi");
    // With no attachment the attachment_id key is left out altogether, not sent empty.
    EXPECT_EQ(pedidos().at(0).body, R"({"ticket_id":"t1","corpo":"oi"})");
    EXPECT_EQ(pedidos().at(0).Header("Content-Type"), "application/json");

    // An attachment makes blank text acceptable: corpo is still sent, as an empty string, with
    // attachment_id after it.
    ASSERT_TRUE(suporte_.SupportSend("t1", " ", "an1"));
    EXPECT_EQ(pedidos().at(1).body, R"({"ticket_id":"t1","corpo":"","attachment_id":"an1"})");

    EXPECT_EQ(erroDe(suporte_.SupportSend("t1", " \n ", "")), "escreva uma mensagem ou anexe um arquivo");
    EXPECT_EQ(pedidos().size(), 2U);
}

TEST_F(SuporteTest, AnexoDeExatamente16MiBVaiUmByteAMaisNao) {
    ponteFalsa_.Reply(
        "POST", "/anexo",
        {.body = R"({"attachment_id":"an1","kind":"image","mime":"image/png","size_bytes":16777216})"});
    // Exactly 16777216 bytes, the largest size accepted. The byte 0x89 repeated is not valid
    // UTF-8, so the upload must travel as raw bytes, not as text.
    const std::string conteudo(16 * 1024 * 1024, '\x89');
    auto r = suporte_.SupportUpload("t 1&x", "image/png", base64De(conteudo));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(DumpCompact(*r),
              R"({"attachment_id":"an1","kind":"image","mime":"image/png","size_bytes":16777216})");
    ASSERT_EQ(pedidos().size(), 1U);
    const auto req = pedidos().at(0);
    EXPECT_EQ(req.target, "/anexo?ticket=t+1%26x");
    EXPECT_EQ(req.Header("Content-Type"), "image/png");
    // A plain truth test keeps a failure from printing both 16 MiB strings.
    EXPECT_TRUE(req.body == conteudo);

    // One more byte, 16777217, is refused locally, which the unchanged request count confirms.
    EXPECT_EQ(erroDe(suporte_.SupportUpload("t1", "image/png", base64De(conteudo + "x"))),
              "arquivo grande demais (máx. 16 MB)");
    EXPECT_EQ(pedidos().size(), 1U);
}

TEST_F(SuporteTest, AnexoRecusadoSemPedido) {
    const std::string tipos = "só aceitamos imagem (JPG, PNG, WEBP) e áudio (OGG, WEBM, MP3)";
    struct Caso {
        const char* tipo;
        std::string conteudo;
        std::string esperado;
    };
    // The type must match exactly: upper case, a trailing space or a codecs parameter is enough to
    // refuse it. With an accepted type the content decides: "aGk" lacks the final "=" of "aGk=",
    // and empty content has its own message.
    const Caso casos[] = {
        {"image/gif", base64De("GIF89a"), tipos},
        {"IMAGE/PNG", base64De("png"), tipos},
        {"image/png ", base64De("png"), tipos},
        {"audio/webm;codecs=opus", base64De("webm"), tipos},
        {"image/png", "não é base64", "arquivo inválido"},
        {"image/png", "aGk", "arquivo inválido"},  // padding missing
        {"image/png", "", "arquivo vazio"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(erroDe(suporte_.SupportUpload("t1", c.tipo, c.conteudo)), c.esperado) << c.tipo;
    EXPECT_TRUE(pedidos().empty());
    // Checks the accepted types directly, without an upload for each.
    for (const char* tipo :
         {"image/jpeg", "image/png", "image/webp", "audio/ogg", "audio/webm", "audio/mpeg"}) {
        EXPECT_TRUE(tipoAceito(tipo)) << tipo;
    }
}

TEST_F(SuporteTest, AnexoBaixadoViraEnderecoData) {
    // A few bytes, and an image of several megabytes that arrives in many pieces into room reserved for it.
    std::string grande(3 * 1024 * 1024 + 1, '\0');
    // The pattern repeats every 253 bytes, which does not line up with power-of-two buffer sizes,
    // so a lost or swapped piece would show. The length, 3 MiB plus 1, is not a multiple of 3, so
    // the base64 also needs padding.
    for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7 % 253);
    const std::pair<std::string, std::string> casos[] = {{"image/png", "\x89PNG\r\n\x1a\n"},
                                                         {"image/webp", grande}};
    for (const auto& [tipo, bytes] : casos) {
        ponteFalsa_.Reply("GET", "/anexo/*", {.headers = {{"Content-Type", tipo}}, .body = bytes});
        auto r = suporte_.SupportAttachment("a/b c");
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_TRUE(*r == "data:" + tipo + ";base64," + base64De(bytes)) << tipo;
        // The page's answer is the same address as a JSON string.
        auto j = suporte_.SupportAttachmentJson("a/b c");
        ASSERT_TRUE(j) << j.error().Text();
        EXPECT_TRUE(*j == DumpCompact(Json(*r))) << tipo;
    }
    // In the path the space becomes %20, unlike the '+' of query values, and the escaped '/' keeps
    // the id a single segment.
    EXPECT_EQ(pedidos().at(0).target, "/anexo/a%2Fb%20c");
}

TEST_F(SuporteTest, AnexoBaixadoRecusado) {
    struct Caso {
        FakeReply resposta;
        std::string esperado;
    };
    // Unlike the other refusals, a 404 passes on the bridge's own text. A reply without a
    // Content-Type is refused just like one with an unsupported type.
    const Caso casos[] = {
        {{.headers = {{"Content-Type", "audio/webm;codecs=opus"}}, .body = "x"},
         "tipo de anexo não suportado"},
        {{.headers = {{"Content-Type", "image/gif"}}, .body = "x"}, "tipo de anexo não suportado"},
        {{.body = "x"}, "tipo de anexo não suportado"},
        {{.status = 404, .body = "anexo não encontrado\n"}, "anexo não encontrado"},
        // Longer than 16 MiB: refused rather than shown cut off.
        {{.headers = {{"Content-Type", "image/jpeg"}}, .body = std::string((16 << 20) + 1, 'j')},
         "não foi possível baixar o anexo"},
    };
    for (const auto& c : casos) {
        ponteFalsa_.Reply("GET", "/anexo/*", c.resposta);
        EXPECT_EQ(erroDe(suporte_.SupportAttachment("a1")), c.esperado) << c.resposta.body.substr(0, 20);
        // The JSON variant must fail with the same text as the plain one.
        EXPECT_EQ(erroDe(suporte_.SupportAttachmentJson("a1")), c.esperado) << c.resposta.body.substr(0, 20);
    }
    // The body stops short of its announced length and the limit runs out while waiting for the rest.
    ponteFalsa_.Reply(
        "GET", "/anexo/*",
        {.headers = {{"Content-Type", "image/jpeg"}, {"Content-Length", "5000"}}, .body = "pouco"});
    // Only 5 of the 5000 announced bytes arrive. The part received must not be returned as a
    // complete attachment, and the 2 s limit keeps the wait short.
    EXPECT_EQ(erroDe(comLimite(std::chrono::seconds(2)).SupportAttachment("a1")),
              "não foi possível baixar o anexo");
}

// SupportAviso returns a plain bool, so every failure has to read as "nothing new": the string
// "sim" is not taken for true, and a 401 gives false instead of an error.
TEST_F(SuporteTest, AvisoNuncaFalha) {
    ponteFalsa_.Reply("GET", "/aviso", {.body = "{\"novo\":true}\n"});
    EXPECT_TRUE(suporte_.SupportAviso());
    ponteFalsa_.Reply("GET", "/aviso", {.body = "{\"novo\":false}\n"});
    EXPECT_FALSE(suporte_.SupportAviso());
    ponteFalsa_.Reply("GET", "/aviso", {.body = "{\"novo\":\"sim\"}"});
    EXPECT_FALSE(suporte_.SupportAviso());
    ponteFalsa_.Reply("GET", "/aviso", {.status = 401, .body = "não autorizado\n"});
    EXPECT_FALSE(suporte_.SupportAviso());
}

}  // namespace
}  // namespace vorn::client
