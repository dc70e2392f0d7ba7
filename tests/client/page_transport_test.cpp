#include "client/page_transport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>

#include "tests/httpd/test_client.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using httpd::test::Headers;
using httpd::test::Reply;
using httpd::test::TestClient;

constexpr std::string_view kIndex = "<!doctype html><title>Vorn Suporte</title><script src=/assets/app.js>";
constexpr std::string_view kScript = "export const x = 1;";

class PageTransportTest : public ::testing::Test {
  protected:
    // The methods capture this, so they work on the fixture's own counters while the transport
    // runs them.
    void SetUp() override {
        MethodTable methods;
        methods["Eco"] = {.args = {ArgType::String, ArgType::Integer},
                          .run = [this](const Json& a) -> Result<Json> {
                              // Counting here, inside the method, lets a test prove that a refused
                              // request never got this far, which the status alone would not show.
                              ++ran_;
                              Json j = Json::object();
                              j["texto"] = a[0];
                              j["n"] = a[1];
                              return j;
                          }};
        methods["Falha"] = {.args = {}, .run = [](const Json&) -> Result<Json> {
                                return Failf("o serviço de monitoramento não respondeu");
                            }};
        methods["Tipos"] = {.args = {ArgType::Number, ArgType::Boolean, ArgType::Object, ArgType::Array},
                            .run = [](const Json&) -> Result<Json> { return Json(nullptr); }};
        // Answers with the length alone, so a very large argument can be checked without sending
        // it back. get_ref reads the string in place instead of copying it.
        methods["Tamanho"] = {.args = {ArgType::String}, .run = [](const Json& a) -> Result<Json> {
                                  return Json(a[0].get_ref<const std::string&>().size());
                              }};
        // Answers with JSON text it writes itself, which goes out as it is.
        methods["Texto"] = {
            .args = {ArgType::String}, .run = {}, .runText = [](const Json& a) -> Result<std::string> {
                const auto& s = a[0].get_ref<const std::string&>();
                if (s == "falha") return Failf("anexo sumiu");
                return "[\"" + s + "\", 1]";
            }};
        // Waits until a second call is running beside it (or ten seconds pass) and says whether one did.
        methods["Lento"] = {.args = {}, .run = [this](const Json&) -> Result<Json> {
                                std::unique_lock lock(mu_);
                                ++running_;
                                cv_.notify_all();
                                // Waiting releases the mutex, so a second call can enter, raise
                                // running_ to 2 and wake the first; both then answer true. If
                                // calls ran one after another, the first would time out and answer
                                // false. running_ is never lowered, so a late second call would
                                // still see 2; it is the first answer that exposes the difference.
                                return Json(cv_.wait_for(lock, 10s, [&] { return running_ >= 2; }));
                            }};
        ServedFiles files;
        files["/index.html"] = {.contentType = "text/html; charset=utf-8", .bytes = kIndex};
        files["/assets/app.js"] = {.contentType = "text/javascript; charset=utf-8", .bytes = kScript};
        transport_ = std::make_unique<PageTransport>(std::move(methods), std::move(files));
        auto started = transport_->Start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // port that was never opened.
        ASSERT_TRUE(started.has_value()) << started.error().Text();
        port_ = transport_->Port();
        // The exact Host value the transport accepts: the numeric address with the port it was
        // given.
        host_ = fmt::format("127.0.0.1:{}", port_);
    }

    [[nodiscard]] Headers auth() const { return {{"Authorization", "Bearer " + transport_->Token()}}; }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without a
    // reply it returns an empty one, so the caller's comparisons fail instead of reading a missing
    // value. When the headers name no Host, the client supplies an acceptable one: the "no token"
    // case below gets 401, not 403.
    Reply send(std::string_view method, std::string_view target, const Headers& headers,
               std::string body = {}) {
        TestClient c(port_);
        EXPECT_TRUE(c.Connected());
        auto r = c.Call(method, target, headers, std::move(body));
        EXPECT_TRUE(r.has_value()) << method << " " << target;
        return r.value_or(Reply{});
    }
    Reply callApp(std::string_view name, std::string args) {
        return send("POST", fmt::format("/app/{}", name), auth(), std::move(args));
    }

