/*
 * Checks how the service layer turns a command into Service Control Manager calls, with strict
 * mocks for the manager and a fake clock, so that polling costs no real time. The first fixture's
 * helpers queue a connection and a service handle; a test scripts the answers, calls the layer,
 * and compares its result, the waits the clock logged or the count of open handles. The second
 * fixture adds running a program: a mock dispatcher calls the service main, and the statuses and
 * the program's own calls land in one log, so their order can be checked. Expectations must be set
 * before the layer is called.
 */
#include "svc/scm_layer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_clock.hpp"
#include "tests/svc/mock_scm.hpp"

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;
using scm::Errc;
using scm::State;
using test::MockScmApi;
using test::MockScmManager;
using test::MockScmService;
using ::testing::_;
using ::testing::ByMove;
using ::testing::HasSubstr;
using ::testing::InSequence;
using ::testing::Not;
using ::testing::Return;
using ::testing::StrictMock;

// An action that fails with the manager's error `code` and the system's text `text`, as often as called.
auto fails(Errc code, const std::string& text) {
    // The generic parameter pack lets one action fit mock methods of different signatures, and
    // std::unexpected converts to whatever Outcome the method returns. The captures are copies, so
    // the action may outlive the arguments.
    return [code, text](auto&&...) { return std::unexpected(scm::Failure{.code = code, .text = text}); };
}
scm::Outcome<> ok() {
    // An outcome built from empty braces holds the void value, which means success.
    return {};
}

// The executable's path contains spaces on purpose of the install test, which checks that the
// registered command line has it in quotes.
const Definition kDef{
    .name = "VornAgent",
    .displayName = "Talmeq - Agente de Monitoramento",
    .description =
        "Coleta CPU, RAM, disco, logs de erro do Windows e ID do VornDesk, e envia para o servidor Vorn.",
    .executable = R"(C:\Program Files\Talmeq\Vorn Suporte\vorn-agent.exe)",
};

// Owns a layer wired to a strict api mock. The manager and service mocks are strict too, so a call
// that a test did not announce fails it; this is how tests show that a step was not taken.
class ScmLayerTest : public ::testing::Test {
  protected:
    ScmLayerTest() {
        auto api = std::make_unique<StrictMock<MockScmApi>>();
        // The layer takes ownership of the mock, so this raw pointer is good for as long as layer_
        // lives.
        api_ = api.get();
        layer_ = NewScmLayer(std::move(api), clock_);
    }

    // The next Connect with `access` gives a new manager.
    MockScmManager& connects(std::uint32_t access) {
        auto m = std::make_unique<StrictMock<MockScmManager>>(open_);
        // The reference is taken before the move. Moving the unique_ptr does not move the mock
        // itself, so callers can still add expectations to it until its owner destroys it.
        auto& ref = *m;
        EXPECT_CALL(*api_, Connect(access))
            .WillOnce(Return(ByMove(scm::Outcome<std::unique_ptr<scm::Manager>>(std::move(m)))));
        return ref;
    }
    std::unique_ptr<StrictMock<MockScmService>> newService() {
        return std::make_unique<StrictMock<MockScmService>>(open_);
    }
    // Connecting and opening VornAgent with `access` gives the service returned.
    MockScmService& opens(std::uint32_t access) {
        // The service goes into the Open expectation and reaches the layer from there. The
        // returned reference is for scripting Start, Stop, Query or Delete before the layer runs;
        // afterwards the layer has closed the handle and it must not be used.
        auto s = newService();
        auto& ref = *s;
        EXPECT_CALL(connects(scm::kManagerConnect), Open("VornAgent", access))
            .WillOnce(Return(ByMove(scm::Outcome<std::unique_ptr<scm::Service>>(std::move(s)))));
        return ref;
    }
    // The total covers the whole life of the fixture, so a test with several cases has to subtract
    // what was there before its own call.
    Duration waited() {
        Duration total{};
        for (auto d : clock_.Waits()) total += d;
        return total;
    }

