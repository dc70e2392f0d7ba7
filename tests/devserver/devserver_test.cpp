// The reference server is what the end-to-end tests and the demo trust to behave like the real one, so these
// tests drive it over loopback HTTP with the agent's own client, and with hand-signed requests where the
// agent's client could not produce the fault.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "collector/snapshot_record.hpp"
#include "commands.hpp"
#include "portal.hpp"
#include "server.hpp"
#include "store.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tls_front.hpp"
#include "transport/client.hpp"
#include "transport/ingest.hpp"

namespace vorn::devserver {
namespace {

using namespace std::chrono_literals;

// Each test gets a server on a loopback port, a store on a new dev.db and a client pointed at that
// server. Agent traffic goes through the client, or through sendSigned when a part of the request
// must be wrong. Operator commands go through cli, which runs them in this process against the
// same database file while the server is up, so their effect must show in the server's next reply.
// Cli carries a command's exit status and its two output streams back to the test.
struct Cli {
    int rc;
    std::string out, err;
};

// For requests where only the credentials or the server's being reachable matter: everything but
// the time keeps its default.
collector::Snapshot snapshotAt(Time t) {
    collector::Snapshot s;
    s.collectedAt = t;
    return s;
}

class DevServerTest : public ::testing::Test {
  protected:
    // The order is fixed by what each step needs: the server takes the open store, and the
    // client's address needs the port that Start returns. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        auto store = Store::Open(dir_.Path() / "dev.db", SystemClock());
        ASSERT_TRUE(store) << store.error().Text();
        store_ = std::move(*store);
        server_ = std::make_unique<DevServer>(*store_, ServerOptions{});
        auto port = server_->Start();
        ASSERT_TRUE(port) << port.error().Text();
        base_ = "http://127.0.0.1:" + std::to_string(*port);
        client_ = std::make_unique<transport::Client>(base_, transport::NewHttpClient());
    }

    // Runs a command of the operator's command line against the server's database.
    Cli cli(std::vector<std::string> args) {
        // The database option goes right behind the command name: {"approve", "-machine", id}
        // becomes {"approve", "-db", ".../dev.db", "-machine", id}. args must therefore hold at
        // least the command name.
        args.insert(args.begin() + 1, {"-db", (dir_.Path() / "dev.db").string()});
        std::ostringstream out, err;
        const int rc = RunCommand(args, out, err);
        return {rc, out.str(), err.str()};
    }

    // The code is made directly in the store, but the enrolment itself goes over HTTP. With
    // autoApprove false the machine stays pending until a test approves it. A refused enrolment
    // marks the test as failed and gives back an empty Enrolment, as ASSERT cannot be used in a
    // function that returns a value.
    transport::Client::Enrolment enroll(bool autoApprove, const std::string& host = "pc-01") {
        auto code = store_->CreateCode("Padaria Exemplo", autoApprove);
        EXPECT_TRUE(code);
        auto e = client_->Enroll(ctx_, *code, host, "hw-1", "0.3.0");
        EXPECT_TRUE(e) << e.error().Text();
        return e.value_or(transport::Client::Enrolment{});
    }

    // The result is handed back unchecked, since some tests expect a refusal.
    Result<transport::RespostaDoIngest> ingest(const transport::Client::Enrolment& e,
                                               std::vector<collector::EventEntry> events = {}) {
        collector::Snapshot s;
        s.collectedAt = Time::Now();
        s.cpuPercent = 12.5;
        s.eventLogs = std::move(events);
        return client_->Ingest(ctx_, e.machineID, e.apiKey, s);
    }

