#include "broker/broker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "logging/writer.hpp"
#include "tests/httpd/test_client.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/wine.hpp"

namespace vorn::broker {
namespace {

using vorn::test::Eventually;

using httpd::Limits;
using httpd::test::Headers;
using httpd::test::Reply;
using httpd::test::TestClient;
using std::chrono::steady_clock;
using namespace std::chrono_literals;
using vorn::test::FakeReply;
using vorn::test::FakeServer;
using vorn::test::RecordedRequest;

// Both ends use this pair: SetUp gives it to the fake server as the expected signer and start()
// gives it to the bridge, so a correctly signed call is recorded with an empty authError.
const vorn::test::MachineKey kKey{"m-42", "chave-da-api"};

// The data folder comes from a base class, which outlives the members, so broker_ can still delete
// its file there while it is being destroyed.
class BrokerTest : public vorn::test::DataDirTest, public ::testing::Test {
  protected:
    void SetUp() override {
        // The entry ending in * stands for the download paths, which carry an attachment id.
        for (const char* path : {"/v1/support/tickets", "/v1/support/messages", "/v1/support/attachments",
                                 "/v1/support/attachments/*"}) {
            for (const char* method : {"GET", "POST"}) server_.RequireSignature(method, path, kKey);
        }
    }

    // Starts a bridge with `limits` and reads broker.json as the desktop client does.
    void start(Limits limits = {}) {
        config::Config cfg;
        cfg.ServerURL = server_.BaseUrl();
        auto client = std::make_shared<const transport::Client>(transport::NewClient(cfg));
        auto b = New(client, kKey.machineId, kKey.apiKey, logger_, dataDir_, limits);
        // ASSERT_ macros work only in functions that return void, so start() hands its results
        // over through the fixture's fields.
        ASSERT_TRUE(b.has_value()) << b.error().Text();
        broker_ = std::move(*b);
        auto started = broker_->Start(service_.Ctx());
        ASSERT_TRUE(started.has_value()) << started.error().Text();
        // Read without waiting: once Start has returned, the file must be complete.
        auto text = ReadFile(accessFile());
        ASSERT_TRUE(text.has_value()) << text.error().Text();
        accessText_ = *text;
        auto j = ParseJson(*text);
        ASSERT_TRUE(j.has_value());
        port_ = static_cast<std::uint16_t>(j->at("porta").get<int>());
        token_ = j->at("token").get<std::string>();
    }

    [[nodiscard]] fs::path accessFile() const { return dataDir_ / "broker.json"; }

    // Reads token_ at the time of the call, so it is useful only after start().
    [[nodiscard]] Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }

    // Opens a new connection for each call, so no call depends on the state an earlier one left. A
    // missing reply is recorded as a failure and replaced by an empty Reply, which lets the test
    // go on.
    Reply call(std::string_view method, std::string_view target, const Headers& headers,
               std::string body = {}) {
        TestClient c(port_);
        EXPECT_TRUE(c.Connected());
        auto r = c.Call(method, target, headers, std::move(body));
        EXPECT_TRUE(r.has_value()) << method << " " << target;
        return r.value_or(Reply{});
    }
    Reply get(std::string_view target) { return call("GET", target, auth()); }
    Reply post(std::string_view target, std::string body, Headers extra = {}) {
        Headers h = auth();
        // Extra headers are appended, so they add to the Authorization header and don't replace
        // it.
        h.insert(h.end(), extra.begin(), extra.end());
        return call("POST", target, h, std::move(body));
    }

    // The requests the fake server got for a path (ignoring the query).
    [[nodiscard]] std::vector<RecordedRequest> forwarded(std::string_view pathPrefix) const {
        // Matching is by prefix, so asking for /v1/support/attachments also returns downloads
        // below that path. The requests are copied and keep their recorded order.
        std::vector<RecordedRequest> out;
        for (auto& r : server_.Requests()) {
            if (r.Path().starts_with(pathPrefix)) out.push_back(r);
        }
        return out;
    }

    static void expectText(const Reply& r, int status, std::string_view message) {
        EXPECT_EQ(r.status, status);
        // The whole body is compared, so message is given without the newline that ends the
        // bridge's plain-text replies.
        EXPECT_EQ(r.body, std::string(message) + "\n");
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }

