// The fake server's signature check is what later tests rely on to prove that the agent signs its requests
// correctly, so it must refuse every kind of wrong signature and accept the right one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "tests/support/fake_server.hpp"
#include "transport/http.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The one identity the checker is told to expect; the "other" keys and machines in the cases below
// are measured against it.
const MachineKey kKey{.machineId = "maq-7f3a", .apiKey = "chave-secreta-123"};

// The three values that signing produces, in the text form the headers carry. The machine and the
// key are left out, because request() takes them separately and a test can then sign for one
// identity and send another.
struct Signed {
    std::string stamp;
    std::string nonce;
    std::string signature;
};

// Signs as the agent does, written out independently of the checker: the six canonical lines joined by
// line feeds, HMAC-SHA-256 under the API key, lowercase hex.
Signed sign(const std::string& apiKey, const std::string& machine, const std::string& method,
            const std::string& path, const std::string& body, const Time& at) {
    Signed s;
    // UTC makes the stamp end in "Z"; the exact text is signed, not just the instant.
    s.stamp = at.UTC().RFC3339();
    // 16 random bytes give 32 hex digits. The signature covers the hex text, not the raw bytes.
    s.nonce = HexEncode(RandomBytes(16).value());
    // The body enters as its hash, so line feeds in it cannot shift the six lines, and an empty
    // body still fills its line. The caller must pass the path already decoded and without a
    // query.
    const std::string canonical = s.stamp + "\n" + s.nonce + "\n" + machine + "\n" + method + "\n" + path +
                                  "\n" + HexEncode(Sha256(AsBytes(body)));
    s.signature = HexEncode(HmacSha256(AsBytes(apiKey), AsBytes(canonical)));
    return s;
}

// Nothing is signed or compared here, so the method, target and body sent may differ from those
// behind `s`. X-Vorn-Signature must stay last: ServerRouteDemandsTheSignature drops it with
// pop_back().
RecordedRequest request(const std::string& method, const std::string& target, const std::string& body,
                        const Signed& s, const MachineKey& key = kKey) {
    return {.method = method,
            .target = target,
            .headers = {{"Content-Type", "application/json"},
                        {"Authorization", "Bearer " + key.apiKey},
                        {"X-Vorn-Machine-Id", key.machineId},
                        {"X-Vorn-Timestamp", s.stamp},
                        {"X-Vorn-Nonce", s.nonce},
                        {"X-Vorn-Signature", s.signature}},
            .body = body};
}