    // A request signed by hand as the agent signs it, so a test can alter any part of it.
    Result<transport::HttpResponse> sendSigned(const transport::Client::Enrolment& e, const std::string& path,
                                               const std::string& signedBody, const std::string& sentBody,
                                               Time at, const std::string& nonce) {
        // The same text goes into the signed string and the header; formatting the time twice
        // could give two different values and break the signature.
        const std::string stamp = at.UTC().RFC3339();
        // Six parts joined by line feeds, in this order: time, nonce, machine ID, method, path,
        // and the hex SHA-256 of the body. The hash is taken from signedBody while sentBody is
        // what travels, so passing two different texts imitates a body changed on the way. The
        // order and separators must stay as the server rebuilds them, or even the unaltered
        // request is refused.
        const std::string canonical = stamp + "\n" + nonce + "\n" + e.machineID + "\nPOST\n" + path + "\n" +
                                      HexEncode(Sha256(AsBytes(signedBody)));
        const transport::HttpRequest req{
            .method = "POST",
            .url = base_ + path,
            .headers = {{"Content-Type", "application/json"},
                        {"Authorization", "Bearer " + e.apiKey},
                        {"X-Vorn-Machine-Id", e.machineID},
                        {"X-Vorn-Timestamp", stamp},
                        {"X-Vorn-Nonce", nonce},
                        {"X-Vorn-Signature", HexEncode(HmacSha256(AsBytes(e.apiKey), AsBytes(canonical)))}},
            .body = sentBody};
        return client_->HTTP().Do(ctx_, req, {.max = 4096});
    }

    // Members are destroyed in reverse order, and the declarations rely on it: the client goes
    // first, then the server, then the store the server refers to, and last the folder that holds
    // the open database.
    test::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<DevServer> server_;
    std::string base_;
    std::unique_ptr<transport::Client> client_;
    Context ctx_ = Context::Background();
};

TEST_F(DevServerTest, PendingMachineIsRefusedUntilApprovedAndInventoryIsAskedUntilStored) {
    const auto m = enroll(false);
    auto pending = ingest(m);
    ASSERT_FALSE(pending);
    // A pending machine must get its own error and not the one for refused credentials, which the
    // signature test expects for a wrong key.
    EXPECT_TRUE(Is(pending.error(), transport::ErrAguardandoAprovacao)) << pending.error().Text();

    const Cli approve = cli({"approve", "-machine", m.machineID});
    ASSERT_EQ(approve.rc, 0) << approve.err;

    for (int i = 0; i < 2; ++i) {  // asked again while none is stored
        auto r = ingest(m);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->ClientName, "Padaria Exemplo");
        EXPECT_TRUE(r->WantInventory);
        EXPECT_FALSE(r->Uninstall);
        EXPECT_FALSE(r->SupportNovo);
    }
    ASSERT_TRUE(client_->SendInventory(ctx_, m.machineID, m.apiKey, R"({"hostname":"pc-01"})"));
    EXPECT_FALSE(ingest(m)->WantInventory);

    // An order raises the flag again although an inventory is already stored, so WantInventory
    // does not depend on a missing inventory alone.
    ASSERT_EQ(cli({"order-inventory", "-machine", m.machineID}).rc, 0);
    EXPECT_TRUE(ingest(m)->WantInventory);
    ASSERT_EQ(cli({"order-uninstall", "-machine", m.machineID}).rc, 0);
    EXPECT_TRUE(ingest(m)->Uninstall);

    // The last snapshot and every event are kept.
    collector::EventEntry first, second;
    first.eventID = 7;
    second.eventID = 9;
    ASSERT_TRUE(ingest(m, {first, second}));
    // The earlier ingests carried no events, so the count is exactly the two sent here. A failed
    // count reads as -1 and cannot pass for a number of events.
    EXPECT_EQ(store_->EventCount(m.machineID).value_or(-1), 2);
    const Cli snap = cli({"snapshot", "-machine", m.machineID});
    ASSERT_EQ(snap.rc, 0) << snap.err;
    EXPECT_NE(snap.out.find(R"("event_id":9)"), std::string::npos) << snap.out;
}

TEST_F(DevServerTest, EnrolmentNeedsAKnownCodeAndAutoApprovalSkipsTheWait) {
    auto code = store_->CreateCode("Oficina", true);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 8u);
    // The code is taken as a person types it: lower case and with a separator.
    const std::string typed = ToLowerASCII(code->substr(0, 4)) + "-" + code->substr(4);
    auto e = client_->Enroll(ctx_, typed, "pc-02", "hw-2", "0.3.0");
    ASSERT_TRUE(e) << e.error().Text();
    // No approve command runs before this ingest; it succeeds because the code was created with
    // automatic approval.
    auto r = ingest(*e);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ClientName, "Oficina");

    // One text has the full length of eight but was not issued, and the others have the wrong
    // length. All must end in the same 403.
    for (const std::string bad : {"ZZZZZZZZ", "ABC", ""}) {
        auto refused = client_->Enroll(ctx_, bad, "pc-03", "hw-3", "0.3.0");
        ASSERT_FALSE(refused) << bad;
        EXPECT_NE(refused.error().Text().find("status 403"), std::string::npos) << refused.error().Text();
    }
}

