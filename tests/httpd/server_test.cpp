/*
 * Runs a real server and checks it from outside: a ServerTest case calls start() with its limits,
 * sends requests through test clients to the port it got, then looks at replies, closed
 * connections and the server's counters. The fixture's routes echo, refuse, throw, stream or
 * block, and the blocking ones wait in a Gate that the test opens when it has seen enough.
 * Handlers run on the server's threads, so what they share with the test is atomic or kept under a
 * mutex. Short limits make a cutoff happen quickly, while limits of ten minutes rule a timeout out
 * as the cause of a closing.
 */
#include "httpd/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/httpd/test_client.hpp"
#include "tests/support/eventually.hpp"

namespace vorn::httpd {
namespace {

using vorn::test::Eventually;

using std::chrono::steady_clock;
using test::Headers;
using test::Reply;
using test::TestClient;

// Holds the blocking handlers until released; tells how many have started and how many saw their request's
// context end while held.
class Gate {
  public:
    // Holds the calling handler until the gate opens (200) or its request's context ends (503).
    // The gate is checked first, so once it is open a request passes even if its context has
    // ended. The mutex is released while waiting, which lets several handlers be held at the same
    // time.
    Response Pass(const Request& r) {
        std::unique_lock lock(mu_);
        // Counted before the wait, so a test that sees n started knows that n handlers have
        // reached the gate, not just that n requests were sent.
        ++started_;
        cv_.notify_all();
        while (!open_) {
            if (r.ctx.Done()) {
                ++cancelled_;
                cv_.notify_all();
                return TextReply(503, "cancelado");
            }
            // Open() wakes this at once, but nothing notifies cv_ when a context ends. The short
            // timeout is what makes the loop look at the context again, so a cancellation is
            // noticed after about 10 ms.
            cv_.wait_for(lock, 10ms);
        }
        return TextReply(200, "passou");
    }
    // There is no way to shut the gate again: later handlers go straight through, and a second
    // call, such as the one in the fixture's destructor, changes nothing.
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // The counters only grow, so the test is for at least n: an exact match could be missed when
    // two handlers arrive between two looks.
    bool WaitStarted(int n) {
        return wait([&] { return started_ >= n; });
    }
    bool WaitCancelled(int n) {
        return wait([&] { return cancelled_ >= n; });
    }
    int Started() {
        std::lock_guard lock(mu_);
        return started_;
    }

  private:
    // Gives false after 10 s instead of hanging the test run. The predicate runs with mu_ held, so
    // it must read the counters directly and never call a method that locks, such as Started().
    template <typename F>
    bool wait(F pred) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, pred);
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int started_ = 0;
    int cancelled_ = 0;
    bool open_ = false;
};

class ServerTest : public ::testing::Test {
  protected:
    // Runs even when a failed ASSERT ends the test early, with handlers perhaps still held. The
    // gate is opened before Stop() so that none of them is still waiting in it while the server
    // stops. server_ is null if start() was never called.
    ~ServerTest() override {
        gate_.Open();
        if (server_) server_->Stop();
    }

    // Must come before any client is made, as port_ is 0 until Listen() has succeeded. A failed
    // ASSERT here leaves only this function; the test itself goes on and then fails on its
    // connections.
    void start(Limits limits = {}) {
        // The callback and the route handlers capture this fixture, so the server must not outlive
        // it. The callback locks mu_ because a test reads errors_ from its own thread.
        server_ = std::make_unique<Server>(routes(), limits, [this](const Error& e) {
            std::lock_guard lock(mu_);
            errors_.push_back(e.Text());
        });
        auto port = server_->Listen();
        ASSERT_TRUE(port.has_value()) << port.error().Text();
        port_ = *port;
        server_->Serve();
    }

