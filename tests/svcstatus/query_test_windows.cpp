// Query against the Service Control Manager (Wine's or Windows'): a service registered for the test and
// left stopped, one that does not exist, and the manager's own remote-procedure service, which runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <random>

#include "base/winstr.hpp"
#include "svcstatus/svcstatus.hpp"
#include "tests/support/paths.hpp"

namespace vorn::svcstatus {
namespace {

using ::testing::StartsWith;

std::string filho() {
    std::string p = vorn::test::kTestChild;
    if (p.starts_with('/')) {
        std::ranges::replace(p, '/', '\\');
        p.insert(0, "Z:");
    }
    return p;
}

// A demand-start service registered for the test and deleted afterwards.
class ServicoDeTeste {
  public:
    ServicoDeTeste() : nome_("VornSvcStatusTeste" + std::to_string(std::random_device{}() % 100000)) {
        scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        if (scm_ == nullptr) return;
        const std::wstring exe = L"\"" + Widen(filho()) + L"\" sleep";
        servico_ = CreateServiceW(scm_, Widen(nome_).c_str(), Widen(nome_).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                  exe.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ~ServicoDeTeste() {
        if (servico_ != nullptr) {
            DeleteService(servico_);
            CloseServiceHandle(servico_);
        }
        if (scm_ != nullptr) CloseServiceHandle(scm_);
    }
    ServicoDeTeste(const ServicoDeTeste&) = delete;
    ServicoDeTeste& operator=(const ServicoDeTeste&) = delete;

    [[nodiscard]] bool Criado() const { return servico_ != nullptr; }
    [[nodiscard]] const std::string& Nome() const { return nome_; }

  private:
    std::string nome_;
    SC_HANDLE scm_ = nullptr;
    SC_HANDLE servico_ = nullptr;
};

TEST(QueryWindows, ServicoParado) {
    const ServicoDeTeste s;
    if (!s.Criado()) GTEST_SKIP() << "registering a service needs an administrator";
    auto r = Query(s.Nome());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, kParado);
}

// Windows runs the RPC service from boot; Wine starts it on demand, so a fresh Wine prefix may not have it
// running yet. Asks for it and waits until the manager reports it running.
bool rpcEmExecucao() {
    const SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (scm == nullptr) return false;
    const SC_HANDLE svc = OpenServiceW(scm, L"RpcSs", SERVICE_START | SERVICE_QUERY_STATUS);
    bool rodando = false;
    if (svc != nullptr) {
        StartServiceW(svc, 0, nullptr);  // fails with "already running" on Windows, which is fine
        for (int i = 0; i < 200 && !rodando; ++i) {
            SERVICE_STATUS st{};
            rodando = QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_RUNNING;
            if (!rodando) Sleep(50);
        }
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
    return rodando;
}

TEST(QueryWindows, ServicoRodando) {
    // The RPC service is what the service manager itself is reached through.
    ASSERT_TRUE(rpcEmExecucao());
    auto r = Query("RpcSs");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, kRodando);
}

TEST(QueryWindows, ServicoAusente) {
    auto r = Query("VornServicoQueNaoExiste");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), StartsWith("svcstatus: abrir serviço VornServicoQueNaoExiste: "));
    EXPECT_GT(r.error().Text().size(),
              std::string("svcstatus: abrir serviço VornServicoQueNaoExiste: ").size());
}

}  // namespace
}  // namespace vorn::svcstatus