    FakeServer server_;
    // logger_ is initialised from log_, so log_ has to be declared before it.
    std::shared_ptr<logging::MemoryWriter> log_ = std::make_shared<logging::MemoryWriter>();
    std::shared_ptr<logging::Logger> logger_ = std::make_shared<logging::Logger>(log_);
    // Parent context of the bridge. Cancelling it only asks for the stop, so tests poll for the
    // effects afterwards.
    CancelScope service_ = WithCancel(Context::Background());
    // Declared after server_, logger_ and service_, so it is destroyed before them and can finish
    // its stop while they still exist.
    std::unique_ptr<Broker> broker_;
    std::string accessText_;
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(BrokerTest, PublishesPortAndTokenAndLogsTheAddress) {
    start();
    // The comparison is exact: porta comes first, with no spaces and no final newline.
    EXPECT_EQ(accessText_, fmt::format(R"({{"porta":{},"token":"{}"}})", port_, token_));
    ASSERT_EQ(token_.size(), 64u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(get("/aviso").status, 200);
    const auto messages = log_->Messages();
    // One message in total, so the request just served added no line, and the line that is there
    // doesn't hold the token.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], fmt::format("ponte local do suporte ouvindo em 127.0.0.1:{}", port_));

    // Every bridge draws its own token.
    auto other = New(nullptr, "m", "k", logger_, dataDir_);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE((*other)->Start(service_.Ctx()).has_value());
    // The second bridge has written over the same broker.json, so the file now describes that one.
    // Both are listening at this point, so their ports must differ.
    auto j = ParseJson(*ReadFile(accessFile()));
    EXPECT_NE(j->at("token").get<std::string>(), token_);
    EXPECT_NE(j->at("porta").get<int>(), port_);
}

TEST_F(BrokerTest, TokenCheck) {
    start();
    const std::string bearer = "Bearer " + token_;
    std::string other = token_;
    // Changes one character inside the token, keeping the length and the hex alphabet, so only a
    // comparison of the content can tell the two apart.
    other[10] = other[10] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        Headers headers;
        bool accepted;
    };
    // Two forms pass: the token alone, or the exact word Bearer, one space and the token. A
    // non-empty Origin or a Sec-Fetch-Mode header, which browsers add to requests, causes a
    // refusal even when the token is right and the origin is the bridge's own.
    const std::vector<Case> cases = {
        {"Bearer and the token", {{"Authorization", bearer}}, true},
        {"the bare token", {{"Authorization", token_}}, true},
        {"an empty Origin header", {{"Authorization", bearer}, {"Origin", ""}}, true},
        {"bearer in lower case", {{"Authorization", "bearer " + token_}}, false},
        {"two spaces after Bearer", {{"Authorization", "Bearer  " + token_}}, false},
        {"another scheme", {{"Authorization", "Basic " + token_}}, false},
        {"one more character", {{"Authorization", bearer + "0"}}, false},
        {"one character less", {{"Authorization", bearer.substr(0, bearer.size() - 1)}}, false},
        {"another token", {{"Authorization", "Bearer " + other}}, false},
        {"no Authorization", {}, false},
        {"an empty Authorization", {{"Authorization", ""}}, false},
        {"the bridge's own Origin",
         {{"Authorization", bearer}, {"Origin", fmt::format("http://127.0.0.1:{}", port_)}},
         false},
        {"a Sec-Fetch-Mode header", {{"Authorization", bearer}, {"Sec-Fetch-Mode", "cors"}}, false},
        {"the right token second", {{"Authorization", "Bearer x"}, {"Authorization", bearer}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = call("GET", "/aviso", c.headers);
        if (c.accepted) {
            EXPECT_EQ(r.status, 200);
        } else {
            expectText(r, 401, "não autorizado");
        }
        // A refused request is never forwarded.
        const Reply list = call("GET", "/chamados", c.headers);
        // For accepted cases the status isn't checked, as no reply has been scripted for this
        // path; they matter for the count after the loop.
        if (!c.accepted) expectText(list, 401, "não autorizado");
    }
    const auto accepted = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.accepted; });
    // Three of the fourteen cases are accepted, so exactly three requests may have reached the
    // server.
    EXPECT_EQ(forwarded("/v1/support/tickets").size(), static_cast<std::size_t>(accepted));
}

// HTTP drops white space around a header value before the bridge sees it, so the exact comparison is
// checked on the header list itself.
TEST(Autorizado, ComparesTheValueExactly) {
    const std::string token(64, 'a');
    // The header name matches in any case; only the value is compared exactly.
    EXPECT_TRUE(autorizado({{"authorization", "Bearer " + token}}, token));
    EXPECT_FALSE(autorizado({{"Authorization", "Bearer " + token + " "}}, token));
    EXPECT_FALSE(autorizado({{"Authorization", " " + token}}, token));
    // Any non-empty Origin is enough for a refusal, including the text "null".
    EXPECT_FALSE(autorizado({{"Authorization", "Bearer " + token}, {"origin", "null"}}, token));
}

TEST_F(BrokerTest, RouterAnswers404And405WithoutToken) {
    start();
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    };
    // Paths match exactly: a trailing slash isn't ignored, and an attachment id must be one
    // non-empty segment. Allow lists HEAD wherever GET is served, and /anexo without an id takes
    // only POST.
    const std::vector<Case> cases = {
        {"GET", "/nada", 404, ""},
        {"GET", "/chamados/", 404, ""},
        {"GET", "/anexo/", 404, ""},
        {"GET", "/anexo/a/b", 404, ""},
        {"GET", "/", 404, ""},
        {"POST", "/aviso", 405, "GET, HEAD"},
        {"DELETE", "/chamados", 405, "GET, HEAD, POST"},
        {"PUT", "/anexo", 405, "POST"},
        {"POST", "/anexo/x", 405, "GET, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // No headers are sent, so a token check placed before the routing would turn these answers
        // into 401.
        const Reply r = call(c.method, c.target, {});
        if (c.status == 404) {
            expectText(r, 404, "404 page not found");
        } else {
            expectText(r, 405, "Method Not Allowed");
            EXPECT_EQ(r.Header("Allow"), c.allow);
        }
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BrokerTest, HeadOnAGetRouteRunsItsHandlerAndSendsNoBody) {
    start();
    broker_->MarcarAviso();
    const Reply head = call("HEAD", "/aviso", auth());
    EXPECT_EQ(head.status, 200);
    // The length is that of the body a GET would have had, 14 bytes with the newline, although
    // none of it is sent.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(std::string_view("{\"novo\":true}\n").size()));
    EXPECT_EQ(head.body, "");
    // The HEAD request ran the handler and so used up the notice; a GET after it finds nothing
    // new.
    EXPECT_EQ(get("/aviso").body, "{\"novo\":false}\n");
    EXPECT_EQ(call("HEAD", "/aviso", {}).status, 401);
}

TEST_F(BrokerTest, NoticeIsReportedOnceHoweverOftenItWasRaised) {
    start();
    EXPECT_EQ(get("/aviso").body, "{\"novo\":false}\n");
    broker_->MarcarAviso();
    // The notice is a flag and not a count: the second call changes nothing, and one read clears
    // it.
    broker_->MarcarAviso();
    const Reply first = get("/aviso");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.Header("Content-Type"), "application/json");
    EXPECT_EQ(first.body, "{\"novo\":true}\n");
    EXPECT_EQ(get("/aviso").body, "{\"novo\":false}\n");
}

TEST_F(BrokerTest, ListingIsForwardedSignedAndReencodedWithMarkupEscaped) {
    server_.Reply("GET", "/v1/support/tickets",
                  {.body = R"([{"id":"t1","number":7,"assunto":"<b>a & b</b>","status":"aberto","extra":1,)"
                           R"("closed_at":"2025-03-01T10:00:00Z"}])"});
    start();
    const Reply r = get("/chamados");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // The bridge decodes the list and writes it again with its own fields in a fixed order. The
    // unknown "extra" is dropped and absent texts become empty strings. closed_at is there because
    // the server sent it; OpeningATicketForwardsTheFourTexts shows it left out otherwise.
    EXPECT_EQ(r.body, R"([{"id":"t1","number":7,"hostname":"","categoria":"","urgencia":"",)"
                      R"("assunto":"\u003cb\u003ea \u0026 b\u003c/b\u003e","descricao":"","status":"aberto",)"
                      R"("opened_at":"","closed_at":"2025-03-01T10:00:00Z","last_message_at":""}])"
                      "\n");
    const auto reqs = forwarded("/v1/support/tickets");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].authError, "");
    // The client's local token stops at the bridge; the call to the server carries the machine's
    // API key instead.
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + kKey.apiKey);

    server_.Reply("GET", "/v1/support/tickets", {.body = "null"});
    // A null list stays null and isn't turned into an empty array.
    EXPECT_EQ(get("/chamados").body, "null\n");
}