TEST_F(DevServerTest, RefusesTamperedReplayedAndStaleSignatures) {
    const auto m = enroll(true);
    const std::string body = R"({"cpu_percent":1})";
    // Every case gets a nonce of its own, 16 random bytes as 32 hex digits. A shared one would
    // make the later cases fail as replays and hide what they are meant to test.
    const auto nonce = [] { return HexEncode(RandomBytes(16).value()); };
    const Time now = Time::Now();

    struct Case {
        const char* name;
        std::string signedBody, sentBody;
        Time at;
        int status;
    };
    // The accepted age lies somewhere between 4 and 6 minutes, and the cases keep clear of the
    // exact limit so that a slow run does not tip them over. The time is checked in both
    // directions: a stamp 6 minutes ahead is refused like one 6 minutes old.
    const std::vector<Case> cases = {
        {"as signed", body, body, now, 200},
        {"body changed after signing", body, R"({"cpu_percent":99})", now, 401},
        {"4 minutes old", body, body, now.Add(-4min), 200},
        {"6 minutes old", body, body, now.Add(-6min), 401},
        {"6 minutes ahead", body, body, now.Add(6min), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sendSigned(m, "/v1/ingest", c.signedBody, c.sentBody, c.at, nonce());
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->status, c.status) << r->body;
    }

    const std::string once = nonce();
    // Both requests are identical down to the time stamp, so the first one's 200 shows that only
    // the reuse of the nonce can be at fault in the second.
    EXPECT_EQ(sendSigned(m, "/v1/ingest", body, body, now, once)->status, 200);
    auto replay = sendSigned(m, "/v1/ingest", body, body, now, once);
    EXPECT_EQ(replay->status, 401);
    // Other faults answer 401 as well, so the text of the reply is needed to tell a replay from a
    // bad signature.
    EXPECT_NE(replay->body.find("nonce repetido"), std::string::npos) << replay->body;

    // Another machine's key, and a machine the server never enrolled.
    const auto other = enroll(true, "pc-09");
    // The key is valid but belongs to another machine, so the server must check the signature
    // against the key of the machine named in the request.
    auto wrongKey = client_->Ingest(ctx_, m.machineID, other.apiKey, snapshotAt(now));
    ASSERT_FALSE(wrongKey);
    EXPECT_TRUE(Is(wrongKey.error(), transport::ErrCredencialRecusada)) << wrongKey.error().Text();
    // An unknown machine gives the same error as a wrong key.
    auto unknown = client_->Ingest(ctx_, "maq-0000", m.apiKey, snapshotAt(now));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(Is(unknown.error(), transport::ErrCredencialRecusada)) << unknown.error().Text();
}

