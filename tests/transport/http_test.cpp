/*
 * Checks the HTTP client by making real exchanges with a fake server inside the test process. The
 * fixture holds one server and one client; a test first sets the server's replies, then sends
 * through call(), get() or the client itself, and compares the result with what was sent and
 * recorded. The tests cover exact headers and paths, body caps, streaming to a sink, and how
 * cancellations and deadlines end an exchange. Replies that stall or come far too late make sure
 * that the client, not the server, ends the exchange.
 */
#include "transport/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::transport {

// True when the Windows build runs under Wine (http_test_windows.cpp); always false on Linux.
bool UnderWine();

namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeServer;
using test::RecordedRequest;

// A body whose every prefix is distinct from a shifted copy, so a wrong slice cannot pass for the first N.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    // The step of 7 runs through 90 printable characters from '!' to 'z', and i / 91 shifts the
    // pattern as it goes on. Index 0 gives '!' and index 1 gives '('; index 90 gives '!' again,
    // but index 91 gives ')', so the second round differs from the first.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + i / 91) % 90);
    return s;
}

const BodyLimit kSmall{.max = 2048, .overCap = OverCap::kTruncate};
constexpr std::size_t kLarge = 1 << 20;

class HttpTest : public ::testing::Test {
  protected:
    // Runs the request under a context that never ends, so only the limit passed here can stop it
    // early.
    Result<HttpResponse> call(const HttpRequest& req, const BodyLimit& body = {.max = kLarge},
                              Duration limit = kExchangeLimit) {
        return client_->Do(Context::Background(), req, body, limit);
    }
    Result<HttpResponse> get(const std::string& path, const BodyLimit& body = {.max = kLarge},
                             Duration limit = kExchangeLimit) {
        return call({.method = "GET", .url = server_.BaseUrl() + path}, body, limit);
    }

    // Starts a GET of `path` on another thread, cancels it once the server has the request, and expects the
    // call to end with the cancellation.
    void cancelWhileWaiting(const std::string& path) {
        // Earlier requests stay in the server's record, so the wait below is for one more than
        // there are now.
        const std::size_t before = server_.Requests().size();
        const CancelScope scope = WithCancel(Context::Background());
        std::optional<Result<HttpResponse>> res;
        // The thread is declared after the scope and the result it uses. If a check below leaves
        // this function early, the thread is joined on destruction while both still exist.
        std::jthread caller([&] {
            res = client_->Do(scope.Ctx(), {.method = "GET", .url = server_.BaseUrl() + path},
                              {.max = kLarge}, 10s);
        });
        const CancelScope wait = WithTimeout(Context::Background(), 10s);
        // Cancelling before the request has arrived would test a call that never sent anything
        // instead of one that is waiting.
        ASSERT_TRUE(server_.WaitForRequests(before + 1, wait.Ctx()));
        scope.Cancel();
        // The result is written by the other thread and may be read only after this join.
        caller.join();
        ASSERT_TRUE(res.has_value());
        ASSERT_FALSE(*res);
        EXPECT_TRUE(Is(res->error(), ErrCanceled)) << res->error().Text();
        EXPECT_TRUE(res->error().Text().starts_with("GET " + server_.BaseUrl() + path + ": "))
            << res->error().Text();
    }

    FakeServer server_;
    // Declared after the server, so the client is destroyed first and the server outlives it.
    std::unique_ptr<HttpClient> client_ = NewHttpClient();
};