TEST_F(BrokerTest, FailedForwardIs502WithTheTransportText) {
    server_.Reply("GET", "/v1/support/tickets", {.status = 503, .body = "em manutenção"});
    start();
    // The server's 503 isn't passed on as the status: the bridge answers 502 and keeps the
    // original status and body in the text.
    expectText(get("/chamados"), 502, "transport: /v1/support/tickets: status 503: em manutenção");
}

TEST_F(BrokerTest, MessagesQueryIsNormalisedBeforeForwarding) {
    server_.Reply("GET", "/v1/support/messages",
                  {.body = R"([{"id":"m1","seq":3,"ticket_id":"t1","autor":"staff","corpo":""}])"});
    start();
    // after is read as a signed 64-bit number. Missing, empty, non-numeric and negative values
    // become 0, and one that is too large becomes the maximum, 9223372036854775807. %2B7 decodes
    // to +7 and is sent as 7. The first of two after values counts, and an empty ticket is left
    // out.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/mensagens", "after=0"},
        {"/mensagens?after=-5", "after=0"},
        {"/mensagens?after=abc", "after=0"},
        {"/mensagens?after=", "after=0"},
        {"/mensagens?after=42&ticket=t-1", "after=42&ticket=t-1"},
        {"/mensagens?after=%2B7", "after=7"},
        {"/mensagens?after=99999999999999999999", "after=9223372036854775807"},
        {"/mensagens?after=-99999999999999999999", "after=0"},
        {"/mensagens?ticket=a+b", "after=0&ticket=a+b"},
        {"/mensagens?ticket=a%26b&after=3", "after=3&ticket=a%26b"},
        {"/mensagens?after=1&after=2&ticket=", "after=1"},
    };
    for (const auto& [target, query] : cases) {
        SCOPED_TRACE(target);
        const Reply r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body,
                  R"([{"id":"m1","seq":3,"ticket_id":"t1","autor":"staff","corpo":"","created_at":""}])"
                  "\n");
        // Each case forwards one request, so the last one recorded belongs to this case.
        const RecordedRequest last = server_.Requests().back();
        EXPECT_EQ(last.target, "/v1/support/messages?" + query);
        EXPECT_EQ(last.authError, "");
    }
}

