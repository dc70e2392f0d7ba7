// The Linux client over TLS, against the reference server's TLS front on the loopback (its test certificate
// names 127.0.0.1 and localhost and is issued by a test CA the system does not trust).
#include <gtest/gtest.h>

#include <string>

#include "base/files.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "tls_front.hpp"
#include "transport/http.hpp"

namespace vorn::transport {
namespace {

const std::string kFixtures = std::string(vorn::test::kFixtures) + "/atualizacao/";

class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = ReadFile(kFixtures + "tls-ca.pem");
        ASSERT_TRUE(ca) << ca.error().Text();
        trusting_ = NewHttpClient({.extraRootsPem = *ca});
        auto front = devserver::TlsFront::Open(kFixtures + "tls-server.pem", kFixtures + "tls-server.key", 0,
                                               server_.Port());
        ASSERT_TRUE(front) << front.error().Text();
        front_ = std::move(*front);
        server_.Reply("GET", "/v1/./a/../b", {.body = "seguro"});
    }
    Result<HttpResponse> get(const HttpClient& client, const std::string& base) {
        return client.Do(Context::Background(), {.method = "GET", .url = base + "/v1/./a/../b"},
                         {.max = 1024});
    }

    test::FakeServer server_;
    std::unique_ptr<devserver::TlsFront> front_;
    std::unique_ptr<HttpClient> trusting_;
};

// The certificate is checked against the host the address names, whether a name or an address, and the
// path goes through TLS exactly as written; a kept-alive connection serves the next exchange as well.
TEST_F(HttpsTest, TrustedCertificateForTheNamedHostIsAccepted) {
    for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto res = get(*trusting_, front_->Base(host));
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "seguro");
        EXPECT_EQ(server_.Requests().back().target, "/v1/./a/../b");
    }
}

// The same server refused: by a client that trusts only the system's roots, and for an address the
// certificate does not name (the IPv6 form of 127.0.0.1 reaches the same listener).
TEST_F(HttpsTest, UntrustedOrMisnamedCertificateIsRefused) {
    auto untrusted = get(*NewHttpClient(), front_->Base());
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().Text().find("certificate verify failed"), std::string::npos)
        << untrusted.error().Text();

    auto misnamed = get(*trusting_, front_->Base("[::ffff:127.0.0.1]"));
    ASSERT_FALSE(misnamed);
    EXPECT_NE(misnamed.error().Text().find("certificate verify failed"), std::string::npos)
        << misnamed.error().Text();
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace vorn::transport
