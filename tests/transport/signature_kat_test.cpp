// The request signature against a value computed outside this code base: tests/fixtures/transport/kat.py
// works out, with Python's hmac, hashlib and urllib, the canonical string and signature of one fixed
// request, and kat.json holds what it printed. Both the agent's signer and the server-side check must
// agree with it, so a misreading of the protocol that they share cannot pass.
#include <gtest/gtest.h>

#include <string>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "transport/client.hpp"
#include "transport/signature_check.hpp"

namespace vorn::transport {
namespace {

struct Kat {
    std::string apiKey, machineId, method, basePath, target, body, nonce, timestamp, signedPath, canonical,
        signature;
    Time at;
};

Kat readKat() {
    const auto text = ReadFile(std::string(vorn::test::kFixtures) + "/transport/kat.json");
    EXPECT_TRUE(text.has_value()) << text.error().Text();
    const auto j = ParseJson(text.value_or("{}"));
    EXPECT_TRUE(j.has_value());
    const Json& k = *j;
    const auto bytes = [&](const char* key) {
        const Bytes b = HexDecode(k.at(key).get<std::string>()).value();
        return std::string(b.begin(), b.end());
    };
    return Kat{.apiKey = k.at("api_key").get<std::string>(),
               .machineId = k.at("machine_id").get<std::string>(),
               .method = k.at("method").get<std::string>(),
               .basePath = k.at("base_path").get<std::string>(),
               .target = k.at("target").get<std::string>(),
               .body = bytes("body_hex"),
               .nonce = bytes("nonce_hex"),
               .timestamp = k.at("timestamp").get<std::string>(),
               .signedPath = k.at("signed_path").get<std::string>(),
               .canonical = k.at("canonical").get<std::string>(),
               .signature = k.at("signature").get<std::string>(),
               .at = Time::FromUnix(k.at("unix_seconds").get<std::int64_t>(),
                                    k.at("nanoseconds").get<std::int32_t>())};
}

class SignatureKat : public ::testing::Test {
  protected:
    // The signer at the fixed time, with the fixed nonce.
    Signer signer() {
        return Signer{.clock = &clock_, .nonceBytes = [this]() -> Result<Bytes> {
                          return Bytes(kat_.nonce.begin(), kat_.nonce.end());
                      }};
    }

    const Kat kat_ = readKat();
    test::FakeClock clock_{kat_.at};
};

TEST_F(SignatureKat, TheSignerProducesTheIndependentValues) {
    EXPECT_EQ(canonicalString(kat_.timestamp, HexEncode(AsBytes(kat_.nonce)), kat_.machineId, kat_.method,
                              kat_.signedPath, kat_.body),
              kat_.canonical);
    auto a = signRequest(kat_.apiKey, kat_.machineId, kat_.method, kat_.signedPath, kat_.body, signer());
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    EXPECT_EQ(a->timestamp, kat_.timestamp);
    EXPECT_EQ(a->nonce, HexEncode(AsBytes(kat_.nonce)));
    EXPECT_EQ(a->signature, kat_.signature);
}

// The whole way a request takes: the client builds the URL from its base address, decodes the path it
// signs and sets the headers; what reaches the server carries the independent signature.
TEST_F(SignatureKat, TheClientSendsTheIndependentSignature) {
    test::FakeServer server(clock_);
    server.Reply("POST", kat_.basePath + "/v1/support/attachments",
                 {.body = R"({"attachment_id":"a-1","kind":"imagem","mime":"image/png","size_bytes":264})"});
    server.RequireSignature("POST", kat_.basePath + "/v1/support/attachments", {kat_.machineId, kat_.apiKey});
    config::Config cfg;
    cfg.ServerURL = server.BaseUrl() + kat_.basePath;
    const Client client = NewClient(cfg, signer());
    auto r = client.EnviarAnexo(Context::Background(), kat_.machineId, kat_.apiKey, "t 42", "image/png",
                                kat_.body);
    ASSERT_TRUE(r.has_value()) << r.error().Text();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const test::RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, kat_.method);
    EXPECT_EQ(sent.target, kat_.target);
    EXPECT_EQ(sent.body, kat_.body);
    EXPECT_EQ(sent.Header("X-Vorn-Timestamp"), kat_.timestamp);
    EXPECT_EQ(sent.Header("X-Vorn-Nonce"), HexEncode(AsBytes(kat_.nonce)));
    EXPECT_EQ(sent.Header("X-Vorn-Signature"), kat_.signature);
    EXPECT_EQ(sent.authError, "");
}

// The server-side check accepts the independent signature on the request as received, and refuses it with
// one hex digit changed.
TEST_F(SignatureKat, TheCheckerAcceptsTheIndependentSignature) {
    const auto headers = [&](const std::string& signature) {
        return std::vector<std::pair<std::string, std::string>>{
            {"Content-Type", "image/png"},
            {"Authorization", "Bearer " + kat_.apiKey},
            {"X-Vorn-Machine-Id", kat_.machineId},
            {"X-Vorn-Timestamp", kat_.timestamp},
            {"X-Vorn-Nonce", HexEncode(AsBytes(kat_.nonce))},
            {"X-Vorn-Signature", signature},
        };
    };
    const auto fresh = [](const std::string&) { return true; };
    const auto good = headers(kat_.signature);
    auto ok =
        CheckSignature({.method = kat_.method, .path = kat_.signedPath, .headers = good, .body = kat_.body},
                       kat_.machineId, kat_.apiKey, kat_.at, fresh);
    EXPECT_TRUE(ok.has_value()) << ok.error().Text();

    std::string altered = kat_.signature;
    altered.back() = altered.back() == '0' ? '1' : '0';
    const auto bad = headers(altered);
    auto refused =
        CheckSignature({.method = kat_.method, .path = kat_.signedPath, .headers = bad, .body = kat_.body},
                       kat_.machineId, kat_.apiKey, kat_.at, fresh);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "assinatura não confere");
}

}  // namespace
}  // namespace vorn::transport