TEST_F(BrokerTest, OpeningATicketForwardsTheFourTexts) {
    server_.Reply("POST", "/v1/support/tickets",
                  {.body = R"({"id":"t9","number":12,"assunto":"Impressora"})"});
    start();
    const Reply r =
        post("/chamados", R"({"urgencia":"alta","assunto":"Impressora","descricao":"não imprime",)"
                          R"("categoria":"impressora","outra":1})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"id":"t9","number":12,"hostname":"","categoria":"","urgencia":"","assunto":"Impressora",)"
              R"("descricao":"","status":"","opened_at":"","last_message_at":""})"
              "\n");
    const auto reqs = forwarded("/v1/support/tickets");
    ASSERT_EQ(reqs.size(), 1u);
    // The order is the bridge's own, not the client's, which sent urgencia first; the unknown
    // field "outra" isn't forwarded.
    EXPECT_EQ(
        reqs[0].body,
        R"({"categoria":"impressora","urgencia":"alta","assunto":"Impressora","descricao":"não imprime"})");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

TEST_F(BrokerTest, SendingAMessageForwardsTheEnvio) {
    server_.Reply("POST", "/v1/support/messages", {.body = R"({"id":"m1","seq":1,"ticket_id":"t1"})"});
    start();
    EXPECT_EQ(post("/mensagens", R"({"ticket_id":"t1","corpo":"olá"})").status, 200);
    EXPECT_EQ(post("/mensagens", R"({"ticket_id":"t1","corpo":null,"attachment_id":"a7"})").status, 200);
    const auto reqs = forwarded("/v1/support/messages");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"ticket_id":"t1","corpo":"olá"})");
    // A null corpo is sent as an empty text, whereas attachment_id appears only when the client
    // gave one, as the first request shows.
    EXPECT_EQ(reqs[1].body, R"({"ticket_id":"t1","corpo":"","attachment_id":"a7"})");
}