    // Error answers are plain text holding the message alone, and the body is compared whole, so
    // an added prefix or line break fails.
    static void expectText(const Reply& r, int status, std::string_view text) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, text);
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    }

    // Atomic because the methods raise it while the transport runs them and the test reads it from
    // its own thread.
    std::atomic<int> ran_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    // Guarded by mu_; cv_ announces each increase.
    int running_ = 0;
    // Declared after the counters, the mutex and the condition variable, so it is destroyed before
    // them and the methods' captured state outlives the transport.
    std::unique_ptr<PageTransport> transport_;
    std::uint16_t port_ = 0;
    std::string host_;
};

TEST_F(PageTransportTest, AddressCarriesThePortAndAFresh256BitToken) {
    // Kept in a named string because the match results point into it.
    const std::string address = transport_->Address();
    // 64 hexadecimal digits at 4 bits each make the 256 bits. The token stands after the '#', in
    // the fragment, which a browser keeps to itself and does not send in the request.
    const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(address, m, shape)) << address;
    EXPECT_EQ(m[1].str(), std::to_string(port_));
    EXPECT_EQ(m[2].str(), transport_->Token());

    // An empty table and no files are enough to start. Both transports listen at the same moment,
    // so their ports must differ as well as their tokens.
    PageTransport other({}, {});
    ASSERT_TRUE(other.Start().has_value());
    EXPECT_NE(other.Token(), transport_->Token());
    EXPECT_NE(other.Port(), port_);
}

TEST_F(PageTransportTest, CallGetsItsResultAsJson) {
    const Reply r = callApp("Eco", R"(["olá", 5])");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // "texto" comes before "n", the order in which the method set them; sorting the keys would put
    // "n" first. The accented letter goes through unescaped.
    EXPECT_EQ(r.body, R"({"texto":"olá","n":5})");
    // A method with nothing to return still answers a JSON body, the word null, and not an empty
    // one.
    EXPECT_EQ(callApp("Tipos", R"([1.5, true, {"a": 1}, []])").body, "null");
    EXPECT_EQ(callApp("Tipos", R"([2, false, {}, [1]])").status, 200);  // an integer is a number too
}

TEST_F(PageTransportTest, FailedCallIsAnsweredWithExactlyTheErrorText) {
    expectText(callApp("Falha", "[]"), 500, "o serviço de monitoramento não respondeu");
}

TEST_F(PageTransportTest, AnswerWrittenAsJsonTextGoesOutAsItIs) {
    const Reply r = callApp("Texto", R"(["data:x"])");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // The space after the comma is the proof: parsing the text and writing it again in compact
    // form would give ["data:x",1].
    EXPECT_EQ(r.body, R"(["data:x", 1])");
    expectText(callApp("Texto", R"(["falha"])"), 500, "anexo sumiu");
    // Its arguments are checked as any method's.
    expectText(callApp("Texto", "[1]"), 400, "Texto: o argumento 1 deve ser texto");
}

