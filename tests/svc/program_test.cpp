#include "svc/program.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/files.hpp"
#include "config/config.hpp"
#include "store/store.hpp"
#include "svc/state.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_server.hpp"

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

class ProgramTest : public test::DataDirTest, public ::testing::Test {
  protected:
    std::shared_ptr<logging::MemoryWriter> log_ = std::make_shared<logging::MemoryWriter>();
    std::shared_ptr<logging::Logger> logger_ = std::make_shared<logging::Logger>(log_);
    test::FakeClock clock_;
    test::FakeServer server_{clock_};  // checks signatures at the virtual time they are made
};

// Without a configuration the agent keeps retrying: one log line, then waits of 15 s doubling to 300 s.
TEST_F(ProgramTest, StartUpRetriesWithAGrowingDelayAndOneLogLine) {
    auto run = WithCancel(Context::Background());
    clock_.onWait = [&](const Context&) {
        if (clock_.Waits().size() == 8) run.Cancel();
    };
    EXPECT_FALSE(prepare(run.Ctx(), *logger_, at_, clock_).has_value());
    const std::vector<Duration> esperadas = {15s, 30s, 60s, 120s, 240s, 300s, 300s, 300s};
    EXPECT_EQ(clock_.Waits(), esperadas);
    const auto linhas = log_->Messages();
    ASSERT_EQ(linhas.size(), 1U);
    EXPECT_TRUE(linhas[0].starts_with("agente ainda não pôde iniciar (")) << linhas[0];
    EXPECT_TRUE(linhas[0].ends_with("); vai continuar tentando")) << linhas[0];
}

// A configuration written while the agent waits is read at the next attempt; enrolment then succeeds.
TEST_F(ProgramTest, ConfigurationWrittenLaterIsPickedUp) {
    server_.Reply("POST", "/v1/enroll", FakeReply{.body = R"({"machine_id":"m-9","api_key":"k-9"})"});
    clock_.onWait = [&](const Context&) {
        if (clock_.Waits().size() == 2) {
            ASSERT_TRUE(config::Save(
                dataDir_, config::Config{.ServerURL = server_.BaseUrl(), .EnrollToken = "R4TW9PNC"}));
        }
    };
    auto pronto = prepare(Context::Background(), *logger_, at_, clock_);
    ASSERT_TRUE(pronto.has_value());
    EXPECT_EQ(pronto->cred.MachineID, "m-9");
    EXPECT_EQ(pronto->client->BaseURL(), server_.BaseUrl());
    EXPECT_EQ(clock_.Waits().size(), 2U);
    EXPECT_EQ(log_->Messages().size(), 1U);
}

// A process that died in the middle of replacing one of its files leaves the temporary file behind. The
// next start removes those of the agent's own files, before anything of the new process writes there, and
// touches nothing else in the data directory.
TEST_F(ProgramTest, StartRemovesTheTemporaryFilesACrashLeft) {
    fs::create_directories(dataDir_ / "update");
    const std::vector<std::string> restos = {
        ".last-snapshot.json.0123456789abcdef.tmp", ".state.json.fedcba9876543210.tmp",
        ".config.json.00000000aaaaaaaa.tmp",        ".credentials.dat.1111111122222222.tmp",
        ".broker.json.3333333344444444.tmp",        ".credentials.dat.sonda.5555555566666666.tmp",
    };
    const std::vector<std::string> alheios = {
        "notas.txt",
        ".state.json.tmp",                          // not a name the agent's writes make
        ".planilha.xlsx.0123456789abcdef.tmp",      // the temporary file of a file that is not the agent's
        "update/.vorn-agent.0123456789abcdef.tmp",  // the update's folder is the update's
    };
    for (const auto& n : restos) ASSERT_TRUE(WriteFileAtomic(dataDir_ / n, "{\"meio"));
    for (const auto& n : alheios) ASSERT_TRUE(WriteFileAtomic(dataDir_ / PathFromUTF8(n), "x"));

    // Without a configuration the run task waits to retry at once; the test stops it there.
    Opcoes opcoes;
    opcoes.clock = &clock_;
    std::atomic<bool> esperou{false};
    clock_.onWait = [&](const Context& ctx) {
        esperou = true;
        ctx.WaitFor(1ms);  // not a busy spin while the test stops it
    };
    AgentProgram program(logger_, at_, opcoes);
    ASSERT_TRUE(program.Start());
    auto prazo = WithTimeout(Context::Background(), 20s);
    while (!esperou && !prazo.Ctx().Done()) prazo.Ctx().WaitFor(1ms);
    ASSERT_TRUE(program.Stop());
    ASSERT_TRUE(program.Wait(20s));

    for (const auto& n : restos) EXPECT_FALSE(fs::exists(dataDir_ / n)) << n;
    for (const auto& n : alheios) EXPECT_TRUE(fs::exists(dataDir_ / PathFromUTF8(n))) << n;
}