    test::FakeClock clock_;
    // The handle mocks are built with this count. A value of zero after a call shows that the
    // layer released the manager and the service, on failure paths as well.
    int open_ = 0;  // handles the layer has not closed
    StrictMock<MockScmApi>* api_ = nullptr;
    // Declared last, so it is destroyed first, while the clock and the handle count it depends on
    // still exist.
    std::unique_ptr<ServiceLayer> layer_;
};

TEST_F(ScmLayerTest, InstallRegistersTheQuotedExecutableWithItsDescription) {
    auto s = newService();
    EXPECT_CALL(*s, SetDescription(kDef.description)).WillOnce(Return(ok()));
    const scm::NewService esperado{
        .name = "VornAgent",
        .displayName = "Talmeq - Agente de Monitoramento",
        .commandLine = R"("C:\Program Files\Talmeq\Vorn Suporte\vorn-agent.exe")",
    };
    // The whole NewService is compared, so a change in the name, the display name or the quoting
    // of the command line leaves the call unmatched and fails the test.
    EXPECT_CALL(connects(scm::kManagerAllAccess), Create(esperado))
        .WillOnce(Return(ByMove(scm::Outcome<std::unique_ptr<scm::Service>>(std::move(s)))));
    auto r = layer_->Install(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(open_, 0);
}

TEST_F(ScmLayerTest, InstallFailures) {
    struct Case {
        const char* name;
        // Sets up the mocks for one case. It is a function, not ready-made state, because
        // expectations have to be created just before the call they serve.
        std::function<void()> expect;
        std::string text;
    };
    const Case cases[] = {
        {"no administrator",
         [&] {
             EXPECT_CALL(*api_, Connect(scm::kManagerAllAccess))
                 .WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
         },
         "abrir o gerenciador de serviços: Acesso negado."},
        {"registered already",
         [&] {
             // This error has its own English sentence without a step prefix, unlike the next
             // case, where an unclassified error keeps the system's text behind the name of the
             // step.
             EXPECT_CALL(connects(scm::kManagerAllAccess), Create(_))
                 .WillOnce(fails(Errc::ServiceExists, "O serviço especificado já existe."));
         },
         "service VornAgent already exists"},
        {"display name taken by another service",
         [&] {
             EXPECT_CALL(connects(scm::kManagerAllAccess), Create(_))
                 .WillOnce(fails(Errc::Other, "O nome já está sendo usado."));
         },
         "criar o serviço: O nome já está sendo usado."},
        // The half-made registration is removed, so a second install does not report "already exists".
        {"description refused",
         [&] {
             auto s = newService();
             ::testing::Sequence order;
             // The sequence demands the refused description first and the Delete second, both on
             // the handle that Create returned. The Delete succeeds here, yet the install must
             // still report the description's error.
             EXPECT_CALL(*s, SetDescription(_))
                 .InSequence(order)
                 .WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
             EXPECT_CALL(*s, Delete()).InSequence(order).WillOnce(Return(ok()));
             EXPECT_CALL(connects(scm::kManagerAllAccess), Create(_))
                 .WillOnce(Return(ByMove(scm::Outcome<std::unique_ptr<scm::Service>>(std::move(s)))));
         },
         "gravar a descrição do serviço: Acesso negado."},
    };
    for (const auto& c : cases) {
        // The loop ends by verifying and clearing the api mock, so a case starts without
        // expectations left over from the one before.
        c.expect();
        auto r = layer_->Install(kDef);
        // An assertion rather than an expectation, because reading error() from a successful
        // result would be undefined.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.text) << c.name;
        EXPECT_EQ(open_, 0) << c.name;
        ::testing::Mock::VerifyAndClearExpectations(api_);
    }
}

// Uninstall followed by install: the old registration lingers, marked for deletion, until its last handle
// closes. Install waits for it instead of failing (or, worse, taking it for an existing service).
TEST_F(ScmLayerTest, InstallWaitsForAMarkedRegistrationToGo) {
    auto s = newService();
    EXPECT_CALL(*s, SetDescription(_)).WillOnce(Return(ok()));
    // All three attempts go to the one manager, since a second Connect is not expected. Two
    // refusals followed by a success must give exactly two waits of kScmPoll.
    EXPECT_CALL(connects(scm::kManagerAllAccess), Create(_))
        .WillOnce(fails(Errc::MarkedForDelete, "marcado para exclusão"))
        .WillOnce(fails(Errc::MarkedForDelete, "marcado para exclusão"))
        .WillOnce(Return(ByMove(scm::Outcome<std::unique_ptr<scm::Service>>(std::move(s)))));
    auto r = layer_->Install(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(clock_.Waits(), (std::vector<Duration>{kScmPoll, kScmPoll}));
    EXPECT_EQ(open_, 0);
}

TEST_F(ScmLayerTest, InstallGivesUpOnARegistrationStillMarkedAfterTheLimit) {
    // The refusal never ends, so only the layer's own limit can finish this test. The fake clock
    // makes that quick.
    EXPECT_CALL(connects(scm::kManagerAllAccess), Create(_))
        .WillRepeatedly(fails(Errc::MarkedForDelete, "O serviço especificado foi marcado para exclusão."));
    auto r = layer_->Install(kDef);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "criar o serviço: O serviço especificado foi marcado para exclusão.");
    EXPECT_THAT(r.error().Text(), Not(HasSubstr("already exists")));  // provision would carry on
    // The layer must use up the limit, but may overshoot it by less than one poll.
    EXPECT_GE(waited(), kScmStateLimit);
    EXPECT_LT(waited(), kScmStateLimit + kScmPoll);
}

TEST_F(ScmLayerTest, UninstallOutcomes) {
    struct Case {
        const char* name;
        std::function<void()> expect;
        std::string text;  // empty: success
    };
    const Case cases[] = {
        {"removed", [&] { EXPECT_CALL(opens(scm::kServiceDelete), Delete()).WillOnce(Return(ok())); }, ""},
        {"not installed",
         [&] {
             EXPECT_CALL(connects(scm::kManagerConnect), Open("VornAgent", scm::kServiceDelete))
                 .WillOnce(fails(Errc::ServiceDoesNotExist, "O serviço especificado não existe."));
         },
         "service VornAgent is not installed"},
        {"no administrator",
         [&] {
             EXPECT_CALL(connects(scm::kManagerConnect), Open("VornAgent", scm::kServiceDelete))
                 .WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
         },
         "abrir o serviço: Acesso negado."},
        {"removed already, still running",
         [&] {
             // Unlike Install, Uninstall does not wait for a marked registration: it passes the
             // refusal on at once.
             EXPECT_CALL(opens(scm::kServiceDelete), Delete())
                 .WillOnce(fails(Errc::MarkedForDelete, "O serviço especificado foi marcado para exclusão."));
         },
         "remover o serviço: O serviço especificado foi marcado para exclusão."},
    };
    for (const auto& c : cases) {
        c.expect();
        auto r = layer_->Uninstall(kDef);
        // Success is mapped to the empty string, so a single comparison covers both the good
        // outcome and the failures.
        EXPECT_EQ(r ? "" : r.error().Text(), c.text) << c.name;
        EXPECT_EQ(open_, 0) << c.name;
        ::testing::Mock::VerifyAndClearExpectations(api_);
    }
}

TEST_F(ScmLayerTest, StartWaitsUntilRunning) {
    // The mask is matched exactly: asking for more rights than start and query would leave the
    // Open call unmatched.
    auto& s = opens(scm::kServiceStart | scm::kServiceQueryStatus);
    EXPECT_CALL(s, Start()).WillOnce(Return(ok()));
    // The state is read before the first wait, so two pending answers and then Running cost two
    // polls, not three.
    EXPECT_CALL(s, Query())
        .WillOnce(Return(scm::Outcome<State>(State::StartPending)))
        .WillOnce(Return(scm::Outcome<State>(State::StartPending)))
        .WillOnce(Return(scm::Outcome<State>(State::Running)));
    auto r = layer_->Start(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(clock_.Waits(), (std::vector<Duration>{kScmPoll, kScmPoll}));
    EXPECT_EQ(open_, 0);
}

TEST_F(ScmLayerTest, StartFailures) {
    struct Case {
        const char* name;
        std::function<void(MockScmService&)> expect;
        std::string text;
        // The lower bound of the simulated time; the loop below accepts anything from here up to,
        // but not including, one poll more.
        Duration waited;
    };
    const Case cases[] = {
        {"running already",
         [](MockScmService& s) {
             EXPECT_CALL(s, Start())
                 .WillOnce(fails(Errc::AlreadyRunning, "Uma instância já está em execução."));
         },
         "iniciar o serviço: Uma instância já está em execução.", Duration::zero()},
        {"never leaves start pending",
         [](MockScmService& s) {
             EXPECT_CALL(s, Start()).WillOnce(Return(ok()));
             // Running is state 4 and start pending is 2, so the expected text gives the state
             // wanted and then the one last seen.
             EXPECT_CALL(s, Query()).WillRepeatedly(Return(scm::Outcome<State>(State::StartPending)));
         },
         "o serviço não chegou ao estado 4 (está em 2)", kScmStateLimit},
        // The program refused to start and the service stopped: that is known at once.
        {"stops while starting",
         [](MockScmService& s) {
             EXPECT_CALL(s, Start()).WillOnce(Return(ok()));
             // Stopped is final for a start, so the layer gives up after the single wait between
             // the two answers instead of using the whole limit.
             EXPECT_CALL(s, Query())
                 .WillOnce(Return(scm::Outcome<State>(State::StartPending)))
                 .WillOnce(Return(scm::Outcome<State>(State::Stopped)));
         },
         "o serviço não chegou ao estado 4 (está em 1)", kScmPoll},
        {"status query refused",
         [](MockScmService& s) {
             EXPECT_CALL(s, Start()).WillOnce(Return(ok()));
             // A failed query ends the wait immediately; it is not retried as a pending state
             // would be.
             EXPECT_CALL(s, Query()).WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
         },
         "consultar o serviço: Acesso negado.", Duration::zero()},
    };
    for (const auto& c : cases) {
        // The clock is shared by all cases and keeps its log, so the time of this case is a
        // difference of two totals.
        const Duration before = waited();
        c.expect(opens(scm::kServiceStart | scm::kServiceQueryStatus));
        auto r = layer_->Start(kDef);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.text) << c.name;
        const Duration took = waited() - before;
        EXPECT_GE(took, c.waited) << c.name;
        // For a case that expects zero this still rules out a full poll: took must be less than
        // kScmPoll.
        EXPECT_LT(took, c.waited + kScmPoll) << c.name;
        EXPECT_EQ(open_, 0) << c.name;
        ::testing::Mock::VerifyAndClearExpectations(api_);
    }
}

TEST_F(ScmLayerTest, StopWaitsUntilStopped) {
    auto& s = opens(scm::kServiceStop | scm::kServiceQueryStatus);
    // An accepted stop is sent once; after that the layer only queries until the service reports
    // Stopped.
    EXPECT_CALL(s, Stop()).WillOnce(Return(ok()));
    EXPECT_CALL(s, Query())
        .WillOnce(Return(scm::Outcome<State>(State::StopPending)))
        .WillOnce(Return(scm::Outcome<State>(State::Stopped)));
    auto r = layer_->Stop(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(open_, 0);
}

// A service that is still starting (at boot, or started a moment ago by another command) refuses the stop;
// provision's stop-then-start would then leave the old configuration running. The stop waits for the
// start to finish and is sent again.
TEST_F(ScmLayerTest, StopWhileStartingStopsOnceStarted) {
    auto& s = opens(scm::kServiceStop | scm::kServiceQueryStatus);
    {
        // The sequence fixes the alternation: a refused stop, a query showing start pending, then
        // the stop again. The two refusals account for the two polls checked below, and the third
        // stop is accepted.
        InSequence order;
        EXPECT_CALL(s, Stop()).WillOnce(fails(Errc::CannotAcceptControl, "não pode aceitar"));
        EXPECT_CALL(s, Query()).WillOnce(Return(scm::Outcome<State>(State::StartPending)));
        EXPECT_CALL(s, Stop()).WillOnce(fails(Errc::CannotAcceptControl, "não pode aceitar"));
        EXPECT_CALL(s, Query()).WillOnce(Return(scm::Outcome<State>(State::StartPending)));
        EXPECT_CALL(s, Stop()).WillOnce(Return(ok()));
        EXPECT_CALL(s, Query()).WillOnce(Return(scm::Outcome<State>(State::Stopped)));
    }
    auto r = layer_->Stop(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(clock_.Waits(), (std::vector<Duration>{kScmPoll, kScmPoll}));
}

TEST_F(ScmLayerTest, StopOfAServiceAlreadyStoppingWaitsForIt) {
    auto& s = opens(scm::kServiceStop | scm::kServiceQueryStatus);
    // The same refusal as for a starting service, but the query tells them apart: with stop
    // pending the layer must not send a second Stop, which WillOnce would reject, and just waits
    // for Stopped.
    EXPECT_CALL(s, Stop()).WillOnce(fails(Errc::CannotAcceptControl, "não pode aceitar"));
    EXPECT_CALL(s, Query())
        .WillOnce(Return(scm::Outcome<State>(State::StopPending)))
        .WillOnce(Return(scm::Outcome<State>(State::StopPending)))
        .WillOnce(Return(scm::Outcome<State>(State::Stopped)));
    auto r = layer_->Stop(kDef);
    EXPECT_TRUE(r) << r.error().Text();
}

TEST_F(ScmLayerTest, StopFailures) {
    struct Case {
        const char* name;
        std::function<void(MockScmService&)> expect;
        std::string text;
        Duration waited;
    };
    const Case cases[] = {
        {"not running",
         [](MockScmService& s) {
             EXPECT_CALL(s, Stop()).WillOnce(fails(Errc::NotActive, "O serviço não foi iniciado."));
         },
         "parar o serviço: O serviço não foi iniciado.", Duration::zero()},
        {"starting for longer than the limit",
         [](MockScmService& s) {
             // No stop was ever accepted here, so the result is the stop's own refusal. In the
             // next case the stop was accepted, and the result names the state that was not
             // reached.
             EXPECT_CALL(s, Stop()).WillRepeatedly(fails(Errc::CannotAcceptControl, "não pode aceitar"));
             EXPECT_CALL(s, Query()).WillRepeatedly(Return(scm::Outcome<State>(State::StartPending)));
         },
         "parar o serviço: não pode aceitar", kScmStateLimit},
        {"stopping for longer than the limit",
         [](MockScmService& s) {
             EXPECT_CALL(s, Stop()).WillOnce(Return(ok()));
             EXPECT_CALL(s, Query()).WillRepeatedly(Return(scm::Outcome<State>(State::StopPending)));
         },
         "o serviço não chegou ao estado 1 (está em 3)", kScmStateLimit},
    };
    for (const auto& c : cases) {
        const Duration before = waited();
        c.expect(opens(scm::kServiceStop | scm::kServiceQueryStatus));
        auto r = layer_->Stop(kDef);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.text) << c.name;
        const Duration took = waited() - before;
        EXPECT_GE(took, c.waited) << c.name;
        EXPECT_LT(took, c.waited + kScmPoll) << c.name;
        EXPECT_EQ(open_, 0) << c.name;
        ::testing::Mock::VerifyAndClearExpectations(api_);
    }
}

TEST_F(ScmLayerTest, NoAccessToTheServiceIsToldAsSuch) {
    // Open fails before there is a service handle, so the error names the opening step and not the
    // stop that was asked for.
    EXPECT_CALL(connects(scm::kManagerConnect),
                Open("VornAgent", scm::kServiceStop | scm::kServiceQueryStatus))
        .WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
    auto r = layer_->Stop(kDef);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "abrir o serviço: Acesso negado.");
    // One step earlier still: without a manager there is nothing to open, and the message names
    // the manager instead of the service.
    EXPECT_CALL(*api_, Connect(scm::kManagerConnect)).WillOnce(fails(Errc::Other, "RPC indisponível."));
    r = layer_->Start(kDef);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "abrir o gerenciador de serviços: RPC indisponível.");
}