// Each case is one request and the exact refusal it must get: 403 for a wrong Host or Origin, 401
// for a missing or wrong token, 404 for an unknown method and 400 for arguments that don't fit.
TEST_F(PageTransportTest, RefusedRequestsNeverReachTheMethod) {
    const std::string bearer = "Bearer " + transport_->Token();
    const std::string own = "http://" + host_;
    struct Case {
        const char* name;
        Headers headers;
        std::string target;
        std::string body;
        int status;
        std::string text;
    };
    // The Host and Origin cases carry the valid token, so it is the address or origin that refuses
    // them. "localhost" is refused although it usually names the same machine, since only the
    // numeric address with the right port counts. The made-up token has the right length of 64, so
    // its content decides. An empty body counts as a list of zero arguments, not as broken JSON,
    // and argument positions in the messages start at 1.
    const std::vector<Case> cases = {
        {"another host name",
         {{"Host", fmt::format("localhost:{}", port_)}, {"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "endereço de destino não aceito"},
        {"a rebound name",
         {{"Host", fmt::format("evil.example:{}", port_)}, {"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "endereço de destino não aceito"},
        {"another port",
         {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "endereço de destino não aceito"},
        {"no port",
         {{"Host", "127.0.0.1"}, {"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "endereço de destino não aceito"},
        {"a foreign origin",
         {{"Authorization", bearer}, {"Origin", "http://evil.example"}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "origem não aceita"},
        {"the origin of another port",
         {{"Authorization", bearer}, {"Origin", "http://127.0.0.1:1"}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "origem não aceita"},
        {"an opaque origin",
         {{"Authorization", bearer}, {"Origin", "null"}},
         "/app/Eco",
         R"(["a", 1])",
         403,
         "origem não aceita"},
        {"no token", {}, "/app/Eco", R"(["a", 1])", 401, "não autorizado"},
        {"the bare token",
         {{"Authorization", transport_->Token()}},
         "/app/Eco",
         R"(["a", 1])",
         401,
         "não autorizado"},
        {"bearer in lower case",
         {{"Authorization", "bearer " + transport_->Token()}},
         "/app/Eco",
         R"(["a", 1])",
         401,
         "não autorizado"},
        {"another token",
         {{"Authorization", "Bearer " + std::string(64, 'a')}},
         "/app/Eco",
         R"(["a", 1])",
         401,
         "não autorizado"},
        {"an unknown method",
         {{"Authorization", bearer}},
         "/app/Nada",
         "[]",
         404,
         "método desconhecido: Nada"},
        {"one argument too few",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"(["a"])",
         400,
         "Eco: esperados 2 argumentos, recebidos 1"},
        {"one argument too many",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1, 2])",
         400,
         "Eco: esperados 2 argumentos, recebidos 3"},
        {"no arguments",
         {{"Authorization", bearer}},
         "/app/Eco",
         "",
         400,
         "Eco: esperados 2 argumentos, recebidos 0"},
        {"a number for a text",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"([1, 1])",
         400,
         "Eco: o argumento 1 deve ser texto"},
        {"a text for an integer",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"(["a", "1"])",
         400,
         "Eco: o argumento 2 deve ser um número inteiro"},
        {"a fraction for an integer",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1.5])",
         400,
         "Eco: o argumento 2 deve ser um número inteiro"},
        {"null for a text",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"([null, 1])",
         400,
         "Eco: o argumento 1 deve ser texto"},
        {"an object instead of a list",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"({"a": 1})",
         400,
         "Eco: os argumentos devem ser uma lista JSON"},
        {"no JSON at all",
         {{"Authorization", bearer}},
         "/app/Eco",
         R"(["a", 1)",
         400,
         "Eco: os argumentos devem ser uma lista JSON"},
    };
    // The trace adds the case's name to a failure, which would otherwise point at the same line
    // for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectText(send("POST", c.target, c.headers, c.body), c.status, c.text);
    }
    EXPECT_EQ(ran_.load(), 0);
    // The page's own origin is no refusal.
    EXPECT_EQ(send("POST", "/app/Eco", {{"Authorization", bearer}, {"Origin", own}}, R"(["a", 1])").status,
              200);
    // Shows that the counter does move when a call is accepted, which gives the zero above its
    // meaning.
    EXPECT_EQ(ran_.load(), 1);
}

// These requests are written out by hand because send adds a Host of its own. They cover a call
// with no Host, a call with two Hosts that would each be right alone, and a page file asked for
// without one. The calls carry a valid token and a correct Content-Length, so the Host is all that
// is wrong; had Falha been reached, it would have answered 500.
TEST_F(PageTransportTest, RequestsWithoutExactlyOneHostAreRefused) {
    const std::string authLine = "Authorization: Bearer " + transport_->Token() + "\r\n";
    const std::vector<std::string> cases = {
        "POST /app/Falha HTTP/1.0\r\n" + authLine + "Content-Length: 2\r\n\r\n[]",
        "POST /app/Falha HTTP/1.1\r\nHost: " + host_ + "\r\nHost: " + host_ + "\r\n" + authLine +
            "Content-Length: 2\r\n\r\n[]",
        "GET /index.html HTTP/1.0\r\n\r\n",
    };
    for (const auto& raw : cases) {
        SCOPED_TRACE(raw);
        TestClient c(port_);
        ASSERT_TRUE(c.Send(raw));
        auto r = c.Read();
        ASSERT_TRUE(r.has_value());
        expectText(*r, 403, "endereço de destino não aceito");
    }
}

TEST_F(PageTransportTest, CallBodiesUpToTheLimitPassAndLargerOnesAreRefusedUnread) {
    // An upload of 16 MiB as Base64 inside the argument list, the largest call the page makes.
    const std::size_t base64 = (16u * 1024 * 1024 + 2) / 3 * 4;
    // 16 MiB is 16777216 bytes, and rounding up to groups of three gives 5592406 groups of four
    // characters, 22369624 in all. The brackets and quotes add 4, so kCallBodyLimit must be at
    // least 22369628.
    const Reply big = callApp("Tamanho", "[\"" + std::string(base64, 'A') + "\"]");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body, std::to_string(base64));

    TestClient c(port_);
    // Only the headers go out, announcing one byte more than the limit. The transport must decide
    // from Content-Length, because one that waited for the body would never get it.
    ASSERT_TRUE(
        c.Send(fmt::format("POST /app/Tamanho HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\n"
                           "Content-Length: {}\r\n\r\n",
                           host_, transport_->Token(), kCallBodyLimit + 1)));
    auto r = c.Read();  // answered without the body ever being sent
    ASSERT_TRUE(r.has_value());
    expectText(*r, 413, "chamada grande demais");
}

TEST_F(PageTransportTest, PageFilesAreServedWithoutTokenUnderAStrictPolicy) {
    // Both targets must give the same page. No token is sent, since a browser opening an address
    // cannot add an Authorization header by itself.
    for (const char* target : {"/", "/index.html"}) {
        SCOPED_TRACE(target);
        const Reply r = send("GET", target, {});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, kIndex);
        EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
        // Compared as one string, so even reordering the directives fails here. Images may also
        // come from data: addresses, and media from data: and blob:, while scripts may come only
        // from the page's own origin.
        EXPECT_EQ(r.Header("Content-Security-Policy"),
                  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
                  "frame-ancestors 'none'");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    }
    // The page's own origin is accepted for files too, and the policy header goes out with the
    // script as well as with the page.
    const Reply script = send("GET", "/assets/app.js", {{"Origin", "http://" + host_}});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, kScript);
    EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_TRUE(script.Header("Content-Security-Policy").has_value());

    // Files need no token, but the Host and Origin checks hold for them just as for calls.
    expectText(send("GET", "/index.html", {{"Host", "evil.example"}}), 403, "endereço de destino não aceito");
    expectText(send("GET", "/assets/app.js", {{"Origin", "http://evil.example"}}), 403, "origem não aceita");
    EXPECT_EQ(send("GET", "/assets/outro.js", {}).status, 404);
    // A known path with the wrong verb is 405, in both directions: POST on a page file and GET on
    // a method, the latter even with a valid token.
    EXPECT_EQ(send("POST", "/index.html", {}).status, 405);
    EXPECT_EQ(send("GET", "/app/Eco", auth()).status, 405);
}

TEST_F(PageTransportTest, TwoSlowCallsRunAtTheSameTime) {
    // launch::async forces a thread for each call. Under the default policy the calls could be
    // deferred until get(), which would run them one after the other, and the first would answer
    // false after ten seconds.
    auto first = std::async(std::launch::async, [&] { return callApp("Lento", "[]"); });
    auto second = std::async(std::launch::async, [&] { return callApp("Lento", "[]"); });
    const Reply a = first.get();
    const Reply b = second.get();
    EXPECT_EQ(a.body, "true");  // each saw the other running beside it
    EXPECT_EQ(b.body, "true");
}

}  // namespace
}  // namespace vorn::client
