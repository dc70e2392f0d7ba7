// The Windows service layer: the Service Control Manager for registering, controlling and running the
// service, and a console control handler for the foreground.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "base/winstr.hpp"
#include "svc/service_layer.hpp"

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;

struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h != nullptr) CloseServiceHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

Error lastError(const char* what) {
    return Errorf("{}: {}", what, WindowsErrorText(GetLastError()));
}

Result<std::unique_ptr<ScHandle>> openManager(DWORD access) {
    auto m = std::make_unique<ScHandle>(OpenSCManagerW(nullptr, nullptr, access));
    if (!*m) return Fail(lastError("abrir o gerenciador de serviços"));
    return m;
}

Result<std::unique_ptr<ScHandle>> openService(const Definition& def, DWORD access) {
    auto m = openManager(SC_MANAGER_CONNECT);
    if (!m) return Fail(m.error());
    auto s = std::make_unique<ScHandle>(OpenServiceW((*m)->h, Widen(def.name).c_str(), access));
    if (!*s) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return Failf("service {} is not installed", def.name);
        return Fail(lastError("abrir o serviço"));
    }
    return s;
}

Result<void> waitForState(SC_HANDLE s, DWORD wanted, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    SERVICE_STATUS st{};
    while (true) {
        if (!QueryServiceStatus(s, &st)) return Fail(lastError("consultar o serviço"));
        if (st.dwCurrentState == wanted) return {};
        if (std::chrono::steady_clock::now() >= until) {
            return Failf("o serviço não chegou ao estado {} (está em {})", wanted, st.dwCurrentState);
        }
        std::this_thread::sleep_for(200ms);
    }
}

// ---- running under the Service Control Manager ----

struct Running {
    Program* program = nullptr;
    std::wstring name;
    SERVICE_STATUS_HANDLE status = nullptr;
    HANDLE stopped = nullptr;  // manual-reset event set by the control handler
    Result<void> result;
};
Running g_run;  // the dispatcher's callbacks take no context argument, so the one service lives here

void report(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    st.dwWin32ExitCode = exitCode;
    st.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 10000;
    SetServiceStatus(g_run.status, &st);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            report(SERVICE_STOP_PENDING);
            SetEvent(g_run.stopped);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    g_run.status = RegisterServiceCtrlHandlerExW(g_run.name.c_str(), controlHandler, nullptr);
    if (g_run.status == nullptr) {
        g_run.result = Fail(lastError("registrar o controle do serviço"));
        return;
    }
    report(SERVICE_START_PENDING);
    if (auto s = g_run.program->Start(); !s) {
        g_run.result = s;
        report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    report(SERVICE_RUNNING);
    WaitForSingleObject(g_run.stopped, INFINITE);
    g_run.result = g_run.program->Stop();
    report(SERVICE_STOPPED);
}

// ---- foreground ----

HANDLE g_consoleStop = nullptr;

BOOL WINAPI consoleHandler(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_consoleStop);
        return TRUE;
    }
    return FALSE;
}

// A service process is started by services.exe. The parent alone decides: the session number is no help,
// as Wine keeps services in the same session as the user's programs.
bool startedByServiceManager() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    DWORD parent = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
    }
    bool isServices = false;
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok && parent != 0; ok = Process32NextW(snap, &pe)) {
        if (pe.th32ProcessID == parent) isServices = _wcsicmp(pe.szExeFile, L"services.exe") == 0;
    }
    CloseHandle(snap);
    return isServices;
}

class ScmLayer final : public ServiceLayer {
public:
    Result<void> Install(const Definition& def) override {
        auto m = openManager(SC_MANAGER_ALL_ACCESS);
        if (!m) return Fail(m.error());
        const std::wstring name = Widen(def.name);
        if (ScHandle existing(OpenServiceW((*m)->h, name.c_str(), SERVICE_QUERY_STATUS)); existing) {
            return Failf("service {} already exists", def.name);
        }
        const std::wstring binPath = L"\"" + Widen(def.executable) + L"\"";
        ScHandle s(CreateServiceW((*m)->h, name.c_str(), Widen(def.displayName).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  binPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!s) {
            if (GetLastError() == ERROR_SERVICE_EXISTS) return Failf("service {} already exists", def.name);
            return Fail(lastError("criar o serviço"));
        }
        std::wstring desc = Widen(def.description);
        SERVICE_DESCRIPTIONW sd{desc.data()};
        if (!ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DESCRIPTION, &sd)) {
            Error err = lastError("gravar a descrição do serviço");
            DeleteService(s.h);
            return Fail(err);
        }
        return {};
    }

    Result<void> Uninstall(const Definition& def) override {
        auto s = openService(def, DELETE);
        if (!s) return Fail(s.error());
        if (!DeleteService((*s)->h)) return Fail(lastError("remover o serviço"));
        return {};
    }

    Result<void> Start(const Definition& def) override {
        auto s = openService(def, SERVICE_START | SERVICE_QUERY_STATUS);
        if (!s) return Fail(s.error());
        if (!StartServiceW((*s)->h, 0, nullptr)) return Fail(lastError("iniciar o serviço"));
        return waitForState((*s)->h, SERVICE_RUNNING, 30s);
    }

    Result<void> Stop(const Definition& def) override {
        auto s = openService(def, SERVICE_STOP | SERVICE_QUERY_STATUS);
        if (!s) return Fail(s.error());
        SERVICE_STATUS st{};
        if (!ControlService((*s)->h, SERVICE_CONTROL_STOP, &st)) return Fail(lastError("parar o serviço"));
        return waitForState((*s)->h, SERVICE_STOPPED, 30s);
    }

    Result<void> Restart(const Definition& def) override {
        if (auto r = Stop(def); !r) return r;
        return Start(def);
    }

    bool Interactive() override { return !startedByServiceManager(); }

    // The dispatcher itself says whether the manager started this process: it fails at once with
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT for a program started from a console. That is the reliable
    // test; the parent-process look-up behind Interactive() only chooses where log lines are mirrored.
    Result<void> Run(const Definition& def, Program& program) override {
        g_run.program = &program;
        g_run.name = Widen(def.name);
        g_run.stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (g_run.stopped == nullptr) return Fail(lastError("criar evento"));
        SERVICE_TABLE_ENTRYW table[] = {{g_run.name.data(), serviceMain}, {nullptr, nullptr}};
        Result<void> r;
        if (!StartServiceCtrlDispatcherW(table)) {
            const bool console = GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
            r = Fail(lastError("StartServiceCtrlDispatcher"));
            if (console) r = runForeground(program);
        } else {
            r = g_run.result;
        }
        CloseHandle(g_run.stopped);
        g_run.stopped = nullptr;
        return r;
    }

private:
    static Result<void> runForeground(Program& program) {
        g_consoleStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (g_consoleStop == nullptr) return Fail(lastError("criar evento"));
        SetConsoleCtrlHandler(consoleHandler, TRUE);
        Result<void> r = program.Start();
        if (r) {
            WaitForSingleObject(g_consoleStop, INFINITE);
            r = program.Stop();
        }
        SetConsoleCtrlHandler(consoleHandler, FALSE);
        CloseHandle(g_consoleStop);
        g_consoleStop = nullptr;
        return r;
    }
};

}  // namespace

std::unique_ptr<ServiceLayer> NewServiceLayer() { return std::make_unique<ScmLayer>(); }

}  // namespace vorn::svc
