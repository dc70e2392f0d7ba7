// The real service lifecycle through the Service Control Manager (Wine's or Windows'): the built agent
// registers itself, runs as a service (waiting for a configuration it does not have), stops and is
// removed again.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "tests/support/paths.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

struct Saida {
    int code = -1;
    std::string out;
};

// The agent's path as Windows names it. Under Wine the build tree's path is a Unix one, which the agent
// would register as its service program; drive Z: is the Unix root there.
std::string caminhoDoAgente() {
    std::string p = vorn::test::kAgentExe;
    if (p.starts_with('/')) {
        std::ranges::replace(p, '/', '\\');
        p.insert(0, "Z:");
    }
    return p;
}

Saida agente(const std::string& comando) {
    // Through cmd so that standard error, where failures are told, shows in the test's messages.
    wchar_t sys[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    const std::string cmd = Narrow(std::wstring(sys, n)) + "\\cmd.exe";
    auto r = RunProcess(Context::Background(),
                        ProcessSpec{cmd, {}, "cmd /c \"\"" + caminhoDoAgente() + "\" " + comando + " 2>&1\""},
                        60s);
    EXPECT_TRUE(r) << comando << ": " << (r ? "" : r.error().Text());
    if (!r) return {};
    std::string out = r->stdoutText;  // a console in text mode ends lines with CR LF
    std::erase(out, '\r');
    return Saida{r->exitCode, out};
}

// The service's state, or 0 when it is not registered.
DWORD estado() {
    const ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return 0;
    const ScHandle s(OpenServiceW(m.get(), L"VornAgent", SERVICE_QUERY_STATUS));
    SERVICE_STATUS ss{};
    if (!s || !QueryServiceStatus(s.get(), &ss)) return 0;
    return ss.dwCurrentState;
}

// How many processes run the program `exe`.
int processos(const wchar_t* exe) {
    const UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return -1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    int n = 0;
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
        if (_wcsicmp(pe.szExeFile, exe) == 0) ++n;
    }
    return n;
}

// How many service managers are running. Windows has exactly one; a Wine prefix booted twice on one
// wineserver has two, each with its own service database behind the same pipe, and then the calls below
// land on either at random.
int gerenciadores() {
    return processos(L"services.exe");
}

bool podeCriarServicos() {
    return static_cast<bool>(ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)));
}

// Whatever fails midway, the service is stopped and removed: one left running keeps the prefix's later
// programs from ending.
struct Remocao {
    Remocao() = default;
    Remocao(const Remocao&) = delete;
    Remocao& operator=(const Remocao&) = delete;
    ~Remocao() {
        if (estado() == 0) return;
        (void)agente("stop");
        (void)agente("uninstall");
    }
};

bool aguardar(const std::function<bool()>& pronto) {
    auto prazo = WithTimeout(Context::Background(), 30s);
    while (!pronto()) {
        if (!prazo.Ctx().WaitFor(100ms)) return false;
    }
    return true;
}

TEST(ServiceLifecycle, InstallStartStopUninstall) {
    if (!podeCriarServicos()) GTEST_SKIP() << "registering a service needs an administrator";
    ASSERT_EQ(gerenciadores(), 1)
        << "services.exe is not running exactly once (a Wine prefix booted twice "
           "on one wineserver runs two, and the manager's answers contradict each other)";
    (void)agente("stop");
    (void)agente("uninstall");
    ASSERT_EQ(estado(), 0U) << "a VornAgent service is registered and could not be removed";
    const Remocao remocao;

    Saida s = agente("install");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.out, "install: ok\n");
    s = agente("install");
    EXPECT_EQ(s.code, 1) << s.out;
    EXPECT_NE(s.out.find("already exists"), std::string::npos) << s.out;
    EXPECT_EQ(estado(), static_cast<DWORD>(SERVICE_STOPPED));

    s = agente("start");
    EXPECT_EQ(s.code, 0) << s.out;
    EXPECT_EQ(s.out, "start: ok\n");
    EXPECT_TRUE(aguardar([] { return estado() == SERVICE_RUNNING; })) << estado();

    // Under the manager the agent logs to its data folder only; without a configuration it waits. Windows
    // gives services ProgramData as it gives programs; Wine gives them the public profile folder instead.
    std::vector<fs::path> logs;
    for (const wchar_t* var : {L"ProgramData", L"PUBLIC"}) {
        wchar_t buf[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(var, buf, MAX_PATH);
        if (n > 0 && n < MAX_PATH) logs.push_back(fs::path(std::wstring(buf, n)) / "VornAgent" / "agent.log");
    }
    ASSERT_FALSE(logs.empty());
    for (const auto& log : logs) fs::remove(log);
    EXPECT_EQ(agente("restart").out, "restart: ok\n");
    EXPECT_TRUE(aguardar([&] {
        return std::ranges::any_of(logs, [](const fs::path& log) {
            auto text = ReadFile(log);
            return text && text->find("agente ainda não pôde iniciar (") != std::string::npos;
        });
    })) << PathToUTF8(logs.front());

    s = agente("stop");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.out, "stop: ok\n");
    EXPECT_TRUE(aguardar([] { return estado() == SERVICE_STOPPED; })) << estado();
    // Stopped is reported when the agent's work is over, so its process ends right after: the removal
    // script deletes the folder next.
    EXPECT_TRUE(aguardar([] { return processos(L"vorn-agent.exe") == 0; }));

    s = agente("uninstall");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.out, "uninstall: ok\n");
    EXPECT_TRUE(aguardar([] { return estado() == 0; }));
}

}  // namespace
}  // namespace vorn
