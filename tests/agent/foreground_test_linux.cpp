// The built agent run in the foreground, as a user would start it from a console, against the
// signature-checking stand-in server: it enrols, reports "pendente" while the server waits for approval,
// then "conectado" with the company's name, serves the desktop client's bridge with the machine's
// credential, and on SIGTERM shuts the bridge down and deletes its access file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "base/files.hpp"
#include "base/json.hpp"
#include "snapshot/snapshot.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "transport/http.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Owns one agent process. The constructor starts it, Parar ends it in an orderly way, and the
// destructor kills it if it is still there, so a failed assertion does not leave it running. A
// positive pid_ means there is a child yet to be reaped.
class Agente {
  public:
    explicit Agente(const fs::path& programData) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            // Two of these are set again below, and a second entry of the same name would leave it
            // open which one the agent reads. systemd sets INVOCATION_ID for the services it
            // starts, which does not fit a foreground run.
            if (!v.starts_with("ProgramData=") && !v.starts_with("INVOCATION_ID=") &&
                !v.starts_with("VORN_MACHINE_KEY=")) {
                env.emplace_back(v);
            }
        }
        env.push_back("ProgramData=" + PathToUTF8(programData));
        // The machine key beside the data folder, not the machine's own.
        env.push_back("VORN_MACHINE_KEY=" + PathToUTF8(programData / "machine.key"));
        // These pointers lead into the strings of env, so env must be complete first: a later
        // push_back could move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        // The array has no length of its own; the null pointer marks its end, as it does for args.
        envp.push_back(nullptr);
        std::string arg0 = vorn::test::kAgentExe;
        char* args[] = {arg0.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so -1
        // is put back.
        if (posix_spawn(&pid_, arg0.c_str(), &fa, nullptr, args, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Agente() {
        // The check matters because kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] bool Rodando() const { return pid_ > 0; }
    // SIGTERM, then the exit status (or -1 when it did not end normally within the limit).
    int Parar() {
        ::kill(pid_, SIGTERM);
        // Requires Rodando(), for the same reason as in the destructor: pid_ goes straight to
        // kill.
        auto prazo = WithTimeout(Context::Background(), 15s);
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, which lets the loop keep its
        // time limit.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            // pid_ is kept on a timeout, so the destructor still kills and reaps the child.
            if (!prazo.Ctx().WaitFor(20ms)) return -1;
        }
        // Once reaped, the number may be given to another process and must not be signalled again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// Polls every 50 ms for up to 30 seconds. The condition is tried before the first wait, so one
// that already holds returns at once.
bool aguardar(const std::function<bool()>& pronto) {
    auto prazo = WithTimeout(Context::Background(), 30s);
    while (!pronto()) {
        if (!prazo.Ctx().WaitFor(50ms)) return false;
    }
    return true;
}

class Foreground : public test::DataDirTest, public ::testing::Test {};

TEST_F(Foreground, EnrolsWaitsForApprovalDeliversAndServesTheBridge) {
    const test::MachineKey key{"m-fg", "k-fg"};
    // Atomic because the server's handler reads it while the test thread is waiting or setting it.
    std::atomic<bool> aprovado{false};
    test::FakeServer server;
    server.Reply("POST", "/v1/enroll", {.body = R"({"machine_id":"m-fg","api_key":"k-fg"})"});
    server.Handle("POST", "/v1/ingest", [&](const test::RecordedRequest&) {
        if (!aprovado) return test::FakeReply{.status = 403, .body = "aguardando"};
        return test::FakeReply{.body = R"({"client_name":"Oficina Azul"})"};
    });
    server.Reply("GET", "/v1/support/tickets",
                 {.body = R"([{"id":"t1","number":3,"assunto":"Impressora"}])"});
    server.RequireSignature("POST", "/v1/ingest", key);
    server.RequireSignature("GET", "/v1/support/tickets", key);
    // Written before the agent starts, so that it finds its configuration at once. The interval of
    // one second keeps the wait for each change of state short.
    scratch_.Write("VornAgent/config.json",
                   R"({"server_url":")" + server.BaseUrl() +
                       R"(","enroll_token":"R4TW9PNC","metrics_interval_seconds":1})");

    Agente agente(scratch_.Path());
    ASSERT_TRUE(agente.Rodando());
    const fs::path ultimo = dataDir_ / snapshot::kFileName;
    auto estado = [&] {
        auto s = snapshot::ReadFrom(ultimo);
        // A file that is absent or unreadable gives an empty state, so the polling simply goes on.
        return s ? s->estado : std::string();
    };
    EXPECT_TRUE(aguardar([&] { return estado() == "pendente"; })) << estado();
    aprovado = true;
    EXPECT_TRUE(aguardar([&] { return estado() == "conectado"; })) << estado();
    EXPECT_EQ(snapshot::ReadFrom(ultimo).value_or(snapshot::Stored{}).empresa, "Oficina Azul");
    for (const auto& r : server.Requests()) {
        if (r.Path() == "/v1/ingest") {
            // This covers the deliveries answered with 403 too: they had to be signed correctly
            // even before approval.
            EXPECT_EQ(r.authError, "");
        }
    }

    // The desktop client's view: port and token from broker.json, then a ticket list through the bridge.
    const fs::path acesso = dataDir_ / "broker.json";
    ASSERT_TRUE(aguardar([&] { return fs::exists(acesso); }));
    auto doc = ParseJson(ReadFile(acesso).value_or(""));
    ASSERT_TRUE(doc) << doc.error().Text();
    const std::string url = "http://127.0.0.1:" + std::to_string(GetInt(*doc, "porta")) + "/chamados";
    auto http = transport::NewHttpClient();
    auto r =
        http->Do(Context::Background(),
                 transport::HttpRequest{.method = "GET",
                                        .url = url,
                                        .headers = {{"Authorization", "Bearer " + GetString(*doc, "token")}}},
                 transport::BodyLimit{.max = 1 << 20});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find(R"("assunto":"Impressora")"), std::string::npos) << r->body;
    // Stays false if the ticket request never reached the server, so a reply made up by the bridge
    // alone would not pass.
    bool assinado = false;
    for (const auto& req : server.Requests()) {
        if (req.Path() == "/v1/support/tickets") assinado = req.authError.empty();
    }
    EXPECT_TRUE(assinado);

    EXPECT_EQ(agente.Parar(), 0);
    // Parar has waited for the process to end, so the deletion cannot still be under way here.
    EXPECT_FALSE(fs::exists(acesso));
}

}  // namespace
}  // namespace vorn