// The server must see the caller's headers, in order, and nothing of the client's own beyond the framing
// that HTTP/1.1 needs: no User-Agent, no Accept, no Expect: 100-continue.
TEST_F(HttpTest, SendsExactlyTheCallersHeadersAndBody) {
    server_.Reply(
        "POST", "/v1/ingest",
        {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"ok":true})"});
    server_.Reply("GET", "/v1/support/attachments/a%20b", {.status = 200, .body = "bytes"});

    struct Case {
        HttpRequest req;
        std::string target;
    };
    const std::string body = R"({"hostname":"pc-01","cpu":12.5})";
    const std::vector<Case> cases = {
        {{.method = "POST",
          .url = server_.BaseUrl() + "/v1/ingest",
          .headers = {{"Content-Type", "application/json"},
                      {"Authorization", "Bearer k-123"},
                      {"X-Vorn-Machine-Id", "m-1"},
                      {"X-Vorn-Nonce", "00ff"}},
          .body = body},
         "/v1/ingest"},
        {{.method = "GET",
          .url = server_.BaseUrl() + "/v1/support/attachments/a%20b?ticket=7&after=3",
          .headers = {{"Authorization", "Bearer k-123"}}},
         "/v1/support/attachments/a%20b?ticket=7&after=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.method);
        auto res = call(c.req);
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(res->status, 200);
    }

    const auto seen = server_.Requests();
    // The loop below indexes both lists together, so a missing request has to stop the test here.
    ASSERT_EQ(seen.size(), cases.size());
    // These names are in lower case because the recorded names are lowered before the lookup;
    // header names ignore case.
    const std::set<std::string> framing = {"host", "content-length", "connection"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HttpRequest& req = cases[i].req;
        const RecordedRequest& got = seen[i];
        SCOPED_TRACE(req.method);
        EXPECT_EQ(got.method, req.method);
        EXPECT_EQ(got.target, cases[i].target);
        EXPECT_EQ(got.body, req.body.value_or(""));
        EXPECT_EQ(got.Header("Host"), "127.0.0.1:" + std::to_string(server_.Port()));

        std::vector<std::pair<std::string, std::string>> callers;
        for (const auto& [name, value] : got.headers) {
            if (framing.contains(ToLowerASCII(name))) continue;
            callers.emplace_back(name, value);
        }
        std::vector<std::pair<std::string, std::string>> want;
        for (const auto& h : req.headers) want.emplace_back(h.name, h.value);
        // Comparing lists of pairs checks names, values, order and repeats at once, so one header
        // too many fails as surely as a missing one.
        EXPECT_EQ(callers, want);
        EXPECT_FALSE(got.Header("User-Agent"));
        if (req.body) {
            EXPECT_EQ(got.Header("Content-Length"), std::to_string(req.body->size()));
        } else {
            // Without a body, a missing length and a length of 0 are both acceptable, but chunked
            // framing would announce a body.
            EXPECT_EQ(got.Header("Content-Length").value_or("0"), "0");
            EXPECT_FALSE(got.Header("Transfer-Encoding"));
        }
    }
}

// The path is signed as written, so it must reach the server as written: dot segments are not resolved and
// escapes are not touched on the way out.
TEST_F(HttpTest, SendsThePathExactlyAsWrittenDotSegmentsIncluded) {
    // A handler for any path answers even a target that was altered on the way, so a mistake shows
    // up in the comparison below and not as a missing route.
    server_.HandleAny([](const RecordedRequest&) { return FakeReply{.status = 200, .body = "ok"}; });
    for (const std::string target : {"/v1/support/attachments/..", "/v1/support/attachments/../tickets",
                                     "/v1/./support/./tickets", "/v1/support/attachments/%2E%2E?ticket=.."}) {
        SCOPED_TRACE(target);
        auto res = get(target);
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(server_.Requests().back().target, target);
    }
}

TEST_F(HttpTest, GivesTheReplyWhateverItsStatus) {
    for (const int status : {200, 202, 204, 302, 401, 403, 404, 500}) {
        SCOPED_TRACE(status);
        const std::string path = "/s" + std::to_string(status);
        // HTTP allows no body with a 204, so that case expects an empty one.
        const std::string body = status == 204 ? "" : "answer " + std::to_string(status);
        server_.Reply("GET", path,
                      {.status = status,
                       .headers = {{"Content-Type", "text/plain"}, {"Location", "/elsewhere"}},
                       .body = body});
        auto res = get(path);
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(res->status, status);
        EXPECT_EQ(res->body, body);
        // The header was sent as Content-Type, so this lookup also shows that case is ignored.
        EXPECT_EQ(res->Header("content-type"), "text/plain");
    }
    // The 302 was not followed.
    for (const auto& r : server_.Requests()) EXPECT_NE(r.target, "/elsewhere");
}

TEST_F(HttpTest, ReadsTheBodyThroughTheCap) {
    struct Case {
        std::size_t size;
        bool chunked;
        OverCap policy;
        std::size_t max;
        bool ok;
        bool truncated;
    };
    // Each size is tried with a declared length, where the excess can be known from the headers,
    // or in chunks, where it shows only while reading. A body of exactly 4,096 bytes under a cap
    // of 4,096 is neither an error nor truncated; only a byte beyond the cap counts as excess.
    const std::vector<Case> cases = {
        {10'000, false, OverCap::kTruncate, 2048, true, true},
        {10'000, true, OverCap::kTruncate, 2048, true, true},
        {10'000, false, OverCap::kFail, 4096, false, false},
        {10'000, true, OverCap::kFail, 4096, false, false},
        {4096, false, OverCap::kFail, 4096, true, false},
        {4096, true, OverCap::kTruncate, 4096, true, false},
        {100, true, OverCap::kFail, 4096, true, false},
        {0, false, OverCap::kFail, 4096, true, false},
        {3 << 20, true, OverCap::kFail, 4 << 20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : "") << " cap " << c.max
                                        << (c.policy == OverCap::kFail ? " fail" : " truncate"));
        const std::string body = patterned(c.size);
        server_.Reply("GET", "/body", {.body = body, .chunked = c.chunked, .chunkSize = 1000});
        auto res = get("/body", {.max = c.max, .overCap = c.policy});
        if (!c.ok) {
            ASSERT_FALSE(res);
            EXPECT_TRUE(Is(res.error(), ErrBodyTooLarge)) << res.error().Text();
            continue;
        }
        ASSERT_TRUE(res) << res.error().Text();
        // For 10,000 bytes under a cap of 2,048 this is 2,048, and for a body within the cap it is
        // the full size.
        const std::size_t kept = std::min(c.size, c.max);
        EXPECT_EQ(res->body, body.substr(0, kept));
        EXPECT_EQ(res->bodyBytes, kept);
        EXPECT_EQ(res->truncated, c.truncated);
    }
}

// The cap is applied while the body streams in: a reply that goes past it and then stalls is settled at the
// cap, not when the exchange limit runs out.
TEST_F(HttpTest, CapActsBeforeTheBodyEnds) {
    const std::string body = patterned(6000);
    // The 6,000 bytes come as two chunks of 3,000. The cap of 4,096 falls inside the second chunk
    // and the cap of 2,048 inside the first, and then the server goes silent.
    server_.Reply("GET", "/stall", {.body = body, .chunked = true, .chunkSize = 3000, .hang = true});
    // This reply promises 1,000,000 bytes but stops after 6,000, so a client waiting for the
    // declared length would hang.
    server_.Reply("GET", "/declared",
                  {.headers = {{"Content-Length", "1000000"}}, .body = body, .hang = true});
    for (const char* path : {"/stall", "/declared"}) {
        SCOPED_TRACE(path);
        // A client that waited for the end of the body would run into the 30-second limit and
        // report a deadline instead of this error.
        auto fail = get(path, {.max = 4096, .overCap = OverCap::kFail}, 30s);
        ASSERT_FALSE(fail);
        EXPECT_TRUE(Is(fail.error(), ErrBodyTooLarge)) << fail.error().Text();

        auto cut = get(path, kSmall, 30s);
        ASSERT_TRUE(cut) << cut.error().Text();
        EXPECT_EQ(cut->body, body.substr(0, 2048));
        EXPECT_TRUE(cut->truncated);
    }
}

TEST_F(HttpTest, SinkReceivesTheBodyInPiecesUpToTheCap) {
    const std::string body = patterned(300'000);
    server_.Reply("GET", "/file", {.body = body, .chunked = true, .chunkSize = 7000});
    // The first cap, 1,048,576, lies above the 300,000 bytes, so everything arrives. The second
    // cuts the body at 100,000, which is not a multiple of the 7,000-byte chunks, so a piece must
    // be shortened before it reaches the sink.
    for (const std::size_t max : {std::size_t{1} << 20, std::size_t{100'000}}) {
        SCOPED_TRACE(max);
        std::string got;
        std::size_t pieces = 0;
        auto res = get("/file", {.max = max, .overCap = OverCap::kTruncate, .sink = [&](std::string_view p) {
                                     got += p;
                                     ++pieces;
                                     return Result<void>{};
                                 }});
        ASSERT_TRUE(res) << res.error().Text();
        const std::size_t kept = std::min(max, body.size());
        EXPECT_EQ(got, body.substr(0, kept));
        // More than one call shows that the body was handed on while it was being read and not
        // collected first.
        EXPECT_GT(pieces, 1u);
        // With a sink the body stays empty, so bodyBytes is where a caller learns how much was
        // delivered.
        EXPECT_TRUE(res->body.empty());
        EXPECT_EQ(res->bodyBytes, kept);
        EXPECT_EQ(res->truncated, max < body.size());
    }
}

TEST_F(HttpTest, SinkErrorEndsTheExchange) {
    static const Error diskFull("disco cheio");
    server_.Reply("GET", "/file", {.body = patterned(200'000), .chunked = true, .chunkSize = 10'000});
    int calls = 0;
    auto res = get("/file", {.max = kLarge, .sink = [&](std::string_view) -> Result<void> {
                                 // The first piece is accepted and the second refused, which tests
                                 // an error in the middle of a body. The count must then stay at
                                 // 2, as the sink may not be called again after it has failed.
                                 if (++calls == 2) return Fail(diskFull);
                                 return {};
                             }});
    ASSERT_FALSE(res);
    // The sink's own error must remain recognisable in the result, so a caller can tell a local
    // write failure from a network one.
    EXPECT_TRUE(Is(res.error(), diskFull)) << res.error().Text();
    EXPECT_EQ(calls, 2);
}

// Cancelling the caller's context ends an exchange that is waiting on a silent server: one that has not
// answered yet, and one that sent its headers and part of the body. The server never finishes these replies
// and the exchange limit (10 s) is only a backstop, so only the cancellation ends them with ErrCanceled.
TEST_F(HttpTest, CancellationAbortsAnExchangeWithASilentServer) {
    server_.Reply("GET", "/silent", {.body = "late", .delay = 600s});
    // The headers promise 1,000 bytes and only 4 arrive, so the client is waiting inside the body
    // when it is cancelled.
    server_.Reply("GET", "/half", {.headers = {{"Content-Length", "1000"}}, .body = "part", .hang = true});
    for (const char* path : {"/silent", "/half"}) {
        SCOPED_TRACE(path);
        cancelWhileWaiting(path);
    }
}

// The same between two chunks of a chunked body.
TEST_F(HttpTest, CancellationAbortsAnExchangeBetweenChunks) {
    if (UnderWine()) {
        GTEST_SKIP()
            << "Wine's WinHttpReadData reads the next chunk's header on the calling thread once a chunk "
               "is used up, so the wait for it cannot be cancelled there";
    }
    // Nothing follows the first chunk, not even the closing one, so the client is left waiting for
    // the next chunk's header.
    server_.Reply("GET", "/chunk", {.body = "part", .chunked = true, .hang = true});
    cancelWhileWaiting("/chunk");
}

TEST_F(HttpTest, EndedContextSendsNothing) {
    const CancelScope scope = WithCancel(Context::Background());
    scope.Cancel();
    auto res = client_->Do(scope.Ctx(), {.method = "GET", .url = server_.BaseUrl() + "/x"}, {.max = kLarge});
    ASSERT_FALSE(res);
    EXPECT_TRUE(Is(res.error(), ErrCanceled)) << res.error().Text();
    // The error alone would also fit a request that was sent and then dropped; the empty record
    // shows that none went out.
    EXPECT_TRUE(server_.Requests().empty());
}

// The whole-exchange limit and the caller's deadline both end the exchange as a deadline; the text tells
// the client's own limit apart.
TEST_F(HttpTest, LimitAndCallerDeadlineEndASlowExchange) {
    server_.Reply("GET", "/slow", {.body = "late", .delay = 600s});

    // The context here has no deadline, so the 300 ms limit is what ends the call, and its text
    // has to name that limit.
    auto own = get("/slow", {.max = kLarge}, 300ms);
    ASSERT_FALSE(own);
    EXPECT_TRUE(Is(own.error(), ErrDeadlineExceeded)) << own.error().Text();
    EXPECT_NE(own.error().Text().find("limite de 300ms"), std::string::npos) << own.error().Text();

    const CancelScope scope = WithTimeout(Context::Background(), 300ms);
    // No limit is given, so the default applies and the context's 300 ms deadline comes first. The
    // exact text below leaves no room for a mention of the client's own limit.
    auto caller =
        client_->Do(scope.Ctx(), {.method = "GET", .url = server_.BaseUrl() + "/slow"}, {.max = kLarge});
    ASSERT_FALSE(caller);
    EXPECT_TRUE(Is(caller.error(), ErrDeadlineExceeded)) << caller.error().Text();
    EXPECT_EQ(caller.error().Text(), "GET " + server_.BaseUrl() + "/slow: context deadline exceeded");
}

TEST_F(HttpTest, FailsWithoutAReply) {
    server_.Reply("GET", "/hangup", {.close = true});
    auto hangup = get("/hangup");
    ASSERT_FALSE(hangup);
    // A connection closed without an answer must not look like a timeout, since callers can tell
    // the two apart by this error.
    EXPECT_FALSE(Is(hangup.error(), ErrDeadlineExceeded)) << hangup.error().Text();

    std::string url;
    {
        // The server exists only inside this block. Its address is kept after it is gone, so the
        // next request goes to a port where it no longer listens.
        FakeServer gone;
        url = gone.BaseUrl() + "/v1/ingest";
    }
    auto refused = call({.method = "POST", .url = url, .body = "{}"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Text().starts_with("POST " + url + ": ")) << refused.error().Text();
    EXPECT_FALSE(Is(refused.error(), ErrDeadlineExceeded));
}

// Proxy settings in the environment are ignored: the request reaches the server directly and the would-be
// proxy sees nothing.
TEST_F(HttpTest, IgnoresProxySettings) {
    FakeServer proxy;
    proxy.HandleAny([](const RecordedRequest&) { return FakeReply{.status = 502, .body = "proxy"}; });
    server_.Reply("GET", "/direct", {.body = "direct"});
    const std::string p = proxy.BaseUrl();
    test::EnvGuard a("http_proxy", p.c_str()), b("HTTP_PROXY", p.c_str()), c("all_proxy", p.c_str()),
        d("ALL_PROXY", p.c_str()), e("no_proxy", nullptr), f("NO_PROXY", nullptr);
    auto res = get("/direct");
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, "direct");
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(HttpTest, OneClientServesConcurrentCallers) {
    // Echoing the target in the body lets each caller see whether it received its own reply or one
    // meant for another thread.
    server_.HandleAny([](const RecordedRequest& r) { return FakeReply{.body = "for " + r.target}; });
    // Each thread writes only to its own list, so no lock is needed.
    std::vector<std::string> failures[4];
    {
        // The threads are joined when this block ends, which has to happen before the lists are
        // read below.
        std::vector<std::jthread> callers;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value, because the loop changes t while the threads
            // are already running.
            callers.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    const std::string target = "/c/" + std::to_string(t) + "/" + std::to_string(i);
                    auto res = get(target);
                    if (!res) {
                        failures[t].push_back(res.error().Text());
                    } else if (res->body != "for " + target) {
                        failures[t].push_back(target + " got " + res->body);
                    }
                }
            });
        }
    }
    // The message after the check is evaluated only when it fails, so front() is not called on an
    // empty list.
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    // Four threads with ten requests each make 40, so a request sent twice would be noticed as
    // well.
    EXPECT_EQ(server_.Requests().size(), 40u);
}

}  // namespace
}  // namespace vorn::transport
