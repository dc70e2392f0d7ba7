// The real Service Control Manager behind scm::Api (Wine's or Windows'): the manager's answers reach the
// layer as the failures it tells apart. A throwaway service is registered, never started, and removed.
#include <gtest/gtest.h>

#include "svc/service_layer_windows.hpp"

namespace vorn::svc {
namespace {

using scm::Errc;

constexpr const char* kName = "VornScmApiTeste";

class ScmApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto m = api_->Connect(scm::kManagerAllAccess);
        // A skip in SetUp leaves out the test body, yet TearDown still runs, with manager_ null;
        // hence the check there.
        if (!m) GTEST_SKIP() << "registering a service needs an administrator: " << m.error().text;
        manager_ = std::move(*m);
        // A registration left by an interrupted run would spoil the test's first Open, which
        // expects the name to be missing.
        removeLeftover();
    }
    void TearDown() override {
        if (manager_) removeLeftover();
    }
    void removeLeftover() {
        // Failures are ignored, since usually there is nothing to delete. The handle closes when
        // the if ends, which lets a marked registration go.
        if (auto s = manager_->Open(kName, scm::kServiceDelete)) (void)(*s)->Delete();
    }
    scm::Outcome<std::unique_ptr<scm::Service>> create() {
        return manager_->Create({.name = kName,
                                 .displayName = "Vorn teste do gerenciador de serviços",
                                 .commandLine = R"("C:\windows\system32\notepad.exe")"});
    }

    std::unique_ptr<scm::Api> api_ = NewWindowsScmApi();
    // Declared after api_, so it is destroyed first.
    std::unique_ptr<scm::Manager> manager_;
};

TEST_F(ScmApiTest, TheManagersAnswersAreTheFailuresTheLayerTellsApart) {
    auto missing = manager_->Open(kName, scm::kServiceQueryStatus);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Errc::ServiceDoesNotExist);
    EXPECT_FALSE(missing.error().text.empty());

    auto s = create();
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_TRUE((*s)->SetDescription("descrição com acentuação"));
    // value_or(Running) makes a failed query miss the expected Stopped instead of reading a value
    // that is not there.
    EXPECT_EQ((*s)->Query().value_or(scm::State::Running), scm::State::Stopped);
    auto twice = create();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, Errc::ServiceExists);

    auto stop = (*s)->Stop();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().code, Errc::NotActive);

    // Deleted while this handle is open, the registration stays, marked, until the handle closes.
    ASSERT_TRUE((*s)->Delete());
    auto again = create();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, Errc::MarkedForDelete);
    // This resets the unique_ptr held in the outcome, closing the last handle, so the marked
    // registration goes and Open finds nothing.
    s->reset();
    auto gone = manager_->Open(kName, scm::kServiceQueryStatus);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, Errc::ServiceDoesNotExist);
}

TEST(ScmApi, AProcessStartedFromAConsoleIsNotDispatched) {
    auto api = NewWindowsScmApi();
    EXPECT_FALSE(api->StartedByServiceManager());
    bool ran = false;
    // The refusal must come without the callback being run, so ran, captured by reference, stays
    // false.
    auto d = api->Dispatch("VornAgent", [&] { ran = true; });
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code, Errc::NotStartedByManager) << d.error().text;
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vorn::svc
