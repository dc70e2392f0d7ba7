/*
 * Exercises the API client against a local fake server that records requests and can check their
 * signatures. Each test sets the replies and signature rules for its routes first, then calls the
 * client, then looks at both the returned result and the last recorded request. The signing and
 * escaping helpers are also tested alone, because a signed request passes only if client and
 * server build the same canonical text. The rest covers how each endpoint turns a status and body
 * into a value or an error text, which differs between endpoints.
 */
#include "transport/client.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::transport {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::RecordedRequest;

const test::MachineKey kKey{"m-42", "chave-da-api"};

class ClientTest : public ::testing::Test {
  protected:
    // Builds a new client on each call. The suffix is appended to the server's address, which lets
    // a test try base addresses with trailing slashes or a path prefix.
    Client client(const std::string& suffix = "") {
        config::Config cfg;
        cfg.ServerURL = server_.BaseUrl() + suffix;
        return NewClient(cfg);
    }
    const Context ctx_ = Context::Background();
    FakeServer server_;
};

// The lines are timestamp, nonce, machine id, method, path and body digest, joined by line breaks
// with none at the end. The method is put in upper case, so "post" signs as "POST", and an empty
// body still contributes a digest line.
TEST(Signing, CanonicalStringIsSixLinesWithTheBodyDigest) {
    const std::string c =
        canonicalString("2025-03-01T14:05:09Z", std::string(32, 'a'), "m-1", "post", "/api/v1/ingest", "");
    EXPECT_EQ(c, "2025-03-01T14:05:09Z\n" + std::string(32, 'a') +
                     "\nm-1\nPOST\n/api/v1/ingest\n"
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Signing, EveryRequestGetsAFreshNonce) {
    auto a = signRequest("k", "m", "GET", "/x", "");
    auto b = signRequest("k", "m", "GET", "/x", "");
    ASSERT_TRUE(a && b);
    // The form 2025-03-01T14:05:09Z has 20 characters: 10 for the date, 8 for the time, plus T and
    // Z.
    EXPECT_EQ(a->timestamp.size(), 20u);
    EXPECT_EQ(a->nonce.size(), 32u);
    EXPECT_NE(a->nonce, b->nonce);
    // Both calls may fall in the same second with the same key and path, so it is the nonce that
    // makes the signatures differ.
    EXPECT_NE(a->signature, b->signature);
}

TEST(Escaping, QueryAndPathRules) {
    EXPECT_EQ(QueryEscape("a b"), "a+b");
    // Escaping works on UTF-8 bytes, so ç becomes two escapes, %C3%A7.
    EXPECT_EQ(QueryEscape("x/y?&=ç~-_."), "x%2Fy%3F%26%3D%C3%A7~-_.");
    EXPECT_EQ(PathEscape("x/y"), "x%2Fy");
    // A path segment writes a space as %20, not as a plus sign, and keeps $&+:=@ as they are,
    // while the semicolon, comma and question mark are escaped.
    EXPECT_EQ(PathEscape("a b;c,d?$&+:=@~"), "a%20b%3Bc%2Cd%3F$&+:=@~");
    // A segment of dots alone would be a step in the path, not a name: its dots are escaped.
    EXPECT_EQ(PathEscape(".."), "%2E%2E");
    EXPECT_EQ(PathEscape("."), "%2E");
    // Three dots have no special meaning in a path, and in "../x" the escaped slash already makes
    // the whole text one ordinary segment.
    EXPECT_EQ(PathEscape("..."), "...");
    EXPECT_EQ(PathEscape("../x"), "..%2Fx");
    EXPECT_EQ(PathEscape("v1.2"), "v1.2");
}

// Every request the client signs must pass the server's own check, whatever the base address looks like.
TEST_F(ClientTest, SignedRequestsPassTheServersCheckWithPrefixesAndTrailingSlashes) {
    for (const char* suffix : {"", "/", "///", "/api", "/api//"}) {
        // This is the path part that must survive once trailing slashes are dropped: "/api//"
        // gives "/api", and "///" gives nothing.
        const std::string prefix = std::string(suffix).starts_with("/api") ? "/api" : "";
        server_.Reply("GET", prefix + "/v1/support/tickets", {.status = 200, .body = "[]"});
        server_.RequireSignature("GET", prefix + "/v1/support/tickets", kKey);
        auto list = client(suffix).ListarChamados(ctx_, kKey.machineId, kKey.apiKey);
        ASSERT_TRUE(list.has_value()) << suffix << ": " << list.error().Text();
        // The outer result tells whether the call worked and the inner optional whether the server
        // sent a list; "[]" is a list that is present but empty.
        ASSERT_TRUE(list->has_value());
        EXPECT_TRUE((*list)->empty());
        const RecordedRequest r = server_.Requests().back();
        EXPECT_EQ(r.authError, "") << suffix;
        EXPECT_EQ(r.target, prefix + "/v1/support/tickets") << suffix;
        EXPECT_EQ(r.body, "");
        // A GET may leave the length out or send it as 0, but it must not announce a body.
        EXPECT_FALSE(r.Header("Content-Length").has_value() && r.Header("Content-Length") != "0");
        EXPECT_EQ(r.Header("Authorization"), "Bearer chave-da-api");
        EXPECT_EQ(r.Header("X-Vorn-Machine-Id"), "m-42");
    }
}

TEST_F(ClientTest, MessageQueryIsNotSignedAndEscapedIdsAreSignedDecoded) {
    server_.Reply("GET", "/v1/support/messages", {.status = 200, .body = "null"});
    server_.RequireSignature("GET", "/v1/support/messages", kKey);
    server_.Reply("GET", "/v1/support/attachments/*",
                  {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = "PNG"});
    server_.RequireSignature("GET", "/v1/support/attachments/*", kKey);
    Client c = client();

    // An empty ticket is left out of the query, while the after value is sent even when it is 0 or
    // negative.
    auto none = c.MensagensDoChamado(ctx_, kKey.machineId, kKey.apiKey, "", 0);
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_FALSE(none->has_value());  // null stays "no list"
    EXPECT_EQ(server_.Requests().back().target, "/v1/support/messages?after=0");

    ASSERT_TRUE(c.MensagensDoChamado(ctx_, kKey.machineId, kKey.apiKey, "a b", -3).has_value());
    EXPECT_EQ(server_.Requests().back().target, "/v1/support/messages?after=-3&ticket=a+b");
    EXPECT_EQ(server_.Requests().back().authError, "");

    // Each id must stay a single path segment. Sent unescaped, "../tickets" would point at the
    // ticket list, but as "..%2Ftickets" it remains an attachment name, and the signature check
    // still has to pass.
    for (const auto& [id, target] : {std::pair{"x/y", "/v1/support/attachments/x%2Fy"},
                                     std::pair{"com espaço", "/v1/support/attachments/com%20espa%C3%A7o"},
                                     std::pair{"..", "/v1/support/attachments/%2E%2E"},
                                     std::pair{"../tickets", "/v1/support/attachments/..%2Ftickets"}}) {
        auto a = c.BaixarAnexo(ctx_, kKey.machineId, kKey.apiKey, id);
        ASSERT_TRUE(a.has_value()) << a.error().Text();
        EXPECT_EQ(a->data, "PNG");
        EXPECT_EQ(a->contentType, "image/png");
        EXPECT_EQ(server_.Requests().back().target, target);
        EXPECT_EQ(server_.Requests().back().authError, "") << id;
    }
}

TEST_F(ClientTest, RepliesAreReadByStatusAndShape) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string wantError;  // empty: success
    };
    const std::string big(10 * 1024, 'x');
    // Only 200 and 202 count as success here, and only the first JSON value is read, so text after
    // it does no harm. An empty body is an error even with status 200. The 10,240-byte error body
    // is cut to its first 2,048 bytes in the error text.
    const Case cases[] = {
        {"200", {.status = 200, .body = R"({"id":"t1","number":7,"extra":1})"}, ""},
        {"202 like 200", {.status = 202, .body = R"({"id":"t1","number":7} trailing)"}, ""},
        {"204 is an error", {.status = 204}, "transport: /v1/support/tickets: status 204: "},
        {"empty 200", {.status = 200, .body = ""}, "transport: /v1/support/tickets: parsear resposta: EOF"},
        {"10 kB error body",
         {.status = 503, .body = big},
         "transport: /v1/support/tickets: status 503: " + big.substr(0, 2048)},
        {"wrong type",
         {.status = 200, .body = R"({"number":"sete"})"},
         "transport: /v1/support/tickets: parsear resposta: json: o campo number não é inteiro"},
    };
    for (const auto& c : cases) {
        server_.Reply("POST", "/v1/support/tickets", c.reply);
        auto t =
            client().AbrirChamado(ctx_, kKey.machineId, kKey.apiKey, {"rede", "alta", "sem internet", "x"});
        if (c.wantError.empty()) {
            ASSERT_TRUE(t.has_value()) << c.name << ": " << t.error().Text();
            EXPECT_EQ(t->ID, "t1");
            EXPECT_EQ(t->Number, 7);
            // Fields the client does not know are dropped and do not reappear when the ticket is
            // written out again.
            EXPECT_EQ(DumpCompact(ToJson(*t)).find("extra"), std::string::npos);
        } else {
            ASSERT_FALSE(t.has_value()) << c.name;
            EXPECT_EQ(t.error().Text(), c.wantError) << c.name;
        }
    }
    // The four positional values above become these keys in this order, and a field in the wrong
    // place would show up here.
    EXPECT_EQ(server_.Requests().back().body,
              R"({"categoria":"rede","urgencia":"alta","assunto":"sem internet","descricao":"x"})");
}