TEST_F(BrokerTest, UndecodableJsonBodiesAre400AndNotForwarded) {
    start();
    // Well-formed JSON of the right shape, so its size alone is the reason for the refusal.
    const std::string big = R"({"assunto":")" + std::string(40 * 1024, 'x') + R"("})";
    // Being valid JSON isn't enough: null and arrays are refused because an object is required,
    // and so are known fields of the wrong type. An oversized body gets the same 400 and not a
    // 413.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/chamados", ""},           {"/chamados", "   "},
        {"/chamados", "{"},          {"/chamados", "[]"},
        {"/chamados", "null"},       {"/chamados", R"({"assunto":5})"},
        {"/chamados", big},          {"/mensagens", ""},
        {"/mensagens", "texto"},     {"/mensagens", R"({"corpo":true})"},
        {"/mensagens", R"(["t1"])"}, {"/mensagens", big},
    };
    for (const auto& [target, body] : cases) {
        SCOPED_TRACE(target + " " + body.substr(0, 20));
        expectText(post(target, body), 400, "corpo inválido");
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BrokerTest, JsonBodyOfExactlyTheLimitIsAccepted) {
    server_.Reply("POST", "/v1/support/tickets", {.body = "{}"});
    start();
    const std::string prefix = R"({"assunto":")";
    // The 2 taken off is the closing quote and brace, so prefix, filler and ending add up to
    // exactly the limit.
    const std::string body = prefix + std::string(kJsonBodyLimit - prefix.size() - 2, 'x') + R"("})";
    ASSERT_EQ(body.size(), kJsonBodyLimit);
    EXPECT_EQ(post("/chamados", body).status, 200);
    EXPECT_EQ(forwarded("/v1/support/tickets").size(), 1u);
}

TEST_F(BrokerTest, UploadForwardsTheBytesWithTheirType) {
    server_.Reply("POST", "/v1/support/attachments",
                  {.body = R"({"attachment_id":"a1","kind":"imagem","mime":"image/png","size_bytes":6})"});
    start();
    // The length is given because the bytes contain a NUL, which would otherwise end the string
    // after "PNG".
    const std::string bytes("PNG\0\x01\xff", 6);
    const Reply typed = post("/anexo?ticket=t+1", bytes, {{"Content-Type", "image/png"}});
    EXPECT_EQ(typed.status, 200);
    EXPECT_EQ(typed.body, R"({"attachment_id":"a1","kind":"imagem","mime":"image/png","size_bytes":6})"
                          "\n");
    EXPECT_EQ(post("/anexo", bytes).status, 200);
    const auto reqs = forwarded("/v1/support/attachments");
    ASSERT_EQ(reqs.size(), 2u);
    // The + is decoded to a space and encoded again, so the ticket arrives unchanged.
    EXPECT_EQ(reqs[0].target, "/v1/support/attachments?ticket=t+1");
    EXPECT_EQ(reqs[0].body, bytes);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "image/png");
    EXPECT_EQ(reqs[0].authError, "");
    // A missing ticket is sent as an empty parameter here, unlike in the message query, which
    // leaves it out.
    EXPECT_EQ(reqs[1].target, "/v1/support/attachments?ticket=");
    // An upload without a type goes out as application/json.
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
}