TEST_F(ScmLayerTest, RestartStopsThenStartsAndStopsAtAFailedStop) {
    {
        // The sequence also covers the Connect and Open calls set up inside opens(). It is needed
        // for matching too: both connections use the same access, and gMock tries the newest
        // expectation first, so without it the stop would be given the handle meant for the start.
        InSequence order;
        auto& parar = opens(scm::kServiceStop | scm::kServiceQueryStatus);
        EXPECT_CALL(parar, Stop()).WillOnce(Return(ok()));
        EXPECT_CALL(parar, Query()).WillOnce(Return(scm::Outcome<State>(State::Stopped)));
        auto& iniciar = opens(scm::kServiceStart | scm::kServiceQueryStatus);
        EXPECT_CALL(iniciar, Start()).WillOnce(Return(ok()));
        EXPECT_CALL(iniciar, Query()).WillOnce(Return(scm::Outcome<State>(State::Running)));
    }
    auto r = layer_->Restart(kDef);
    EXPECT_TRUE(r) << r.error().Text();
    ::testing::Mock::VerifyAndClearExpectations(api_);

    // The strict mock refuses the start's connection.
    EXPECT_CALL(opens(scm::kServiceStop | scm::kServiceQueryStatus), Stop())
        .WillOnce(fails(Errc::NotActive, "O serviço não foi iniciado."));
    // Only one connection is announced, for the stop. If Restart went on after the failed stop,
    // its second Connect would fail the test.
    r = layer_->Restart(kDef);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "parar o serviço: O serviço não foi iniciado.");
    EXPECT_EQ(open_, 0);
}