TEST_F(ProgramTest, StateFileRoundTripAndDamage) {
    const fs::path file = dataDir_ / kStateFile;
    fs::create_directories(dataDir_);
    EXPECT_TRUE(loadState(file).IsZero());
    const Time t = Time::FromUnix(1'765'000'000, 123'456'789);
    saveState(file, t);
    EXPECT_EQ(ReadFile(file).value_or(""),
              "{\n  \"last_eventlog_checkpoint\": \"2025-12-06T05:46:40.123456789Z\"\n}");
    EXPECT_TRUE(loadState(file).Equal(t));
    for (const char* estragado :
         {"", "{", R"({"last_eventlog_checkpoint": 5})", R"({"last_eventlog_checkpoint": "ontem"})"}) {
        ASSERT_TRUE(WriteFileAtomic(file, estragado));
        EXPECT_TRUE(loadState(file).IsZero()) << estragado;
    }
}

// The whole service: enrol, start the bridge, collect and deliver a signed snapshot; Stop ends it and the
// bridge's access file is removed. Without a state file the first event read looks 24 hours back.
TEST_F(ProgramTest, StartEnrolsDeliversAndStopEndsEverything) {
    const test::MachineKey key{"m-7", "k-7"};
    server_.Reply("POST", "/v1/enroll", FakeReply{.body = R"({"machine_id":"m-7","api_key":"k-7"})"});
    server_.Reply("POST", "/v1/ingest", FakeReply{.body = R"({"client_name":"Oficina Azul"})"});
    server_.RequireSignature("POST", "/v1/ingest", key);
    ASSERT_TRUE(
        config::Save(dataDir_, config::Config{.ServerURL = server_.BaseUrl(), .EnrollToken = "R4TW9PNC"}));

    std::mutex mu;
    std::vector<Time> desde;
    Opcoes opcoes{
        .fontes = Fontes{
            .cpu = [](const Context&) -> Result<double> { return 3.0; },
            .ram = [](const Context&) -> Result<collector::RAMStats> {
                return collector::RAMStats{1024, 512, 50};
            },
            .discos = [](const Context&) -> Result<std::vector<collector::DiskStats>> {
                return std::vector<collector::DiskStats>{};
            },
            .eventos = [&](const Time& since, long long) -> Result<std::vector<collector::EventEntry>> {
                std::lock_guard lock(mu);
                desde.push_back(since);
                return std::vector<collector::EventEntry>{};
            },
            .vornDeskID = [](const Context&) -> Result<std::string> { return Failf("não"); },
            .anyDeskID = [](const Context&) -> Result<std::string> { return Failf("não"); },
            .inventario = [](const Context&) { return collector::Inventory{}; },
        },
        .acoes = Acoes{
            .desinstalar = [](logging::Logger&) {},
            .atualizarPeloPortal = [](const Context&, logging::Logger&) { return update::PortalOutcome{}; },
            .atualizarPeloServidor = [](const Context&, const transport::Client&, std::string_view,
                                        logging::Logger&) -> Result<void> { return {}; },
            .confirmarAtualizacao = {},
        },
        .clock = &clock_,
    };
    // Slow the virtual clock's loop down a little so the test is not a busy spin.
    clock_.onWait = [](const Context& ctx) { ctx.WaitFor(1ms); };
    {
        AgentProgram program(logger_, at_, opcoes);
        EXPECT_TRUE(program.Wait(0ms)) << "nothing runs before Start";
        ASSERT_TRUE(program.Start());
        auto prazo = WithTimeout(Context::Background(), 20s);
        while (!prazo.Ctx().Done()) {
            bool entregue = false;
            for (auto& r : server_.Requests()) entregue = entregue || r.Path() == "/v1/ingest";
            std::lock_guard lock(mu);
            if (entregue && !desde.empty() && fs::exists(dataDir_ / "broker.json")) break;
            prazo.Ctx().WaitFor(5ms);
        }
        EXPECT_FALSE(program.Wait(0ms)) << "the run task is under way";
        ASSERT_TRUE(program.Stop());
        // The service layer reports the service stopped when Wait says the work has ended: by then the
        // bridge has shut down and removed its access file.
        EXPECT_TRUE(program.Wait(20s));
        EXPECT_FALSE(fs::exists(dataDir_ / "broker.json"));
    }
    EXPECT_FALSE(fs::exists(dataDir_ / "broker.json"));
    for (auto& r : server_.Requests()) {
        if (r.Path() == "/v1/ingest") {
            EXPECT_EQ(r.authError, "");
        }
    }
    auto cred = store::Load(at_);
    ASSERT_TRUE(cred) << cred.error().Text();
    EXPECT_EQ(cred->MachineID, "m-7");
    const auto linhas = log_->Messages();
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas[0], "agente pronto, machine_id=m-7");
    std::lock_guard lock(mu);
    ASSERT_FALSE(desde.empty());
    EXPECT_TRUE(desde[0].Equal(Time::FromUnix(1'767'225'600 - 24 * 3600, 0))) << desde[0].RFC3339Nano();
}

}  // namespace
}  // namespace vorn::svc