TEST_F(BrokerTest, UploadOverTheCapIsRefusedInsteadOfCut) {
    server_.Reply("POST", "/v1/support/attachments", {.body = R"({"attachment_id":"a1"})"});
    start();
    // Exactly at the cap, which must still pass; the single byte added further down tips it over.
    std::string exact(kUploadLimit, 'z');
    const Reply whole = post("/anexo?ticket=t1", exact, {{"Content-Type", "audio/ogg"}});
    EXPECT_EQ(whole.status, 200) << whole.body;
    ASSERT_EQ(forwarded("/v1/support/attachments").size(), 1u);
    EXPECT_EQ(forwarded("/v1/support/attachments")[0].body.size(), kUploadLimit);

    exact.push_back('z');
    expectText(post("/anexo?ticket=t1", exact, {{"Content-Type", "audio/ogg"}}), 413,
               "arquivo grande demais (máx. 20 MB)");

    // Without a declared length the cap is found while reading.
    TestClient c(port_);
    std::string req =
        "POST /anexo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nAuthorization: Bearer " + token_ +
        "\r\n\r\n";
    const std::string chunk(1024 * 1024, 'q');
    // 21 chunks of 1 MiB exceed the cap of 20 MB. Chunk sizes are written in hex, so each header
    // reads 100000.
    for (int i = 0; i < 21; ++i) req += fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n";
    req += "0\r\n\r\n";
    c.Send(req);
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 413);
    // Still the one accepted upload: neither refused body was forwarded, not even in part.
    EXPECT_EQ(forwarded("/v1/support/attachments").size(), 1u);
}

TEST_F(BrokerTest, DownloadPassesBytesAndTypeWithProtectiveHeaders) {
    const std::string bytes("OggS\0\x02", 6);
    server_.Reply("GET", "/v1/support/attachments/*",
                  {.headers = {{"Content-Type", "audio/ogg"}}, .body = bytes});
    start();
    const Reply r = get("/anexo/x%2Fy");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.Header("Content-Type"), "audio/ogg");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    // With nosniff this keeps a browser from guessing another type or running the file as a page
    // with scripts of its own.
    EXPECT_EQ(r.Header("Content-Security-Policy"), "default-src 'none'; sandbox");
    const auto reqs = forwarded("/v1/support/attachments/");
    ASSERT_EQ(reqs.size(), 1u);
    // The escaped slash belongs to the id, so the route matches one segment and the id is escaped
    // again for the server. A plain slash, as in /anexo/a/b, gives 404.
    EXPECT_EQ(reqs[0].target, "/v1/support/attachments/x%2Fy");
    EXPECT_EQ(reqs[0].authError, "");

    server_.Reply("GET", "/v1/support/attachments/*", {.body = "sem tipo"});
    const Reply untyped = get("/anexo/a1");
    EXPECT_EQ(untyped.status, 200);
    // The value is empty, as opposed to nullopt for a header that isn't there; the bridge doesn't
    // guess a type.
    EXPECT_EQ(untyped.Header("Content-Type"), "");

    // A file larger than what the bridge holds back is passed on with the length the server declared.
    std::string large(3 * 1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, which doesn't divide the usual power-of-two block
    // sizes, so a lost, repeated or swapped block would show.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    server_.Reply("GET", "/v1/support/attachments/*",
                  {.headers = {{"Content-Type", "image/png"}}, .body = large});
    const Reply big = get("/anexo/a2");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.Header("Content-Length"), std::to_string(large.size()));
    EXPECT_EQ(big.Header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(big.Header("Content-Security-Policy"), "default-src 'none'; sandbox");
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
    EXPECT_TRUE(big.body == large);
}

// The server sends the first megabyte and then nothing more: only a bridge that passes the file on as it
// arrives (instead of holding it whole) can deliver those bytes now. When the server's reply breaks off,
// the bridge's is cut, never completed.
TEST_F(BrokerTest, LargeDownloadIsPassedOnAsItArrivesAndCutWhenTheServerStops) {
    if (test::UnderWine()) {
        GTEST_SKIP()
            << "Wine's WinHttpReadData hands over the end of a chunk only once the next chunk's header "
               "has arrived, so the last bytes before the server stops never reach the bridge there";
    }
    constexpr std::size_t kArrived = 1024 * 1024;
    server_.Reply("GET", "/v1/support/attachments/*",
                  {.headers = {{"Content-Type", "image/png"}},
                   .body = std::string(kArrived, 'p'),
                   .chunked = true,
                   .chunkSize = 64 * 1024,
                   .hang = true});
    start();
    TestClient c(port_);
    ASSERT_TRUE(c.SendRequest("GET", "/anexo/grande", auth()));
    std::string raw;
    const bool arrived = c.ReadRaw(raw, [&](std::string_view got) {
        // Counting the letter passes over the chunk sizes and line ends mixed into the raw stream,
        // as they never contain a 'p'.
        return static_cast<std::size_t>(std::count(got.begin(), got.end(), 'p')) >= kArrived;
    });
    ASSERT_TRUE(arrived) << raw.size() << " bytes";
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw.substr(0, 200);
    EXPECT_NE(raw.find("Content-Type: image/png\r\n"), std::string::npos);
    EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    // Breaks off the reply the server had left hanging, after the client already holds the first
    // part.
    server_.Stop();
    std::size_t more = 0;
    EXPECT_TRUE(c.ClosedWithin(10s, &more));
    EXPECT_EQ(more, 0u);  // no last chunk: the client cannot take the megabyte for the whole file
}