    // The body limits are tiny (64 and 16 bytes) so that one byte too many is cheap to send.
    // /pequeno and POST /lento bring their own refusal texts, while /corpo and GET /lento leave
    // them out and get the server's standard ones.
    std::vector<Route> routes() {
        // An empty optional lets the request through; a Response is sent in place of running the
        // handler. A missing header does not equal "sim", so it is refused too.
        const Guard needsKey = [](const Request& r) -> std::optional<Response> {
            if (r.Header("X-Chave") == "sim") return std::nullopt;
            return TextReply(401, "sem chave");
        };
        return {
            {.method = "GET",
             .pattern = "/eco",
             .handler =
                 [this](const Request& r) {
                     // This route alone adds to handled_, so a check that it is still 0 says that
                     // /eco did not run and nothing about the other handlers.
                     ++handled_;
                     // Built by hand and not with TextReply, which ends its text with a newline.
                     // That is why bodies from /eco are compared without "\n" and those of the
                     // other text routes with it.
                     return Response{.status = 200,
                                     .headers = {{"Content-Type", "text/plain"}},
                                     .body = r.method + " " + r.path + " " + r.query};
                 }},
            {.method = "POST",
             .pattern = "/corpo",
             .guard = needsKey,
             .handler = [](const Request& r) { return TextReply(200, r.body); },
             .bodyLimit = 64},
            {.method = "POST",
             .pattern = "/pequeno",
             .handler = [](const Request& r) { return TextReply(200, r.body); },
             .bodyLimit = 16,
             .bodyTooLarge = TextReply(413, "grande demais")},
            {.method = "GET",
             .pattern = "/itens/{id}",
             .handler = [](const Request& r) { return TextReply(200, r.param); }},
            {.method = "GET",
             .pattern = "/lento",
             .handler = [this](const Request& r) { return gate_.Pass(r); },
             .blocking = true},
            {.method = "POST",
             .pattern = "/lento",
             .handler = [this](const Request& r) { return gate_.Pass(r); },
             .blocking = true,
             .bodyLimit = 1024,
             .busy = TextReply(503, "ocupado")},
            {.method = "GET",
             .pattern = "/fluxo",
             .stream = [this](const Request& r, ReplyStream& out) { return streamed(r, out); }},
            {.method = "GET",
             .pattern = "/falha",
             .handler = [](const Request&) -> Response { throw std::runtime_error("x"); }},
        };
    }

    // Uses a new connection for each call, so tests about keep-alive or pipelining need a
    // TestClient of their own. With no reply it records a failure and returns an empty Reply,
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    Reply call(std::string_view method, std::string_view target, const Headers& headers = {},
               std::string body = {}) {
        TestClient c(port_);
        EXPECT_TRUE(c.Connected());
        auto r = c.Call(method, target, headers, std::move(body));
        EXPECT_TRUE(r.has_value()) << method << " " << target;
        return r.value_or(Reply{});
    }

    // GET /fluxo?n=<bytes>[&tamanho=sim][&fim=nao]: streams n bytes of 'f' (with a declared length when
    // asked), and ends the reply unless told not to; with n=0 it answers an ordinary reply instead. Tells
    // whether every Write succeeded through streamOutcome().
    Response streamed(const Request& r, ReplyStream& out) {
        const std::size_t n = std::stoul(QueryValue(r.query, "n").value_or("0"));
        // Returning before Begin() makes this Response the reply. A missing n counts as 0 and ends
        // here as well.
        if (n == 0) return TextReply(200, "sem fluxo");
        const std::optional<std::uint64_t> length =
            QueryValue(r.query, "tamanho") == "sim" ? std::optional<std::uint64_t>(n) : std::nullopt;
        // ok carries the first failure forward: after a failed Begin or Write nothing more is
        // written and End is not called.
        bool ok = out.Begin(200, {{"Content-Type", "application/octet-stream"}}, length).has_value();
        const std::string piece(16 * 1024, 'f');
        // Sends pieces of 16384 bytes and cuts the last one to fit. For n=100000, six full pieces
        // make 98304 bytes and the seventh carries the remaining 1696.
        for (std::size_t sent = 0; ok && sent < n; sent += piece.size()) {
            ok = out.Write(std::string_view(piece).substr(0, std::min(piece.size(), n - sent))).has_value();
        }
        if (ok && QueryValue(r.query, "fim") != "nao") ok = out.End().has_value();
        {
            // Set under the mutex that streamOutcome() waits with, so the wake-up cannot slip in
            // between its check and its wait. With fim=nao the value is still true if the writes
            // succeeded.
            std::lock_guard lock(mu_);
            streamOk_ = ok;
        }
        streamCv_.notify_all();
        return {};
    }
    // Whether the last streaming handler wrote everything, once it has finished.
    std::optional<bool> streamOutcome() {
        // Three answers are possible: true, false, or empty if no streaming handler finished
        // within 10 s. The value is never reset, so a second stream in the same test could be
        // answered with the first one's outcome.
        std::unique_lock lock(mu_);
        streamCv_.wait_for(lock, 10s, [&] { return streamOk_.has_value(); });
        return streamOk_;
    }