TEST_F(DevServerTest, TicketConversationWithAttachmentAssistantAndStaffNotice) {
    const auto m = enroll(true);
    auto t = client_->AbrirChamado(ctx_, m.machineID, m.apiKey,
                                   {.Categoria = "impressora",
                                    .Urgencia = "alta",
                                    .Assunto = "Não imprime",
                                    .Descricao = "Desde ontem"});
    ASSERT_TRUE(t) << t.error().Text();
    // The database is new for each test, so the first ticket has number 1; the answer command
    // below relies on that.
    EXPECT_EQ(t->Number, 1);
    EXPECT_EQ(t->Hostname, "pc-01");
    EXPECT_EQ(t->ClientName, "Padaria Exemplo");
    EXPECT_EQ(t->Status, "aberto");

    auto greeting = client_->MensagensDoChamado(ctx_, m.machineID, m.apiKey, t->ID, 0);
    // There are two layers to check before the list may be used: the call can fail, and a
    // successful call can still hold no list. The message tells the two apart.
    ASSERT_TRUE(greeting && *greeting) << (greeting ? "null" : greeting.error().Text());
    ASSERT_EQ((*greeting)->size(), 1u) << "the assistant answers a new ticket once";
    EXPECT_EQ((*greeting)->at(0).Autor, "ivra");
    // Kept so that the machine's own message can be shown to come later in the same sequence.
    const std::int64_t afterGreeting = (*greeting)->at(0).Seq;

    // Eight bytes of PNG signature and 1000 zero bytes, 1008 in all. The zeros also show that the
    // content is not cut at a NUL on its way up or back down.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, '\0');
    auto sent = client_->EnviarAnexo(ctx_, m.machineID, m.apiKey, t->ID, "image/png", png);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(sent->Kind, "imagem");
    EXPECT_EQ(sent->Mime, "image/png");
    EXPECT_EQ(sent->SizeBytes, static_cast<std::int64_t>(png.size()));
    // The attachment is uploaded first and the message then names it by ID; the type is not sent
    // again, so the Mime in the reply has to come from the stored attachment.
    auto msg = client_->EnviarMensagemDeSuporte(ctx_, m.machineID, m.apiKey, t->ID, "foto do erro",
                                                sent->AttachmentID);
    ASSERT_TRUE(msg) << msg.error().Text();
    EXPECT_EQ(msg->Autor, "maquina");
    EXPECT_GT(msg->Seq, afterGreeting);
    EXPECT_EQ(msg->Mime, "image/png");
    auto back = client_->BaixarAnexo(ctx_, m.machineID, m.apiKey, sent->AttachmentID);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->data, png);
    EXPECT_EQ(back->contentType, "image/png");

    // The staff answer raises the notice in the next ingest reply only.
    EXPECT_FALSE(ingest(m)->SupportNovo);
    const Cli answer = cli({"answer", "-ticket", "1", "-text", "Vou verificar"});
    ASSERT_EQ(answer.rc, 0) << answer.err;
    EXPECT_TRUE(ingest(m)->SupportNovo);
    EXPECT_FALSE(ingest(m)->SupportNovo);
    // Reading from msg->Seq leaves out the greeting and the machine's own message. The single
    // entry that remains is the staff answer, which also shows that the assistant did not reply to
    // the photo.
    auto later = client_->MensagensDoChamado(ctx_, m.machineID, m.apiKey, "", msg->Seq);
    ASSERT_TRUE(later && *later);
    ASSERT_EQ((*later)->size(), 1u);
    EXPECT_EQ((*later)->at(0).Autor, "suporte");
    EXPECT_EQ((*later)->at(0).Corpo, "Vou verificar");

    // Another machine sees none of it.
    const auto other = enroll(true, "pc-02");
    EXPECT_TRUE(client_->ListarChamados(ctx_, other.machineID, other.apiKey).value()->empty());
    // The other machine has valid credentials and uses the real IDs, so these two calls can fail
    // only because the attachment and the ticket are not its own.
    EXPECT_FALSE(client_->BaixarAnexo(ctx_, other.machineID, other.apiKey, sent->AttachmentID));
    EXPECT_FALSE(client_->EnviarMensagemDeSuporte(ctx_, other.machineID, other.apiKey, t->ID, "oi", ""));
}

