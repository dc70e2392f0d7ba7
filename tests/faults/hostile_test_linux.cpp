// Local users without the bridge's token, as hostile as they can be: more kept-alive connections than the
// process has handles (1,024, the usual default), connections that dribble their headers and connections
// that send huge headers. The bridge runs with its own limits, as the agent runs it; the clients live in
// another process, as they would. Whatever they do, a correct request from the desktop client is answered
// within a second, the rest of the agent (the monitoring loop reading /proc) still gets file handles, and
// the headers held cost a bounded amount of memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "broker/broker.hpp"
#include "logging/writer.hpp"
#include "tests/httpd/test_client.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/sanitizers.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr int kIdle = 1'100;     // kept alive after a 404, which needs no token
constexpr int kDribbling = 100;  // half a request line, then silence
constexpr int kHuge = 200;       // headers of 512 KiB each that never end: 100 MiB if all were kept
constexpr std::size_t kHugeBytes = 512 * 1024;

// Sends `kHugeBytes` of header on each of `fds` (non-blocking), round by round, until every one has sent
// them all or can take no more (the server stopped reading it or closed it), or two seconds passed.
void sendHugeHeaders(const std::vector<int>& fds) {
    const std::string line = "X-Enorme: " + std::string(4086, 'a') + "\r\n";  // 4 KiB
    std::vector<std::size_t> sent(fds.size());
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (bool progress = true; progress && std::chrono::steady_clock::now() < until;) {
        progress = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (sent[i] >= kHugeBytes) continue;
            const ssize_t n = ::send(fds[i], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) continue;
            sent[i] += static_cast<std::size_t>(n);
            progress = true;
        }
    }
}

// Opens the hostile connections to `port`, reports on `ready` and holds them until `hold` is closed.
[[noreturn]] void hostileClients(std::uint16_t port, int ready, int hold) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> held, huge;
    int opened = 0;
    for (int i = 0; i < kIdle + kDribbling + kHuge; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        held.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) continue;
        ++opened;
        const std::string_view req = i < kIdle
                                         ? std::string_view("GET /nada HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                         : std::string_view("GET /chamados HTTP/1.1\r\nX-Devagar: x\r\n");
        (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        if (i >= kIdle + kDribbling) huge.push_back(fd);
    }
    sendHugeHeaders(huge);
    (void)!::write(ready, &opened, sizeof opened);
    char c = 0;
    (void)!::read(hold, &c, 1);
    ::_exit(0);
}

// This process's peak resident memory since the last ResetPeakMemory, in KiB.
long peakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long openHandles() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class HandleLimit {
  public:
    explicit HandleLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lim = before_;
        lim.rlim_cur = std::min(soft, before_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ~HandleLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    HandleLimit(const HandleLimit&) = delete;
    HandleLimit& operator=(const HandleLimit&) = delete;

  private:
    rlimit before_{};
};

class HostileClients : public vorn::test::DataDirTest, public ::testing::Test {};

TEST_F(HostileClients, CannotStarveTheBridgeOrTheAgentOfHandles) {
    // The clients' process is made first, while this one has no other thread yet; it waits for the port.
    int portPipe[2], ready[2], hold[2];
    ASSERT_EQ(::pipe(portPipe), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(portPipe[1]);
        ::close(ready[0]);
        ::close(hold[1]);
        std::uint16_t p = 0;
        if (::read(portPipe[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) ::_exit(1);
        hostileClients(p, ready[1], hold[0]);
    }
    ::close(portPipe[0]);
    ::close(ready[1]);
    ::close(hold[0]);
    // However the test ends, the clients' process learns it (a closed pipe) and is reaped.
    struct Reap {
        pid_t pid;
        int fds[3];
        void End() {
            for (int& fd : fds) {
                if (fd >= 0) ::close(std::exchange(fd, -1));
            }
            int status = 0;
            if (pid > 0) ::waitpid(std::exchange(pid, -1), &status, 0);
        }
        ~Reap() { End(); }
    } reap{pid, {portPipe[1], ready[0], hold[1]}};

    const HandleLimit limit(1024);
    const vorn::test::MachineKey key{"m-42", "chave-da-api"};
    vorn::test::FakeServer server;
    server.RequireSignature("GET", "/v1/support/tickets", key);
    server.Reply("GET", "/v1/support/tickets", {.body = "[]"});
    config::Config cfg;
    cfg.ServerURL = server.BaseUrl();
    auto logger = std::make_shared<logging::Logger>(std::make_shared<logging::MemoryWriter>());
    auto b = broker::New(std::make_shared<const transport::Client>(transport::NewClient(cfg)), key.machineId,
                         key.apiKey, logger, dataDir_);
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    const CancelScope service = WithCancel(Context::Background());
    ASSERT_TRUE((*b)->Start(service.Ctx()).has_value());
    auto access = ParseJson(ReadFile(dataDir_ / "broker.json").value_or(""));
    ASSERT_TRUE(access.has_value());
    const auto port = static_cast<std::uint16_t>(access->at("porta").get<int>());
    const std::string token = access->at("token").get<std::string>();

    resetPeakMemory();
    const long before = peakMemoryKiB();
    ASSERT_EQ(::write(portPipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    int opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    EXPECT_GT(opened, 1024) << "the clients could not open more connections than the agent has handles";

    // The desktop client's request, answered well inside a second although it arrives last.
    httpd::test::TestClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendRequest("GET", "/chamados", {{"Authorization", "Bearer " + token}}));
    // (A sanitizer build is several times slower everywhere; its run checks memory and races, not time.)
    auto reply = client.Read(false, test::kSanitized ? 10s : 1s);
    ASSERT_TRUE(reply.has_value()) << "no reply in time";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(ParseJson(reply->body).value_or(nullptr), Json::array());

    // Headers are held within the bridge's budget (8 MiB, and a small room per connection), far from the
    // 100 MiB the huge ones would take if each were kept. (Not measurable under a sanitizer.)
    if (!test::kSanitized) {
        EXPECT_LT(peakMemoryKiB() - before, 40 * 1024) << "peak before the clients: " << before << " KiB";
    }

    // The monitoring loop's reads still get handles, with room to spare.
    EXPECT_LT(openHandles(), 1024 - 256);
    std::vector<std::ifstream> reads;
    for (int i = 0; i < 64; ++i) {
        reads.emplace_back("/proc/stat");
        EXPECT_TRUE(reads.back().is_open()) << "read " << i;
    }
    // The clients leave before the bridge stops, which would otherwise wait its grace for the dribbling ones.
    reap.End();
}

}  // namespace
}  // namespace vorn