    // Takes the message without its final newline and adds it here. The server's own error replies
    // are held to the same form as those the routes make with TextReply.
    static void expectText(const Reply& r, int status, std::string_view message) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, std::string(message) + "\n");
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }

    Gate gate_;
    std::atomic<int> handled_{0};
    std::mutex mu_;
    std::vector<std::string> errors_;
    std::condition_variable streamCv_;
    std::optional<bool> streamOk_;
    // Declared after the gate, the mutex and the stream state, so it is destroyed before them; its
    // handlers and error callback use them all.
    std::unique_ptr<Server> server_;
    std::uint16_t port_ = 0;
};

TEST_F(ServerTest, RouterAnswers404And405BeforeAnyGuard) {
    start();
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    };
    // A trailing slash makes another path, and {id} needs exactly one segment that is not empty. A
    // GET route also allows HEAD. DELETE /corpo carries no key and still gets 405, not 401, which
    // shows that the method is checked before the guard.
    const std::vector<Case> cases = {
        {"GET", "/nada", 404, ""},
        {"GET", "/eco/", 404, ""},
        {"GET", "/itens/", 404, ""},
        {"GET", "/itens/a/b", 404, ""},
        {"GET", "/", 404, ""},
        {"POST", "/eco", 405, "GET, HEAD"},
        {"DELETE", "/corpo", 405, "POST"},
        {"PUT", "/itens/x", 405, "GET, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Reply r = call(c.method, c.target);
        if (c.status == 404) {
            expectText(r, 404, "404 page not found");
        } else {
            expectText(r, 405, "Method Not Allowed");
            EXPECT_EQ(r.Header("Allow"), c.allow);
        }
    }
    EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, PathSegmentAndQueryReachTheHandler) {
    start();
    // The path must be split into segments before it is decoded: decoded first, %2F would become a
    // separator and the request would get 404, like /itens/a/b above.
    EXPECT_EQ(call("GET", "/itens/a%2Fb%20c").body, "a/b c\n");
    // The handler gets the query undecoded, so the plus sign stays, and the fragment is dropped.
    // Fixed segments, on the other hand, match in decoded form: %65 is "e" in the next request.
    EXPECT_EQ(call("GET", "/eco?x=1+2#frag").body, "GET /eco x=1+2");
    EXPECT_EQ(call("GET", "/%65co").body, "GET /eco ");
}

TEST(QueryValue, DecodesFormValuesAndSkipsMalformedPairs) {
    EXPECT_EQ(QueryValue("a=1&b=x+y%21", "b"), "x y!");
    // The first well-formed pair wins, and one with a bad escape is passed over in favour of a
    // later one. A key without "=" gives an empty value, which differs from the empty optional of
    // an absent key. A semicolon does not separate pairs, so b is 3 and not 2 below.
    EXPECT_EQ(QueryValue("a=1&a=2", "a"), "1");
    EXPECT_EQ(QueryValue("a", "a"), "");
    EXPECT_EQ(QueryValue("a=%zz&a=2", "a"), "2");
    EXPECT_EQ(QueryValue("a=1;b=2&b=3", "b"), "3");
    EXPECT_EQ(QueryValue("%61=1", "a"), "1");
    EXPECT_EQ(QueryValue("", "a"), std::nullopt);
    EXPECT_EQ(QueryValue("b=1", "a"), std::nullopt);
}