TEST_F(DevServerTest, PublishedReleaseIsServedSignedAsTheAgentVerifiesIt) {
    const auto m = enroll(true);
    // These requests carry the bearer key alone, without time stamp, nonce or signature. A failed
    // transfer gives an empty response, whose status matches none of the expected ones.
    const auto get = [&](const std::string& path, const std::string& key) {
        auto r = client_->HTTP().Do(
            ctx_, {.method = "GET", .url = base_ + path, .headers = {{"Authorization", "Bearer " + key}}},
            {.max = 1 << 20});
        EXPECT_TRUE(r) << r.error().Text();
        return r.value_or(transport::HttpResponse{});
    };
    EXPECT_EQ(get("/v1/agent/latest", m.apiKey).status, 404) << "nothing published yet";

    const std::string fixtures = std::string(vorn::test::kFixtures) + "/update/";
    // The newest version is published in the middle. Both the last one published and the greatest
    // as text would be 0.9.1, since '9' sorts after '1', so only a comparison by number gives
    // 0.10.0.
    for (const std::string version : {"0.4.0", "0.10.0", "0.9.1"}) {
        const Cli r = cli({"publish", "-version", version, "-file", fixtures + "novo-agente.bin", "-key",
                           fixtures + "release-test.key"});
        ASSERT_EQ(r.rc, 0) << r.err;
    }
    EXPECT_EQ(get("/v1/agent/latest", "chave-errada").status, 401);

    const auto latest = get("/v1/agent/latest", m.apiKey);
    ASSERT_EQ(latest.status, 200) << latest.body;
    auto info = ParseJson(latest.body);
    ASSERT_TRUE(info);
    const std::string version = GetString(*info, "version");
    const std::string sha = GetString(*info, "sha256");
    EXPECT_EQ(version, "0.10.0") << "versions compare by number, not as text";

    const auto file = get("/v1/agent/download/" + version, m.apiKey);
    ASSERT_EQ(file.status, 200);
    // The hash is computed over the bytes received, so the file served must be the one the release
    // information describes.
    EXPECT_EQ(HexEncode(Sha256(AsBytes(file.body))), sha);
    auto pub = ReadFile(fixtures + "release-test.pub.b64");
    ASSERT_TRUE(pub);
    // The key file's text is trimmed before decoding, so a line end after the Base64 does no harm.
    auto pubKey = Base64Decode(TrimSpace(*pub));
    auto sig = Base64Decode(GetString(*info, "signature"));
    ASSERT_TRUE(pubKey && sig);
    // The signature covers the version, a line feed and the hex hash, not the file itself. It
    // thereby ties the number to the content: a valid signature for one version does not fit
    // another.
    EXPECT_TRUE(Ed25519Verify(*pubKey, AsBytes(version + "\n" + sha), *sig));
    EXPECT_EQ(get("/v1/agent/download/9.9.9", m.apiKey).status, 404);

    // The arguments are complete but the key file holds the agent binary, so this is a failed
    // command with status 1 and not a usage error with status 2.
    const Cli badKey = cli({"publish", "-version", "1.0.0", "-file", fixtures + "novo-agente.bin", "-key",
                            fixtures + "novo-agente.bin"});
    EXPECT_EQ(badKey.rc, 1);
}

// The catalogue and files as the programs' own portal client reads and verifies them (size and SHA-256),
// over HTTPS through the TLS front with the test certificate.
TEST_F(DevServerTest, PortalCatalogueNamesTheNewestFileOfEachEntryAndServesIt) {
    // The portal opens the same dev.db that cli passes to portal-publish, which is how published
    // files reach a site that is already running.
    auto portal = Portal::Open(dir_.Path() / "dev.db", SystemClock());
    ASSERT_TRUE(portal) << portal.error().Text();
    // A second server is needed because the fixture's own was started without a portal. The portal
    // is declared before the site and the site before the front, so each is destroyed before what
    // it was given.
    DevServer site(*store_, ServerOptions{.portal = portal->get()});
    auto port = site.Start();
    ASSERT_TRUE(port) << port.error().Text();
    const std::string tls = std::string(vorn::test::kFixtures) + "/atualizacao/";
    auto front = TlsFront::Open(tls + "tls-server.pem", tls + "tls-server.key", 0, *port);
    ASSERT_TRUE(front) << front.error().Text();
    auto ca = ReadFile(tls + "tls-ca.pem");
    ASSERT_TRUE(ca);
    const std::string base = (*front)->Base() + "/";
    // The test certificate's authority is passed in as an extra root, so the client accepts the
    // front through its normal check.
    const auto cliente = atualizacao::ClienteHTTP({.extraRootsPem = *ca});

    auto vazio = atualizacao::Consultar(ctx_, *cliente, base);
    ASSERT_TRUE(vazio) << vazio.error().Text();
    // A portal with nothing published is a valid answer with neither entry set, not an error.
    EXPECT_FALSE(vazio->Servico || vazio->Cliente);

    const std::string fixture = std::string(vorn::test::kFixtures) + "/update/novo-agente.bin";
    // The older 0.9.1 is published after 0.10.0, so the catalogue cannot simply name the last
    // upload. The first element spells out its type because nested braces alone give the loop
    // nothing to deduce.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"-entry", "servico", "-version", "0.10.0", "-file", fixture},
             {"-entry", "servico", "-version", "0.9.1", "-file", fixture},
             {"-entry", "cliente", "-version", "1.2.0", "-file", fixture, "-name", "VornClientSetup.exe"},
         }) {
        std::vector<std::string> cmd{"portal-publish"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        const Cli r = cli(cmd);
        ASSERT_EQ(r.rc, 0) << r.err;
    }
    auto catalogo = atualizacao::Consultar(ctx_, *cliente, base);
    ASSERT_TRUE(catalogo) << catalogo.error().Text();
    ASSERT_TRUE(catalogo->Servico && catalogo->Cliente);
    EXPECT_EQ(catalogo->Servico->Versao, "0.10.0") << "versions compare by number, not as text";
    // Published without -name, the entry takes the file name from the path; the client entry below
    // shows the name given instead.
    EXPECT_EQ(catalogo->Servico->Arquivo, "novo-agente.bin");
    EXPECT_EQ(catalogo->Cliente->Versao, "1.2.0");
    EXPECT_EQ(catalogo->Cliente->Arquivo, "VornClientSetup.exe");
    EXPECT_NE(catalogo->Servico->URL, catalogo->Cliente->URL);

    for (const auto& artefato : {*catalogo->Servico, *catalogo->Cliente}) {
        // The version in the name keeps the two downloads apart: baixado-0.10.0 and baixado-1.2.0.
        const fs::path destino = dir_.Path() / ("baixado-" + artefato.Versao);
        auto baixado = atualizacao::Baixar(ctx_, *cliente, base, destino, artefato);
        EXPECT_TRUE(baixado) << artefato.URL << ": " << (baixado ? "" : baixado.error().Text());
        auto got = ReadFile(destino);
        // Both entries were published from this one fixture, so the same content is expected for
        // each.
        auto want = ReadFile(fixture);
        ASSERT_TRUE(got && want);
        EXPECT_EQ(*got, *want);
    }
    // This request goes to the site's own port over plain HTTP, past the TLS front.
    auto falta = client_->HTTP().Do(
        ctx_, {.method = "GET", .url = fmt::format("http://127.0.0.1:{}/baixar/servico-9.9.9-x", *port)},
        {.max = 1024});
    ASSERT_TRUE(falta);
    EXPECT_EQ(falta->status, 404);
}