// Forwarded calls run on the server's bounded pool: past its places a call is refused at once, instead of
// each waiting request holding a thread of its own.
TEST_F(BrokerTest, ForwardedCallsBeyondThePoolAreRefusedAtOnce) {
    server_.Reply("GET", "/v1/support/tickets", {.body = "[]", .delay = 10min});
    // One worker and no queue: a single forwarded call fills the pool, and the next has nowhere to
    // wait.
    start({.workers = 1, .queue = 0});
    TestClient running(port_);
    ASSERT_TRUE(running.SendRequest("GET", "/chamados", auth()));
    // Once the server has the first request, the only worker is surely busy. Without this wait the
    // second call could take its place.
    ASSERT_TRUE(server_.WaitForRequests(1, WithTimeout(Context::Background(), 10s).Ctx()));
    expectText(get("/chamados"), 503, "muitos pedidos ao mesmo tempo; tente novamente");
    EXPECT_EQ(get("/aviso").status, 200);  // the notice needs no worker
    EXPECT_EQ(forwarded("/v1/support/tickets").size(), 1u);
    server_.Stop();
    auto r = running.Read();
    ASSERT_TRUE(r.has_value());
    // The held call fails when the server stops, so it ends as an ordinary failed forward and not
    // as a 503.
    EXPECT_EQ(r->status, 502);
}

TEST_F(BrokerTest, DownloadFailureOfAnyKindIs404) {
    server_.Reply("GET", "/v1/support/attachments/*", {.status = 500, .body = "erro interno"});
    start();
    // A server error and, below, a dropped connection give the same 404, whereas a failed listing
    // gives 502 with the cause in its text.
    expectText(get("/anexo/a1"), 404, "anexo não encontrado");
    server_.Reply("GET", "/v1/support/attachments/*", {.close = true});
    expectText(get("/anexo/a1"), 404, "anexo não encontrado");
}

TEST_F(BrokerTest, StopDeletesTheAccessFileAndClosesThePort) {
    start();
    ASSERT_TRUE(fs::exists(accessFile()));
    service_.Cancel();
    // Cancel returns before the stop is done, so both effects are polled for.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(accessFile()); }));
    EXPECT_TRUE(Eventually([&] { return !TestClient(port_).Connected(); }));
}

TEST_F(BrokerTest, DestroyingTheBrokerAlsoStopsIt) {
    start();
    broker_.reset();
    // Checked without polling: the destructor must not return until the file is gone and the port
    // is closed.
    EXPECT_FALSE(fs::exists(accessFile()));
    EXPECT_FALSE(TestClient(port_).Connected());
}

// After a restart the new agent may have published its own broker.json before this one is done; this one
// deletes only the file that still names it.
TEST_F(BrokerTest, StopLeavesAnAccessFileThatIsNoLongerItsOwn) {
    start();
    const std::string successor = R"({"porta":1,"token":"de quem veio depois"})";
    // Replaces the file while the bridge still runs, so what it finds at its stop is no longer
    // what it wrote.
    ASSERT_TRUE(WriteFileAtomic(accessFile(), successor).has_value());
    broker_.reset();
    EXPECT_FALSE(TestClient(port_).Connected());
    auto left = ReadFile(accessFile());
    ASSERT_TRUE(left.has_value()) << "the successor's broker.json was deleted";
    EXPECT_EQ(*left, successor);
}