TEST_F(ServerTest, HeadOnAGetRouteRunsItsHandlerAndSendsNoBody) {
    start();
    const Reply head = call("HEAD", "/eco");
    EXPECT_EQ(head.status, 200);
    // The handler sees the method as HEAD, so the length is that of "HEAD /eco ", 10 bytes,
    // although none of them is sent.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(std::string_view("HEAD /eco ").size()));
    EXPECT_EQ(head.body, "");
}

TEST_F(ServerTest, GuardRefusesOnTheHeadersBeforeAnyBodyIsRead) {
    start();
    TestClient c(port_);
    // The body is announced but never sent: the refusal cannot have waited for it.
    ASSERT_TRUE(c.Send("POST /corpo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    expectText(*r, 401, "sem chave");
    EXPECT_EQ(call("POST", "/corpo", {{"X-Chave", "sim"}}, "olá").body, "olá\n");
}

TEST_F(ServerTest, HandlerThatThrowsGets500) {
    start();
    expectText(call("GET", "/falha"), 500, "500 Internal Server Error");
    // The exception costs only its own request: the server must still answer the next one.
    EXPECT_EQ(call("GET", "/eco").status, 200);
}

TEST_F(ServerTest, BodyOverTheRouteLimitGetsItsReplyWithOrWithoutADeclaredLength) {
    start();
    // The limit is inclusive: 16 bytes pass and 17 do not. The same edge is tried on /corpo with
    // 65 bytes against 64, where the standard text is expected.
    EXPECT_EQ(call("POST", "/pequeno", {}, std::string(16, 'a')).status, 200);
    expectText(call("POST", "/pequeno", {}, std::string(17, 'a')), 413, "grande demais");
    expectText(call("POST", "/corpo", {{"X-Chave", "sim"}}, std::string(65, 'a')), 413,
               "413 Request Entity Too Large");

    // Without a declared length the limit is found while reading.
    TestClient c(port_);
    // Chunk sizes are hexadecimal, so "a" is 10 bytes. The first chunk fits in the limit of 16 and
    // the second brings the total to 20.
    ASSERT_TRUE(
        c.Send("POST /pequeno HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    expectText(*r, 413, "grande demais");
}

TEST_F(ServerTest, KeptAliveAndPipelinedRequestsAreAnsweredInOrder) {
    start();
    TestClient c(port_);
    // Both requests go out in one send, so the server may read the second along with the first and
    // has to keep those bytes for the next round.
    ASSERT_TRUE(c.Send("GET /itens/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /itens/2 HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = c.Read();
    auto second = c.Read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "1\n");
    EXPECT_EQ(second->body, "2\n");
    EXPECT_TRUE(second->keepAlive);
    auto third = c.Call("GET", "/itens/3", {});
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->body, "3\n");
}

TEST_F(ServerTest, PipelinedRequestBehindABlockingOneWaitsForIt) {
    start();
    TestClient c(port_);
    ASSERT_TRUE(c.Send("GET /lento HTTP/1.1\r\nHost: x\r\n\r\nGET /itens/2 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(gate_.WaitStarted(1));
    gate_.Open();
    // /itens/2 could have been answered while /lento was held; if it had been, "2" would arrive
    // first and this order would fail.
    auto first = c.Read();
    auto second = c.Read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "passou\n");
    EXPECT_EQ(second->body, "2\n");
}

TEST_F(ServerTest, ExpectContinueGetsTheInterimReplyBeforeTheBody) {
    start();
    TestClient c(port_);
    ASSERT_TRUE(
        c.Send("POST /corpo HTTP/1.1\r\nHost: x\r\nX-Chave: sim\r\nContent-Length: 4\r\n"
               "Expect: 100-continue\r\n\r\n"));
    // The four body bytes are held back until this arrives. The key is sent because the guard
    // decides on the headers and would otherwise refuse the request.
    auto interim = c.Read();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.Send("abcd"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcd\n");
}

TEST_F(ServerTest, Http10RequestIsAnsweredAndClosed) {
    start();
    TestClient c(port_);
    ASSERT_TRUE(c.Send("GET /eco HTTP/1.0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(c.ClosedWithin(10s));
}

TEST_F(ServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
    start();
    // An array with an explicit length, because a string built from a plain char pointer would end
    // at the embedded NUL. The 1 taken off sizeof is the literal's own terminator.
    static constexpr char kNul[] = "GET /eco HTTP/1.1\r\nX-A: \0\r\n\r\n";
    // Each case breaks one thing, among them the request line, a header without a colon, two
    // lengths that disagree, a target without its slash and a bad escape. The chunked case sends
    // the key, as without it the guard would answer 401 before the bad chunk size was read.
    const std::vector<std::string> cases = {
        "GARBAGE\r\n\r\n",
        "GET /eco HTTP/1.1\r\nHost x\r\n\r\n",
        "GET /eco HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET /eco HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "GET eco HTTP/1.1\r\n\r\n",
        "GET /e%zzco HTTP/1.1\r\n\r\n",
        "POST /corpo HTTP/1.1\r\nX-Chave: sim\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        std::string(kNul, sizeof kNul - 1),
    };
    for (const auto& raw : cases) {
        SCOPED_TRACE(raw);
        TestClient c(port_);
        ASSERT_TRUE(c.Send(raw));
        auto r = c.Read();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(c.ClosedWithin(10s));
    }
    EXPECT_EQ(handled_.load(), 0);
    EXPECT_EQ(call("GET", "/eco").status, 200);
}

TEST_F(ServerTest, OversizedHeadersGet431) {
    start();
    TestClient c(port_);
    // The value alone is as long as the limit, so the request line and the field name take the
    // headers over it.
    ASSERT_TRUE(c.Send("GET /eco HTTP/1.1\r\nX-Big: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(c.ClosedWithin(10s));
    EXPECT_EQ(call("GET", "/eco").status, 200);
}

TEST_F(ServerTest, HeadersBeyondTheSharedBudgetGet431BeforeTheirOwnLimit) {
    start({.headerBudget = 128 * 1024});
    // 200 KiB is far below the 1 MiB a request may have, but more than its room and the whole budget.
    TestClient big(port_);
    // The headers are never finished, so the 431 has to come while they are still being read.
    ASSERT_TRUE(big.Send("GET /eco HTTP/1.1\r\nX-Big: " + std::string(200 * 1024, 'a')));
    auto r = big.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(big.ClosedWithin(10s));
    // The budget was given back: headers that fit it, and ordinary ones, are served.
    TestClient fits(port_);
    // Two fields of 50 KiB make 100 KiB, within the budget of 128 KiB. One field of that size
    // would not do, as the parser refuses a single field above 64 KiB.
    const std::string field(50 * 1024, 'b');
    ASSERT_TRUE(fits.Send("GET /eco HTTP/1.1\r\nX-A: " + field + "\r\nX-B: " + field + "\r\n\r\n"));
    auto ok = fits.Read();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(call("GET", "/eco").status, 200);
}

TEST_F(ServerTest, AtTheConnectionLimitTheOldestIdleConnectionsMakeRoom) {
    constexpr std::size_t kLimit = 8;
    // With header and idle limits of ten minutes, a connection that closes during this test was
    // closed to make room and not by a timeout.
    start({.header = 10min, .idle = 10min, .connections = kLimit});
    // A connection being served is never closed for another.
    TestClient served(port_);
    ASSERT_TRUE(served.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    // Connections that would be held for ten minutes: silent, or dribbling headers.
    std::vector<std::unique_ptr<TestClient>> hostile;
    // Opens 24 connections against a limit of 8, one of which is taken by the request being
    // served. Odd ones have begun a request and even ones are silent, so both kinds must be open
    // to eviction.
    for (std::size_t i = 0; i < 3 * kLimit; ++i) {
        hostile.push_back(std::make_unique<TestClient>(port_));
        ASSERT_TRUE(hostile.back()->Connected());
        if (i % 2 == 1) {
            ASSERT_TRUE(hostile.back()->Send("GET /eco HTTP/1.1\r\nX-Devagar: "));
        }
    }
    // The first one opened is the oldest, so it must be among those closed.
    EXPECT_TRUE(Eventually([&] { return hostile.front()->ClosedWithin(20ms); }));
    EXPECT_TRUE(Eventually([&] { return server_->Stats().connections == kLimit; }))
        << server_->Stats().connections;

    // A real request still gets in, and is answered long before any held connection would time out.
    const Reply r = call("GET", "/eco");
    EXPECT_EQ(r.status, 200);
    EXPECT_LE(server_->Stats().connections, kLimit);
    gate_.Open();
    auto ok = served.Read();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->body, "passou\n");
}

TEST_F(ServerTest, AtTheConnectionLimitWithEveryConnectionServedTheNewestIsRefused) {
    // Two workers let both requests run at the same time, which leaves no idle connection to close
    // for the third client.
    start({.workers = 2, .connections = 2});
    TestClient a(port_), b(port_);
    ASSERT_TRUE(a.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(b.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(2));
    TestClient refused(port_);
    std::size_t bytes = 0;
    EXPECT_TRUE(refused.ClosedWithin(10s, &bytes));
    // The newcomer is closed without a reply, unlike a full worker pool, which answers 503.
    EXPECT_EQ(bytes, 0u);
    gate_.Open();
    for (TestClient* c : {&a, &b}) {
        auto r = c->Read();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->body, "passou\n");
    }
}

// Beast keeps no single field longer than 64 KiB: such a field gets 431 like any header too long.
TEST_F(ServerTest, OneFieldLongerThanTheParserTakesGets431) {
    start();
    TestClient c(port_);
    ASSERT_TRUE(c.Send("GET /eco HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 431);
    std::lock_guard lock(mu_);
    EXPECT_TRUE(errors_.empty());  // the server goes on serving: nothing escaped to its error report
}

TEST_F(ServerTest, HeadersSentSlowlyAreCutAtTheHeaderLimit) {
    start({.header = 200ms});
    TestClient slow(port_);
    ASSERT_TRUE(slow.Send("GET /eco HTTP/1.1\r\n"));
    // Keep sending one byte at a time, well past the limit, while another client is served.
    const std::string rest = "X-Devagar: 123456789\r\n\r\n";
    // Twelve bytes at 50 ms take about 600 ms, three times the limit, and do not complete the
    // headers. A limit that started again with each byte would never cut this client. The loop
    // ends early once a send fails.
    for (std::size_t i = 0; i < 12 && slow.Send(rest.substr(i, 1)); ++i) {
        std::this_thread::sleep_for(50ms);
        if (i == 2) {
            EXPECT_EQ(call("GET", "/eco").status, 200);
        }
    }
    std::size_t bytes = 0;
    EXPECT_TRUE(slow.ClosedWithin(10s, &bytes));
    EXPECT_EQ(bytes, 0u);  // closed without an answer
}

TEST_F(ServerTest, IdleKeptAliveConnectionIsClosedAtTheIdleLimit) {
    start({.idle = 300ms});
    TestClient c(port_);
    auto first = c.Call("GET", "/eco", {});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->keepAlive);
    EXPECT_TRUE(c.ClosedWithin(10s));
}

TEST_F(ServerTest, BodySentSlowlyIsCutAtTheRequestLimit) {
    start({.request = 300ms});
    TestClient c(port_);
    // Only 3 of the 60 announced bytes are sent. The key and a length below the route's 64 keep
    // the guard and the body limit from answering first, so the request limit is what ends it.
    ASSERT_TRUE(c.Send("POST /corpo HTTP/1.1\r\nHost: x\r\nX-Chave: sim\r\nContent-Length: 60\r\n\r\nabc"));
    std::size_t bytes = 0;
    EXPECT_TRUE(c.ClosedWithin(10s, &bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST_F(ServerTest, SlowBlockingHandlerDoesNotHoldUpOtherConnections) {
    start();
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<TestClient>(port_));
        ASSERT_TRUE(waiting.back()->SendRequest("GET", "/lento", {}));
    }
    // Needs the default limits to allow at least four blocking handlers at once; with fewer
    // workers this wait would fail.
    ASSERT_TRUE(gate_.WaitStarted(4));
    EXPECT_EQ(call("GET", "/eco").status, 200);
    gate_.Open();
    for (auto& c : waiting) {
        auto r = c->Read();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->body, "passou\n");
    }
}

TEST_F(ServerTest, FullPoolRefusesAtOnceWithoutReadingTheBody) {
    start({.workers = 1, .queue = 1});
    TestClient running(port_);
    ASSERT_TRUE(running.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    TestClient queued(port_);
    ASSERT_TRUE(queued.SendRequest("GET", "/lento", {}));
    // The queued request never reaches the gate, so its place in the counters is the sign that it
    // was accepted: one running and one waiting make 2. Without this wait the next client could
    // take the queue's place and not be refused.
    ASSERT_TRUE(Eventually([&] { return server_->Stats().places == 2; }));

    // Its body is announced and never sent: only a refusal that does not wait for it can arrive.
    TestClient refused(port_);
    ASSERT_TRUE(refused.Send("POST /lento HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
    auto r = refused.Read();
    ASSERT_TRUE(r.has_value());
    expectText(*r, 503, "ocupado");
    EXPECT_TRUE(refused.ClosedWithin(10s));
    EXPECT_EQ(call("GET", "/eco").status, 200);  // other routes are served meanwhile

    gate_.Open();
    for (TestClient* c : {&running, &queued}) {
        auto ok = c->Read();
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(ok->body, "passou\n");
    }
    // The running and the queued request ran; the refused one never reached its handler.
    EXPECT_EQ(gate_.Started(), 2);
    EXPECT_TRUE(Eventually([&] { return server_->Stats().places == 0; }));
}

TEST_F(ServerTest, RequestWaitingForAWorkerGivesUpAtItsRequestLimit) {
    start({.request = 300ms, .workers = 1, .queue = 1});
    TestClient running(port_);
    ASSERT_TRUE(running.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    TestClient queued(port_);
    ASSERT_TRUE(queued.SendRequest("GET", "/lento", {}));
    auto r = queued.Read();
    ASSERT_TRUE(r.has_value());
    // The limit applies to the wait for a worker. The running request has by now been held for
    // longer than 300 ms, yet it still gets its normal reply below.
    expectText(*r, 503, "503 Service Unavailable");
    gate_.Open();
    auto ok = running.Read();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->body, "passou\n");
    EXPECT_EQ(gate_.Started(), 1);  // the request that gave up never ran
}

TEST_F(ServerTest, StreamedReplyWithADeclaredLengthKeepsTheConnection) {
    start();
    TestClient c(port_);
    auto r = c.Call("GET", "/fluxo?n=1000000&tamanho=sim", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Length"), "1000000");
    EXPECT_EQ(r->body, std::string(1000000, 'f'));
    EXPECT_TRUE(r->keepAlive);
    // Compared with true and not just tested, since an optional holding false would also count as
    // set.
    EXPECT_EQ(streamOutcome(), true);
    // A second request on the same connection works only if the streamed body ended exactly at its
    // declared length.
    auto next = c.Call("GET", "/itens/2", {});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->body, "2\n");
}

TEST_F(ServerTest, StreamedReplyWithoutALengthIsChunkedOrEndsWithTheConnection) {
    start();
    TestClient c(port_);
    auto r = c.Call("GET", "/fluxo?n=300000", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r->body, std::string(300000, 'f'));
    EXPECT_TRUE(r->keepAlive);

    TestClient old(port_);  // HTTP/1.0 knows no chunks
    ASSERT_TRUE(old.Send("GET /fluxo?n=100000 HTTP/1.0\r\n\r\n"));
    auto r10 = old.Read();  // a body without length or chunks ends only when the connection does
    ASSERT_TRUE(r10.has_value());
    EXPECT_EQ(r10->Header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(r10->Header("Content-Length"), std::nullopt);
    EXPECT_EQ(r10->body, std::string(100000, 'f'));
}

TEST_F(ServerTest, StreamingHandlerThatNeverBeginsAnswersWithItsResponse) {
    start();
    EXPECT_EQ(call("GET", "/fluxo?n=0").body, "sem fluxo\n");
    // A HEAD request goes through the streaming handler too: the length it declares is sent and
    // the bytes it writes are not.
    const Reply head = call("HEAD", "/fluxo?n=5000&tamanho=sim");
    EXPECT_EQ(head.Header("Content-Length"), "5000");
    EXPECT_EQ(head.body, "");
}

// A stream begun and not ended is cut: the client sees an incomplete reply, never a short body as whole.
TEST_F(ServerTest, StreamNotEndedIsCut) {
    start();
    // Covers both ways of framing the body. In the second the handler writes as many bytes as it
    // declared, and the reply must still come out incomplete, because End() was not called.
    for (const char* target : {"/fluxo?n=100000&fim=nao", "/fluxo?n=100000&tamanho=sim&fim=nao"}) {
        SCOPED_TRACE(target);
        TestClient c(port_);
        ASSERT_TRUE(c.SendRequest("GET", target, {}));
        EXPECT_FALSE(c.Read().has_value());
    }
}

TEST_F(ServerTest, StreamToAClientThatReadsNothingIsCutAtTheWriteLimit) {
    start({.write = 200ms});
    constexpr std::size_t kTotal = 64 * 1024 * 1024;  // far more than the sockets' buffers hold
    TestClient c(port_, 64 * 1024);
    ASSERT_TRUE(c.SendRequest("GET", fmt::format("/fluxo?n={}&tamanho=sim", kTotal), {}));
    // False means that the handler finished and saw a failure; an empty outcome, a handler still
    // stuck after 10 s, would fail this check.
    EXPECT_EQ(streamOutcome(), false);  // the handler learnt of it from Write
    std::size_t bytes = 0;
    EXPECT_TRUE(c.ClosedWithin(10s, &bytes));
    EXPECT_LT(bytes, kTotal);
    EXPECT_EQ(call("GET", "/eco").status, 200);
}

TEST_F(ServerTest, ClientThatGoesAwayCancelsItsRequestContext) {
    start();
    TestClient gone(port_);
    ASSERT_TRUE(gone.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    gone.Close();
    // The gate stays shut here, so the end of the context is the one thing that can release the
    // handler.
    EXPECT_TRUE(gate_.WaitCancelled(1));
}

TEST_F(ServerTest, ShutdownLetsRequestsInFlightFinishAndRefusesNewConnections) {
    start({.shutdown = 10min});
    TestClient inFlight(port_);
    ASSERT_TRUE(inFlight.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    // Shutdown() waits for the request in flight, so it needs its own thread: the test must still
    // open the gate. The jthread joins when the test ends.
    std::jthread stopping([this] { server_->Shutdown(); });
    // Waits until new connections are refused, so that the shutdown has surely begun before the
    // held request is allowed to finish.
    EXPECT_TRUE(Eventually([&] { return !TestClient(port_).Connected(); }));
    gate_.Open();
    const auto r = inFlight.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "passou\n");
    EXPECT_FALSE(r->keepAlive);
}

TEST_F(ServerTest, ShutdownCutsRequestsThatOutlastTheGraceAndCancelsThem) {
    start({.shutdown = 200ms});
    TestClient inFlight(port_);
    ASSERT_TRUE(inFlight.SendRequest("GET", "/lento", {}));
    ASSERT_TRUE(gate_.WaitStarted(1));
    // Called directly, as it returns once the 200 ms of grace are over even though the gate is
    // still shut.
    server_->Shutdown();
    EXPECT_TRUE(gate_.WaitCancelled(1));
    std::size_t bytes = 0;
    EXPECT_TRUE(inFlight.ClosedWithin(10s, &bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST_F(ServerTest, ShutdownClosesIdleKeptAliveConnectionsAtOnce) {
    start({.idle = 10min, .shutdown = 10min});
    TestClient idle(port_);
    ASSERT_TRUE(idle.Call("GET", "/eco", {}).has_value());
    server_->Shutdown();  // would wait the whole grace for a connection it did not close
    EXPECT_TRUE(idle.ClosedWithin(10s));
}

}  // namespace
}  // namespace vorn::httpd