// The Linux client's package carries its signature in a file of its own, served beside it.
TEST_F(DevServerTest, PortalServesADetachedSignatureBesideItsPackage) {
    auto portal = Portal::Open(dir_.Path() / "dev.db", SystemClock());
    ASSERT_TRUE(portal) << portal.error().Text();
    DevServer site(*store_, ServerOptions{.portal = portal->get()});
    auto port = site.Start();
    ASSERT_TRUE(port) << port.error().Text();
    const std::string fixtures = std::string(vorn::test::kFixtures) + "/assinatura/";
    const auto get = [&](const std::string& path) {
        auto r = client_->HTTP().Do(
            ctx_, {.method = "GET", .url = fmt::format("http://127.0.0.1:{}{}", *port, path)},
            {.max = 1 << 20});
        EXPECT_TRUE(r) << (r ? "" : r.error().Text());
        return r.value_or(transport::HttpResponse{});
    };

    // The served name is built from entry, version and file name,
    // cliente-1.0.0-VornClientSetup.deb, and the signature's address adds .p7s to it.
    const Cli assinado =
        cli({"portal-publish", "-entry", "cliente", "-version", "1.0.0", "-file", fixtures + "pacote.deb",
             "-name", "VornClientSetup.deb", "-signature", fixtures + "pacote.deb.p7s"});
    ASSERT_EQ(assinado.rc, 0) << assinado.err;
    EXPECT_NE(assinado.out.find("assinatura em /baixar/cliente-1.0.0-VornClientSetup.deb.p7s"),
              std::string::npos)
        << assinado.out;
    const auto p7s = get("/baixar/cliente-1.0.0-VornClientSetup.deb.p7s");
    EXPECT_EQ(p7s.status, 200);
    EXPECT_EQ(p7s.body, ReadFile(fixtures + "pacote.deb.p7s").value_or(""));
    EXPECT_EQ(get("/baixar/cliente-1.0.0-VornClientSetup.deb").body,
              ReadFile(fixtures + "pacote.deb").value_or(""));

    // Published again without one, the old signature no longer answers.
    const Cli semAssinatura = cli({"portal-publish", "-entry", "cliente", "-version", "1.0.0", "-file",
                                   fixtures + "pacote.deb", "-name", "VornClientSetup.deb"});
    ASSERT_EQ(semAssinatura.rc, 0) << semAssinatura.err;
    EXPECT_EQ(get("/baixar/cliente-1.0.0-VornClientSetup.deb.p7s").status, 404);
    // A signature that was asked for but cannot be read fails the command; the package must not be
    // published silently without it.
    EXPECT_EQ(cli({"portal-publish", "-entry", "cliente", "-version", "1.0.1", "-file",
                   fixtures + "pacote.deb", "-signature", "/nao/existe.p7s"})
                  .rc,
              1);
}