TEST_F(ClientTest, IngestRepliesAndRefusals) {
    struct Case {
        const char* name;
        FakeReply reply;
        bool ok;
        // The positional values are Uninstall, WantInventory, ClientName and SupportNovo, in that
        // order.
        RespostaDoIngest want;
        std::string wantError;
        // The error value that the result must match, or null when it must match neither of the
        // two known refusals.
        const Error* sentinel;
    };
    // A successful status stays a success whatever the body holds, because the snapshot has been
    // delivered. A field of the wrong type falls back to its default while the others are kept.
    // The oversized reply is 5,025 bytes long and begins with an uninstall order, yet nothing in
    // it is acted on. Refusals with 401 and 403 trim the body in their text, while a 500 quotes it
    // with its spaces and line break.
    const Case cases[] = {
        {"orders",
         {.status = 202, .body = R"({"want_inventory":true,"uninstall":false,"client_name":"ACME"})"},
         true,
         {false, true, "ACME", false},
         "",
         nullptr},
        {"empty 200", {.status = 200}, true, {}, "", nullptr},
        {"wrong type keeps others",
         {.status = 200, .body = R"({"uninstall":"sim","support_novo":true})"},
         true,
         {false, false, "", true},
         "",
         nullptr},
        {"data after the first value",
         {.status = 200,
          .body = "{\"want_inventory\":true,\"client_name\":\"ACME\"}\n{\"uninstall\":true}\n"},
         true,
         {false, true, "ACME", false},
         "",
         nullptr},
        {"text after the first value",
         {.status = 202, .body = R"({"support_novo":true} fim)"},
         true,
         {false, false, "", true},
         "",
         nullptr},
        {"over 4096 bytes",
         {.status = 200, .body = R"({"uninstall":true,"x":")" + std::string(5000, 'a') + "\"}"},
         true,
         {},
         "",
         nullptr},
        {"403",
         {.status = 403, .body = "aguarde\n"},
         false,
         {},
         "máquina aguardando aprovação no CRM: aguarde",
         &ErrAguardandoAprovacao},
        {"401 empty",
         {.status = 401},
         false,
         {},
         "credencial recusada pelo servidor: ",
         &ErrCredencialRecusada},
        {"500",
         {.status = 500, .body = " falhou \n"},
         false,
         {},
         "transport: ingest: status 500:  falhou \n",
         nullptr},
    };
    server_.RequireSignature("POST", "/v1/ingest", kKey);
    collector::Snapshot s;
    // A fixed time keeps the snapshot identical for all cases, so its encoding can be compared
    // with the last request body at the end.
    s.collectedAt = Time::FromUnix(1735700000, 0);
    for (const auto& c : cases) {
        server_.Reply("POST", "/v1/ingest", c.reply);
        auto r = client().Ingest(ctx_, kKey.machineId, kKey.apiKey, s);
        // Checked before the outcome, so the requests that are refused must be correctly signed as
        // well.
        EXPECT_EQ(server_.Requests().back().authError, "") << c.name;
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
            EXPECT_EQ(r->Uninstall, c.want.Uninstall) << c.name;
            EXPECT_EQ(r->WantInventory, c.want.WantInventory) << c.name;
            EXPECT_EQ(r->ClientName, c.want.ClientName) << c.name;
            EXPECT_EQ(r->SupportNovo, c.want.SupportNovo) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().Text(), c.wantError) << c.name;
        // The sentinel is compared by address, which makes each refusal match its own error and
        // not the other one.
        EXPECT_EQ(Is(r.error(), ErrAguardandoAprovacao), c.sentinel == &ErrAguardandoAprovacao) << c.name;
        EXPECT_EQ(Is(r.error(), ErrCredencialRecusada), c.sentinel == &ErrCredencialRecusada) << c.name;
    }
    EXPECT_EQ(server_.Requests().back().body, collector::EncodeSnapshot(s, JsonLayout::Compact).value());
}

