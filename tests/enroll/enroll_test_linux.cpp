// First start on a machine that cannot store what the server grants: a full disk and a machine key file
// left empty by a crash. Each case must create exactly one machine on the server across the retries.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>

#include "enroll/enroll.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::enroll {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::RecordedRequest;

// The disk stands in as full through the file-size limit: a write that would make any file of this process
// longer than a few bytes fails (EFBIG) as it would on a volume without room. The limit is process-wide, so
// the fake server's thread can fill "the disk" in the middle of an enrolment.
class DiscoCheio {
  public:
    DiscoCheio() {
        ::getrlimit(RLIMIT_FSIZE, &antes_);
        antigo_ = std::signal(SIGXFSZ, SIG_IGN);  // otherwise the write kills the process
    }
    ~DiscoCheio() {
        Liberar();
        std::signal(SIGXFSZ, antigo_);
    }
    DiscoCheio(const DiscoCheio&) = delete;
    DiscoCheio& operator=(const DiscoCheio&) = delete;

    void Encher() const {
        rlimit cheio = antes_;
        cheio.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &cheio);
    }
    void Liberar() const { ::setrlimit(RLIMIT_FSIZE, &antes_); }

  private:
    rlimit antes_{};
    void (*antigo_)(int) = nullptr;
};

class EnrollLinuxTest : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    void SetUp() override {
        store::SetMachineKeyPath(key_);
        cfg_.ServerURL = server_.BaseUrl();
        cfg_.EnrollToken = "R4TW9PNC";
        ASSERT_TRUE(config::Save(cfg_).has_value());
    }
    Result<store::Credential> enrol() {
        return EnsureEnrolled(Context::Background(), transport::NewClient(cfg_), cfg_);
    }
    std::size_t enrolments() const { return server_.Requests().size(); }

    fs::path key_ = scratch_.Path() / "keys" / "machine.key";
    FakeServer server_;
    config::Config cfg_;
    DiscoCheio disco_;
};

TEST_F(EnrollLinuxTest, AFullDiskAtFirstStartEnrolsNothingUntilTheCredentialCanBeStored) {
    server_.Reply("POST", "/v1/enroll", {.status = 200, .body = R"({"machine_id":"m-1","api_key":"k-1"})"});
    ASSERT_TRUE(store::protect(AsBytes(std::string("chave pronta"))).has_value());  // the key exists already

    disco_.Encher();
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        auto c = enrol();
        ASSERT_FALSE(c.has_value());
        EXPECT_TRUE(c.error().Text().starts_with("enroll: salvar credencial: ")) << c.error().Text();
    }
    EXPECT_EQ(enrolments(), 0u);
    EXPECT_FALSE(store::Exists());

    disco_.Liberar();
    auto c = enrol();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->MachineID, "m-1");
    EXPECT_EQ(enrolments(), 1u);
    EXPECT_EQ(store::Load().value().APIKey, "k-1");
    // Nothing of the check is left behind in the data directory.
    for (const auto& entry : fs::directory_iterator(dataDir_)) {
        const std::string name = PathToUTF8(entry.path().filename());
        EXPECT_TRUE(name == "credentials.dat" || name == "config.json") << name;
    }
}

TEST_F(EnrollLinuxTest, AnEnrolmentThatCouldNotBeStoredIsStoredOnTheNextAttemptNotRepeated) {
    std::atomic<int> pedidos{0};
    server_.Handle("POST", "/v1/enroll", [&](const RecordedRequest&) {
        if (pedidos++ == 0) disco_.Encher();  // the disk fills while the server answers
        return FakeReply{.status = 200, .body = R"({"machine_id":"m-2","api_key":"k-2"})"};
    });

    auto primeira = enrol();
    ASSERT_FALSE(primeira.has_value());
    EXPECT_TRUE(primeira.error().Text().starts_with("enroll: salvar credencial: "))
        << primeira.error().Text();
    auto cheio = enrol();  // still full: fails again without asking the server
    ASSERT_FALSE(cheio.has_value());
    EXPECT_EQ(enrolments(), 1u);

    disco_.Liberar();
    auto c = enrol();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->MachineID, "m-2");
    EXPECT_EQ(c->APIKey, "k-2");
    EXPECT_EQ(enrolments(), 1u);
    EXPECT_EQ(store::Load().value().MachineID, "m-2");
    EXPECT_EQ(config::Load().value().EnrollToken, "");
}

TEST_F(EnrollLinuxTest, AnEmptyMachineKeyFileIsReplacedWhileNoCredentialDependsOnIt) {
    server_.Reply("POST", "/v1/enroll", {.status = 200, .body = R"({"machine_id":"m-3","api_key":"k-3"})"});
    fs::create_directories(key_.parent_path());
    ASSERT_TRUE(WriteFileAtomic(key_, "").has_value());  // a crash between creating the key and writing it

    Result<store::Credential> c = Failf("não tentou");
    for (int tentativa = 0; tentativa < 3 && !c; ++tentativa) c = enrol();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->MachineID, "m-3");
    EXPECT_EQ(enrolments(), 1u);
    EXPECT_EQ(fs::file_size(key_), 32u);
    EXPECT_EQ(store::Load().value().APIKey, "k-3");
}

}  // namespace
}  // namespace vorn::enroll