TEST_F(BrokerTest, RequestInFlightFinishesDuringShutdownWhileNewConnectionsAreRefused) {
    server_.Reply("GET", "/v1/support/tickets", {.body = "[]", .delay = 10min});
    start();
    TestClient inFlight(port_);
    ASSERT_TRUE(inFlight.SendRequest("GET", "/chamados", auth()));
    // The call has to be in flight before the cancel; otherwise the stop could come first and the
    // request be refused.
    ASSERT_TRUE(server_.WaitForRequests(1, WithTimeout(Context::Background(), 10s).Ctx()));
    service_.Cancel();
    EXPECT_TRUE(Eventually([&] { return !TestClient(port_).Connected(); }));
    server_.SendDelayedRepliesNow();  // the forwarded call ends only once the bridge refuses new connections
    const auto r = inFlight.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[]\n");
    // The reply is complete, but the connection isn't offered for reuse, as the bridge is
    // stopping.
    EXPECT_FALSE(r->keepAlive);
    // Polled, because the file may go only after the last reply has been sent.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(accessFile()); }));
}

// A client that goes away cancels its forwarded call: nothing is left in flight, so the stop does not wait
// for the (long) grace.
TEST_F(BrokerTest, ClientThatGoesAwayCancelsItsForwardedCall) {
    server_.Reply("GET", "/v1/support/tickets", {.body = "[]", .delay = 10min});
    // With a grace of 10 minutes, a forwarded call that outlived its client would hold up the stop
    // far beyond what the test waits for.
    start({.shutdown = 10min});
    {
        TestClient gone(port_);
        ASSERT_TRUE(gone.SendRequest("GET", "/chamados", auth()));
        // Closing sooner could drop the request before it was forwarded, and there would be no
        // call to cancel.
        ASSERT_TRUE(server_.WaitForRequests(1, WithTimeout(Context::Background(), 10s).Ctx()));
        gone.Close();
    }
    // Whenever the bridge notices the client has gone (before the stop or during its grace), the call ends.
    service_.Cancel();
    EXPECT_TRUE(Eventually([&] { return !fs::exists(accessFile()); }));
    if (fs::exists(accessFile())) server_.Stop();  // let the teardown finish after a failure
}

// The client reads nothing: the bridge's write stalls once the (small) socket buffers are full, the write
// limit cuts the connection, and the download from the server is abandoned, which the server sees as a
// reply it could not finish. That event, not a pause, tells the test the cut has happened.
TEST_F(BrokerTest, ReplyThatIsNotReadIsCutAtTheWriteLimit) {
    server_.Reply("GET", "/v1/support/attachments/*",
                  {.headers = {{"Content-Type", "image/png"}}, .body = std::string(kUploadLimit, 'p')});
    // Only the write limit is shortened; the body is as large as an upload may be, so it can't fit
    // in the socket buffers and end normally.
    start({.write = 200ms});
    TestClient c(port_, 64 * 1024);
    ASSERT_TRUE(c.SendRequest("GET", "/anexo/grande", auth()));
    EXPECT_TRUE(server_.WaitForBrokenReplies(1, WithTimeout(Context::Background(), 30s).Ctx()));
    std::size_t bytes = 0;
    EXPECT_TRUE(c.ClosedWithin(10s, &bytes));
    // Some bytes may have been buffered before the cut, so the test asks only that the file is
    // incomplete.
    EXPECT_LT(bytes, kUploadLimit);
    // The cut affects that one connection; the bridge goes on serving others.
    EXPECT_EQ(get("/aviso").status, 200);
}

TEST_F(BrokerTest, StartFailsWhenTheAccessFileCannotBeWritten) {
    // A folder where broker.json should be: the write fails and the listener is closed again.
    fs::create_directories(accessFile() / "x");
    auto b = New(nullptr, "m", "k", logger_, dataDir_);
    ASSERT_TRUE(b.has_value());
    auto started = (*b)->Start(service_.Ctx());
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().Text().starts_with("broker: gravar acesso: ")) << started.error().Text();
    // The line with the address is logged only once the start has succeeded, so a failed one
    // leaves the log empty.
    EXPECT_TRUE(log_->Messages().empty());
}

}  // namespace
}  // namespace vorn::broker