TEST_F(ScmLayerTest, InteractiveUnlessStartedByTheManager) {
    // Two scripted answers for two calls: the layer asks the api each time and returns the
    // opposite of what it says.
    EXPECT_CALL(*api_, StartedByServiceManager()).WillOnce(Return(true)).WillOnce(Return(false));
    EXPECT_FALSE(layer_->Interactive());
    EXPECT_TRUE(layer_->Interactive());
}

// ---- running the program ----

// One log of what the program did and what the manager was told, in order.
class Events {
  public:
    void Add(std::string e) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    // False when `e` has not happened within a generous limit.
    bool WaitFor(const std::string& e) {
        std::unique_lock lock(mu_);
        // The predicate searches the whole log, so an event added before the call counts as well
        // and cannot be missed. The limit is real time, not the fake clock's, because another
        // thread is being waited for.
        return changed_.wait_for(lock, 20s, [&] { return std::ranges::find(events_, e) != events_.end(); });
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads keep
    // adding.
    std::vector<std::string> All() {
        std::lock_guard lock(mu_);
        return events_;
    }
    void Clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

  private:
    // Guards events_, which the service's thread and the test's thread both use.
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Fields that are zero or false are left out, which keeps the expected logs short. For example,
// state 3 with checkpoint 1 and a wait hint of 10000 becomes "status 3 checkpoint 1 hint 10000".
std::string describe(const scm::Status& s) {
    std::string text = fmt::format("status {}", static_cast<int>(s.state));
    if (s.acceptsStop) text += " accepts-stop";
    if (s.exitCode != 0) text += fmt::format(" exit {}", s.exitCode);
    if (s.checkPoint != 0) text += fmt::format(" checkpoint {}", s.checkPoint);
    if (s.waitHint.count() != 0) text += fmt::format(" hint {}", s.waitHint.count());
    return text;
}

// Writes the statuses into the same log as the program's calls, which makes the order between the
// two visible. It keeps a reference, so the log must outlive it.
class RecordingReporter final : public scm::StatusReporter {
  public:
    explicit RecordingReporter(Events& events) : events_(events) {}
    void Report(const scm::Status& s) override { events_.Add(describe(s)); }

  private:
    Events& events_;
};

// A program whose work takes `waitsBeforeEnd` waits to end after Stop.
class ScriptedProgram final : public Program {
  public:
    explicit ScriptedProgram(Events& events) : events_(events) {}
    Result<void> Start() override {
        events_.Add("start");
        // Runs after "start" is logged but before Start returns, so a test can make something
        // happen while the program is still starting.
        if (onStart) onStart();
        return startResult;
    }
    Result<void> Stop() override {
        events_.Add("stop");
        return {};
    }
    bool Wait(Duration limit) override {
        events_.Add(
            fmt::format("wait {}ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
        // The counter is compared first and lowered afterwards: with 2 the answers are false,
        // false, true, so three waits are logged and -1 is left. A test that runs the program
        // again has to set it anew.
        return waitsBeforeEnd-- <= 0;
    }

    Result<void> startResult;
    int waitsBeforeEnd = 0;
    std::function<void()> onStart;

  private:
    Events& events_;
};

class ScmRunTest : public ScmLayerTest {
  protected:
    // The dispatcher: the service main on a thread of its own, the manager's `control` on this thread once
    // the service reports running.
    void dispatchesAndSends(scm::Control control) {
        EXPECT_CALL(*api_, RegisterHandler("VornAgent", _))
            .WillOnce([this](const std::string&, std::function<bool(scm::Control)> h) {
                // Stored before the service can report anything. The dispatching thread reads it
                // after WaitFor has seen "status 4", and the lock inside the log orders the two
                // accesses.
                handler_ = std::move(h);
                return scm::Outcome<std::unique_ptr<scm::StatusReporter>>(
                    std::make_unique<RecordingReporter>(events_));
            });
        EXPECT_CALL(*api_, Dispatch("VornAgent", _))
            .WillOnce([this, control](const std::string&, std::function<void()> main) {
                // The jthread joins when this action ends, so Dispatch returns after the service
                // main has finished and the log is complete by the time Run returns.
                std::jthread service(main);
                EXPECT_TRUE(events_.WaitFor("status 4 accepts-stop"));
                // Accepted, but it must leave no trace: the expected log has no entry between
                // running and the stop.
                EXPECT_TRUE(handler_(scm::Control::Interrogate));
                EXPECT_TRUE(handler_(control));
                return ok();
            });
    }

    Events events_;
    ScriptedProgram program_{events_};
    std::function<bool(scm::Control)> handler_;
};

// The manager lets the process end, and the next start follow, once it hears "stopped": that is said only
// after the program's work has ended, with progress reported while it ends.
TEST_F(ScmRunTest, StoppedIsReportedOnlyWhenTheProgramHasEnded) {
    // Both controls must lead to the same log, so a system shutdown gets the same orderly end as a
    // stop.
    for (auto control : {scm::Control::Stop, scm::Control::Shutdown}) {
        program_.waitsBeforeEnd = 2;
        dispatchesAndSends(control);
        auto r = layer_->Run(kDef, program_);
        EXPECT_TRUE(r) << r.error().Text();
        // Two unfinished waits give checkpoints 1 and 2, each reported with a fresh hint; the
        // third wait succeeds, and only then does "status 1" follow, without an exit code.
        EXPECT_EQ(events_.All(), (std::vector<std::string>{
                                     "status 2 hint 10000",
                                     "start",
                                     "status 4 accepts-stop",
                                     "status 3 hint 10000",
                                     "stop",
                                     "wait 2000ms",
                                     "status 3 checkpoint 1 hint 10000",
                                     "wait 2000ms",
                                     "status 3 checkpoint 2 hint 10000",
                                     "wait 2000ms",
                                     "status 1",
                                 }));
        events_.Clear();
        ::testing::Mock::VerifyAndClearExpectations(api_);
    }
}

TEST_F(ScmRunTest, AProgramThatCannotStartStopsTheServiceWithItsError) {
    program_.startResult = Failf("fila: disco cheio");
    EXPECT_CALL(*api_, RegisterHandler("VornAgent", _))
        .WillOnce([this](const std::string&, std::function<bool(scm::Control)> h) {
            handler_ = std::move(h);
            return scm::Outcome<std::unique_ptr<scm::StatusReporter>>(
                std::make_unique<RecordingReporter>(events_));
        });
    EXPECT_CALL(*api_, Dispatch("VornAgent", _))
        .WillOnce([this](const std::string&, const std::function<void()>& main) {
            // Called directly rather than on another thread: the failed start makes the service
            // main return by itself, so no control has to be sent meanwhile.
            main();
            // A control the layer does not handle is answered with false.
            EXPECT_FALSE(handler_(scm::Control::Other));
            return ok();
        });
    auto r = layer_->Run(kDef, program_);
    ASSERT_FALSE(r);
    // Dispatch itself succeeded, so this error has travelled from the service main back to Run's
    // result.
    EXPECT_EQ(r.error().Text(), "fila: disco cheio");
    // The service never reports running and the program's Stop is not called; the last status
    // carries a non-zero exit code, so the manager sees a failure.
    EXPECT_EQ(events_.All(),
              (std::vector<std::string>{"status 2 hint 10000", "start", "status 1 exit 1066"}));
}

TEST_F(ScmRunTest, DispatcherFailures) {
    EXPECT_CALL(*api_, Dispatch("VornAgent", _))
        .WillOnce([](const std::string&, const std::function<void()>& main) {
            main();
            return ok();
        });
    // The failure happens inside the service main while Dispatch returns success, and Run must
    // still hand it on. No reporter exists at this point, so no status can be logged.
    EXPECT_CALL(*api_, RegisterHandler("VornAgent", _)).WillOnce(fails(Errc::Other, "nome inválido."));
    auto r = layer_->Run(kDef, program_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "registrar o controle do serviço: nome inválido.");

    // Here the dispatcher fails without calling the service main. Any error other than
    // NotStartedByManager is returned and does not lead to a console run.
    EXPECT_CALL(*api_, Dispatch("VornAgent", _)).WillOnce(fails(Errc::AccessDenied, "Acesso negado."));
    r = layer_->Run(kDef, program_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "StartServiceCtrlDispatcher: Acesso negado.");
    EXPECT_TRUE(events_.All().empty()) << "the program was started";
}

// From a console the dispatcher refuses at once; the program then runs until the console is interrupted.
TEST_F(ScmRunTest, FromAConsoleTheProgramRunsUntilInterrupted) {
    std::function<void()> interrupt;
    EXPECT_CALL(*api_, Dispatch("VornAgent", _))
        .WillOnce(fails(Errc::NotStartedByManager, "O processo de serviço não pôde se conectar."));
    EXPECT_CALL(*api_, OnConsoleInterrupt(_)).WillOnce([&](std::function<void()> f) {
        // Kept so that the test can play the console; the layer gets a plain Registration in
        // return.
        interrupt = std::move(f);
        return std::make_unique<scm::Registration>();
    });
    program_.onStart = [&] {
        // The join makes the interrupt complete while Start is still running, before the layer can
        // begin to wait for it. An interrupt that early must be remembered, or Run would never
        // return.
        std::jthread([&] { interrupt(); }).join();  // Ctrl-C, on the console's own thread
    };
    auto r = layer_->Run(kDef, program_);
    EXPECT_TRUE(r) << r.error().Text();
    // No status entries appear, because in a console run there is no manager to report to.
    EXPECT_EQ(events_.All(), (std::vector<std::string>{"start", "stop"}));
}

}  // namespace
}  // namespace vorn::svc