// Machines keep the address they were given, so a stopped server must come back on the same port.
TEST_F(DevServerTest, RestartsOnTheSamePort) {
    // The test uses servers of its own, so that stopping one leaves the fixture's running. All of
    // them share one store, which is why a machine enrolled through client_ is known here too.
    DevServer first(*store_, ServerOptions{});
    auto port = first.Start();
    ASSERT_TRUE(port) << port.error().Text();
    const auto m = enroll(true);
    const transport::Client there("http://127.0.0.1:" + std::to_string(*port), transport::NewHttpClient());
    ASSERT_TRUE(there.Ingest(ctx_, m.machineID, m.apiKey, snapshotAt(Time::Now())));
    first.Shutdown();
    // This must fail before the restart is tried; otherwise the last ingest could be answered by a
    // server that had never stopped.
    EXPECT_FALSE(there.Ingest(ctx_, m.machineID, m.apiKey, snapshotAt(Time::Now())));

    DevServer again(*store_, ServerOptions{});
    // The port had connections on it a moment ago, and these must not keep it from being bound
    // again.
    auto same = again.Start(*port);
    ASSERT_TRUE(same) << same.error().Text();
    EXPECT_EQ(*same, *port);
    // The same client object with the same address and key works again, as the enrolment lives in
    // the store and not in the server that was stopped.
    auto r = there.Ingest(ctx_, m.machineID, m.apiKey, snapshotAt(Time::Now()));
    EXPECT_TRUE(r) << r.error().Text();
}

TEST_F(DevServerTest, CommandLineRefusesBadInputWithItsExitStatus) {
    const std::string pacote = std::string(vorn::test::kFixtures) + "/update/novo-agente.bin";
    struct Case {
        std::vector<std::string> args;
        int rc;
    };
    // Status 2 means the arguments themselves are refused, and 1 that they were understood but the
    // command failed. Ticket "x" is not a number and gives 2, while 42 is a number without a
    // ticket and gives 1. Port 65536 is one above the highest possible.
    const std::vector<Case> cases = {
        {{"approve", "-machine", "maq-nao-existe"}, 1},
        {{"answer", "-ticket", "42", "-text", "oi"}, 1},
        {{"snapshot", "-machine", "maq-nao-existe"}, 1},
        {{"approve"}, 2},
        {{"answer", "-ticket", "x", "-text", "oi"}, 2},
        {{"code-create", "-nao-existe"}, 2},
        {{"serve", "-listen", "0.0.0.0:0"}, 2},
        {{"serve", "-listen", "127.0.0.1:65536"}, 2},
        {{"serve", "-listen", "127.0.0.1:"}, 2},
        {{"serve", "-portal-listen", "127.0.0.1:0"}, 2},
        {{"portal-publish", "-entry", "servico", "-version", "1.0.0"}, 2},
        {{"portal-publish", "-entry", "outro", "-version", "1.0.0", "-file", pacote}, 1},
        {{"portal-publish", "-entry", "servico", "-version", "1.0.0", "-file", pacote, "-name", "../x.exe"},
         1},
        {{"portal-publish", "-entry", "cliente", "-version", "1.0.0", "-file", "/nao/existe"}, 1},
    };
    for (const auto& c : cases) {
        const Cli r = cli(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args[0] << ": " << r.err;
        // A bare exit status is not enough: every refusal must also write something to the error
        // stream.
        EXPECT_NE(r.err, "") << c.args[0];
    }
    std::ostringstream out, err;
    // Called without cli, so no database option is added and the unknown name is the only thing
    // there is to refuse.
    EXPECT_EQ(RunCommand({"nao-existe"}, out, err), 2);
}

}  // namespace
}  // namespace vorn::devserver