TEST_F(ClientTest, InventoryTreatsEveryOtherStatusAlike) {
    server_.RequireSignature("POST", "/v1/inventory", kKey);
    // The reply is not JSON and the call still succeeds, so the body of a successful inventory
    // reply is not parsed.
    server_.Reply("POST", "/v1/inventory", {.status = 202, .body = "ignorado"});
    EXPECT_TRUE(client().SendInventory(ctx_, kKey.machineId, kKey.apiKey, R"({"a":1})").has_value());
    server_.Reply("POST", "/v1/inventory", {.status = 401, .body = "não"});
    auto r = client().SendInventory(ctx_, kKey.machineId, kKey.apiKey, "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "transport: inventário: status 401: não");
    // Unlike in Ingest, a 401 is a plain status error here, so a caller cannot detect refused
    // credentials through this call.
    EXPECT_FALSE(Is(r.error(), ErrCredencialRecusada));
}

TEST_F(ClientTest, AttachmentsUploadWithTheirTypeAndDownloadsFailOnErrors) {
    server_.RequireSignature("POST", "/v1/support/attachments", kKey);
    server_.Reply("POST", "/v1/support/attachments",
                  {.status = 200,
                   .body = R"({"attachment_id":"a1","kind":"imagem","mime":"image/png","size_bytes":3})"});
    // An empty content type is sent as application/json, while a given one passes through
    // unchanged; the body bytes are the same either way.
    for (const auto& [type, want] :
         {std::pair{"image/png", "image/png"}, std::pair{"", "application/json"}}) {
        auto a = client().EnviarAnexo(ctx_, kKey.machineId, kKey.apiKey, "t 1", type, "PNG");
        ASSERT_TRUE(a.has_value()) << a.error().Text();
        EXPECT_EQ(a->SizeBytes, 3);
        const RecordedRequest r = server_.Requests().back();
        EXPECT_EQ(r.target, "/v1/support/attachments?ticket=t+1");
        EXPECT_EQ(r.Header("Content-Type"), want);
        EXPECT_EQ(r.body, "PNG");
        EXPECT_EQ(r.authError, "");
    }
    server_.Reply("GET", "/v1/support/attachments/*", {.status = 404, .body = "nada"});
    auto d = client().BaixarAnexo(ctx_, kKey.machineId, kKey.apiKey, "a1");
    ASSERT_FALSE(d.has_value());
    // The download error carries only the status and leaves out the reply's text "nada".
    EXPECT_EQ(d.error().Text(), "transport: anexo: status 404");
}

TEST_F(ClientTest, EnrolmentIsUnsignedAndOnly200Succeeds) {
    server_.Reply("POST", "/v1/enroll", {.status = 200, .body = R"({"machine_id":"","api_key":"k1","x":2})"});
    auto e = client("/").Enroll(ctx_, "R4TW9PNC", "pc-01", "guid", "0.3.0");
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    // An empty machine id from the server is passed on without an error, so it is up to the caller
    // to notice it.
    EXPECT_EQ(e->machineID, "");
    EXPECT_EQ(e->apiKey, "k1");
    const RecordedRequest r = server_.Requests().back();
    EXPECT_EQ(
        r.body,
        R"({"enroll_token":"R4TW9PNC","hostname":"pc-01","hardware_id":"guid","agent_version":"0.3.0"})");
    // Enrolment is what yields the key, so there is nothing to sign or authorise with yet.
    EXPECT_FALSE(r.Header("Authorization").has_value());
    EXPECT_FALSE(r.Header("X-Vorn-Signature").has_value());
    EXPECT_EQ(r.Header("Content-Type"), "application/json");

    // The body would parse as a valid enrolment, but a 202 is refused all the same, and the error
    // text quotes the body.
    server_.Reply("POST", "/v1/enroll", {.status = 202, .body = R"({"machine_id":"m","api_key":"k"})"});
    auto refused = client().Enroll(ctx_, "R4TW9PNC", "pc-01", "guid", "0.3.0");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), R"(transport: enroll: status 202: {"machine_id":"m","api_key":"k"})");
}

TEST_F(ClientTest, ABadBaseAddressFailsBeforeSending) {
    config::Config cfg;
    // The space makes the host invalid. NewClient returns no error for it, so the failure surfaces
    // in the first call, while the request is being built.
    cfg.ServerURL = "http://exa mple";
    auto r = NewClient(cfg).ListarChamados(ctx_, "m", "k");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("transport: montar /v1/support/tickets: ", 0), 0u) << r.error().Text();
}

}  // namespace
}  // namespace vorn::transport
