/*
 * Runs EnsureEnrolled against a fake server and a test data directory, then checks the result, the
 * requests sent and the files left. The fixture saves a configuration holding a code, and enrol()
 * makes one attempt with it. Calling enrol() again within a test stands for a later start, since
 * whatever the first attempt stored is still on disk.
 */
#include "enroll/enroll.hpp"

#include <gtest/gtest.h>

#include "appinfo/appinfo.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::enroll {
namespace {

using test::FakeServer;

class EnrollTest : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    void SetUp() override {
        cfg_.ServerURL = server_.BaseUrl();
        cfg_.EnrollToken = "R4TW9PNC";
        // Read back by the first test to show that clearing the code keeps the other settings.
        cfg_.MetricsIntervalSeconds = 7;
        ASSERT_TRUE(config::Save(dataDir_, cfg_).has_value());
    }
    // Builds a new client from the current cfg_ on each call, so a test may change cfg_ between
    // attempts.
    Result<store::Credential> enrol() {
        return EnsureEnrolled(Context::Background(), transport::NewClient(cfg_), cfg_, at_);
    }

    FakeServer server_;
    config::Config cfg_;
};

TEST_F(EnrollTest, EnrolsOnceStoresTheCredentialAndClearsTheCode) {
    server_.Reply("POST", "/v1/enroll", {.status = 200, .body = R"({"machine_id":"m-9","api_key":""})"});
    auto c = enrol();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->MachineID, "m-9");
    EXPECT_EQ(c->APIKey, "");  // stored exactly as received
    const auto body = ParseJson(server_.Requests().front().body).value();
    EXPECT_EQ(body["enroll_token"], "R4TW9PNC");
    EXPECT_EQ(body["agent_version"], std::string(appinfo::Version()));
    EXPECT_EQ(body["hostname"], hostname().value_or("unknown-host"));
    EXPECT_EQ(body["hardware_id"], hardwareID().value_or("unknown"));

    auto saved = config::Load(dataDir_).value();
    EXPECT_EQ(saved.EnrollToken, "");
    EXPECT_EQ(saved.ServerURL, cfg_.ServerURL);
    EXPECT_EQ(saved.MetricsIntervalSeconds, 7);

    // The next start loads the file and sends nothing, even with the code still in the configuration.
    auto again = enrol();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->MachineID, "m-9");
    // The count covers both calls, so the single request is the first one's.
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(EnrollTest, AnUnreadableCredentialFailsEveryTimeAndNeverReEnrols) {
    ASSERT_TRUE(WriteFileAtomic(dataDir_ / "credentials.dat", "não é um blob").has_value());
    // The second round shows that the first failure did not clear the way for a new enrolment.
    for (int i = 0; i < 2; ++i) {
        auto c = enrol();
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().Text().rfind("store: descriptografar credencial: ", 0), 0u) << c.error().Text();
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EnrollTest, RefusalsAndAMissingCode) {
    // 202 lies in the success range, yet it must count as a refusal.
    server_.Reply("POST", "/v1/enroll", {.status = 202, .body = "aguarde"});
    auto refused = enrol();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "enroll: transport: enroll: status 202: aguarde");
    EXPECT_FALSE(store::Exists(dataDir_));
    EXPECT_EQ(config::Load(dataDir_).value().EnrollToken, "R4TW9PNC");  // kept for the next attempt

    // The error below needs both conditions: no code, and no stored credential, as the refusal
    // left it.
    cfg_.EnrollToken.clear();
    auto noCode = enrol();
    ASSERT_FALSE(noCode.has_value());
    EXPECT_EQ(noCode.error().Text(),
              "enroll: nenhuma credencial local e enroll_token ausente na configuração");
}

}  // namespace
}  // namespace vorn::enroll