TEST(SignatureCheck, AcceptsTheRightSignatureAndRefusesEveryAlteration) {
    // One reading of the clock serves both signing and checking, so the ages in the cases are
    // exact however long the test takes.
    const Time now = Time::Now();
    const std::string body = R"({"hostname":"pc-01"})";
    // Signs anew on each call, so every case built from it starts with its own nonce.
    const auto good = [&] {
        return request("POST", "/api/v1/ingest", body,
                       sign(kKey.apiKey, kKey.machineId, "POST", "/api/v1/ingest", body, now));
    };
    struct Case {
        const char* name;
        std::function<RecordedRequest()> make;
        bool passes;
    };
    // Works on a copy and matches names by exact case. A name that is not present changes nothing,
    // which would leave the request valid and make a refusal case fail.
    const auto setHeader = [](RecordedRequest r, const std::string& name, const std::string& value) {
        for (auto& [n, v] : r.headers) {
            if (n == name) v = value;
        }
        return r;
    };
    const std::vector<Case> cases = {
        {"as signed", good, true},
        {"header names in another case",
         [&] {
             auto r = good();
             for (auto& h : r.headers) h.first = ToLowerASCII(h.first);
             return r;
         },
         true},
        {"body changed",
         [&] {
             // One trailing space is enough: it changes the body's hash and with it the last
             // canonical line.
             auto r = good();
             r.body += " ";
             return r;
         },
         false},
        {"path changed",
         [&] {
             auto r = good();
             r.target = "/v1/ingest";
             return r;
         },
         false},
        {"method changed",
         [&] {
             auto r = good();
             r.method = "PUT";
             return r;
         },
         false},
        {"query added (unsigned)",
         [&] {
             // Passes because the signed path stops before the "?", so the query takes no part in
             // the signature.
             auto r = good();
             r.target += "?x=1";
             return r;
         },
         true},
        {"other key",
         [&] {
             // The bearer is still the right key; only the HMAC key differs, so the signature
             // itself has to give this away.
             return request("POST", "/api/v1/ingest", body,
                            sign("outra", kKey.machineId, "POST", "/api/v1/ingest", body, now));
         },
         false},
        {"other machine signed",
         [&] {
             // The header still says maq-7f3a while the signed line says maq-0000.
             return request("POST", "/api/v1/ingest", body,
                            sign(kKey.apiKey, "maq-0000", "POST", "/api/v1/ingest", body, now));
         },
         false},
        {"wrong bearer", [&] { return setHeader(good(), "Authorization", "Bearer outra"); }, false},
        {"unknown machine header", [&] { return setHeader(good(), "X-Vorn-Machine-Id", "maq-0000"); }, false},
        {"signature in upper case",
         [&] {
             auto r = good();
             return setHeader(r, "X-Vorn-Signature", ToUpperASCII(*r.Header("X-Vorn-Signature")));
         },
         false},
        {"4 minutes old",
         [&] {
             // With the 6-minute case below, this places the age limit between 4 and 6 minutes.
             // Both stamps are correctly signed, so only their age can decide.
             return request(
                 "POST", "/api/v1/ingest", body,
                 sign(kKey.apiKey, kKey.machineId, "POST", "/api/v1/ingest", body, now.Add(-4min)));
         },
         true},
        {"6 minutes old",
         [&] {
             return request(
                 "POST", "/api/v1/ingest", body,
                 sign(kKey.apiKey, kKey.machineId, "POST", "/api/v1/ingest", body, now.Add(-6min)));
         },
         false},
        {"6 minutes ahead",
         [&] {
             // The window is bounded on both sides: a stamp from the future is refused too.
             return request("POST", "/api/v1/ingest", body,
                            sign(kKey.apiKey, kKey.machineId, "POST", "/api/v1/ingest", body, now.Add(6min)));
         },
         false},
        {"timestamp with an offset",
         [&] {
             auto r = good();
             auto s = *r.Header("X-Vorn-Timestamp");
             // The first 19 characters are the date and time down to the second. The instant stays
             // the same, but the text is no longer the one that was signed.
             return setHeader(r, "X-Vorn-Timestamp", s.substr(0, 19) + "+00:00");
         },
         false},
        {"nonce not hex", [&] { return setHeader(good(), "X-Vorn-Nonce", std::string(32, 'g')); }, false},
        {"signature header missing",
         [&] {
             auto r = good();
             std::erase_if(r.headers, [](const auto& h) { return h.first == "X-Vorn-Signature"; });
             return r;
         },
         false},
        {"signature header twice",
         [&] {
             auto r = good();
             // Both copies hold the right value, so it is the repetition alone that is refused.
             r.headers.emplace_back("X-Vorn-Signature", *r.Header("X-Vorn-Signature"));
             return r;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new set per case, so its size afterwards shows whether this one check recorded the
        // nonce.
        std::set<std::string> nonces;
        const std::string why = CheckSignature(c.make(), kKey, nonces, now);
        if (c.passes) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(nonces.size(), 1u);
        } else {
            EXPECT_NE(why, "");
            // A refused request must not spend its nonce, or a bad copy arriving first would block
            // the genuine request.
            EXPECT_TRUE(nonces.empty());
        }
    }
}

TEST(SignatureCheck, SignsTheDecodedPathAndRefusesAReusedNonce) {
    const Time now = Time::Now();
    const std::string target = "/v1/support/attachments/foto%201.png?ticket=9";
    std::set<std::string> nonces;
    // "foto%201.png" is sent but "foto 1.png" is signed, and "?ticket=9" is left out.
    const auto decoded =
        request("GET", target, "",
                sign(kKey.apiKey, kKey.machineId, "GET", "/v1/support/attachments/foto 1.png", "", now));
    EXPECT_EQ(CheckSignature(decoded, kKey, nonces, now), "");
    EXPECT_NE(CheckSignature(decoded, kKey, nonces, now), "") << "the same nonce twice";

    // Signed with a nonce of its own, so the refusal comes from the escaped path and not from the
    // reuse above.
    const auto escaped =
        request("GET", target, "",
                sign(kKey.apiKey, kKey.machineId, "GET", "/v1/support/attachments/foto%201.png", "", now));
    EXPECT_NE(CheckSignature(escaped, kKey, nonces, now), "");
}

// End to end through the server: a route that demands a signature answers 401 and records why, without
// calling its handler, and serves a correctly signed request.
TEST(SignatureCheck, ServerRouteDemandsTheSignature) {
    FakeServer server;
    int handled = 0;
    server.Handle("POST", "/v1/ingest", [&](const RecordedRequest&) {
        ++handled;
        return FakeReply{.status = 202, .body = "{}"};
    });
    server.RequireSignature("POST", "/v1/ingest", kKey);
    auto client = transport::NewHttpClient();

    const std::string body = "{\"cpu\":1}";
    const Signed s = sign(kKey.apiKey, kKey.machineId, "POST", "/v1/ingest", body, Time::Now());
    const RecordedRequest shape = request("POST", "/v1/ingest", body, s);
    transport::HttpRequest req{.method = "POST", .url = server.BaseUrl() + "/v1/ingest", .body = body};
    // The headers are copied once, so every send below repeats the same stamp, nonce and
    // signature.
    for (const auto& [n, v] : shape.headers) req.headers.push_back({n, v});

    for (const int want : {202, 401}) {  // the second time the nonce is spent
        auto res = client->Do(Context::Background(), req, {.max = 2048});
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(res->status, want);
    }
    // Removes X-Vorn-Signature, the last header request() adds. The nonce is spent as well, yet
    // the reason expected below names the header, so its absence must be noticed first.
    req.headers.pop_back();
    auto unsigned_ = client->Do(Context::Background(), req, {.max = 2048});
    ASSERT_TRUE(unsigned_) << unsigned_.error().Text();
    EXPECT_EQ(unsigned_->status, 401);

    // Refused requests are recorded too, each with its reason, hence three entries for a single
    // handler call.
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].authError, "");
    EXPECT_NE(seen[1].authError.find("nonce"), std::string::npos) << seen[1].authError;
    EXPECT_NE(seen[2].authError.find("X-Vorn-Signature"), std::string::npos) << seen[2].authError;
    EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace vorn::test
