// The Windows service layer: the Service Control Manager through advapi32, a thin adapter behind scm::Api
// (the layer's decisions are in scm_layer.cpp), and a console control handler for the foreground.
#include "svc/service_layer_windows.hpp"

#include <windows.h>
// After windows.h, whose types they use.
#include <tlhelp32.h>
#include <winsvc.h>

#include <atomic>
#include <mutex>

#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "svc/scm_layer.hpp"

namespace vorn::svc {
namespace {

// These values go to Win32 unconverted, or come back through a plain cast, so the numbers have to
// match. A mismatch stops the build here instead of requesting the wrong access right or
// misreading a state at run time.
static_assert(scm::kManagerConnect == SC_MANAGER_CONNECT);
static_assert(scm::kManagerAllAccess == SC_MANAGER_ALL_ACCESS);
static_assert(scm::kServiceQueryStatus == SERVICE_QUERY_STATUS);
static_assert(scm::kServiceStart == SERVICE_START);
static_assert(scm::kServiceStop == SERVICE_STOP);
static_assert(scm::kServiceDelete == DELETE);
static_assert(scm::kServiceSpecificError == ERROR_SERVICE_SPECIFIC_ERROR);
static_assert(static_cast<DWORD>(scm::State::Stopped) == SERVICE_STOPPED);
static_assert(static_cast<DWORD>(scm::State::StartPending) == SERVICE_START_PENDING);
static_assert(static_cast<DWORD>(scm::State::StopPending) == SERVICE_STOP_PENDING);
static_assert(static_cast<DWORD>(scm::State::Running) == SERVICE_RUNNING);
static_assert(static_cast<DWORD>(scm::State::Paused) == SERVICE_PAUSED);

// Reduces Win32 codes to the cases the layer branches on: MarkedForDelete makes Install retry,
// CannotAcceptControl makes Stop poll, and NotStartedByManager sends Run to the foreground. A code
// without its own case becomes Other and is told apart only by its text.
scm::Errc classify(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return scm::Errc::AccessDenied;
        case ERROR_SERVICE_EXISTS:
            return scm::Errc::ServiceExists;
        case ERROR_SERVICE_DOES_NOT_EXIST:
            return scm::Errc::ServiceDoesNotExist;
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return scm::Errc::MarkedForDelete;
        case ERROR_SERVICE_ALREADY_RUNNING:
            return scm::Errc::AlreadyRunning;
        case ERROR_SERVICE_NOT_ACTIVE:
            return scm::Errc::NotActive;
        // Windows refuses a control to a pending service with the first, Wine with the second.
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        case ERROR_INVALID_SERVICE_CONTROL:
            return scm::Errc::CannotAcceptControl;
        case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
            return scm::Errc::NotStartedByManager;
        default:
            return scm::Errc::Other;
    }
}

// Call this directly after the failed call: the last error belongs to the thread, and another API
// call in between may overwrite it. For the same reason the code is read once, before the text is
// built.
std::unexpected<scm::Failure> lastFailure() {
    const DWORD code = GetLastError();
    return std::unexpected(scm::Failure{.code = classify(code), .text = WindowsErrorText(code)});
}

class WindowsService final : public scm::Service {
  public:
    explicit WindowsService(ScHandle h) : h_(std::move(h)) {}

    scm::Outcome<> Start() override {
        // Success means that the start is under way, not that the service is running, which is why
        // the layer polls Query() afterwards.
        if (!StartServiceW(h_.get(), 0, nullptr)) return lastFailure();
        return {};
    }
    scm::Outcome<> Stop() override {
        SERVICE_STATUS st{};
        // ControlService requires the status buffer, but its content is dropped: waitForState asks
        // again until the service has really stopped.
        if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return lastFailure();
        return {};
    }
    scm::Outcome<scm::State> Query() override {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(h_.get(), &st)) return lastFailure();
        return static_cast<scm::State>(st.dwCurrentState);
    }
    scm::Outcome<> Delete() override {
        // This only marks the registration for deletion. The handle held by this object is one of
        // those that keep it in existence, so the object must be destroyed before the name is free
        // again.
        if (!DeleteService(h_.get())) return lastFailure();
        return {};
    }
    scm::Outcome<> SetDescription(const std::string& text) override {
        std::wstring desc = Widen(text);
        // The structure takes a non-const pointer, hence the local mutable copy, which has to live
        // until the call returns.
        SERVICE_DESCRIPTIONW sd{desc.data()};
        if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &sd)) return lastFailure();
        return {};
    }

  private:
    ScHandle h_;
};

class WindowsManager final : public scm::Manager {
  public:
    explicit WindowsManager(ScHandle h) : h_(std::move(h)) {}

    scm::Outcome<std::unique_ptr<scm::Service>> Open(const std::string& name, std::uint32_t access) override {
        // The service handle stays usable after the manager's is closed; openService relies on
        // this, as its manager is destroyed when it returns.
        ScHandle s(OpenServiceW(h_.get(), Widen(name).c_str(), access));
        if (!s) return lastFailure();
        return std::make_unique<WindowsService>(std::move(s));
    }

    scm::Outcome<std::unique_ptr<scm::Service>> Create(const scm::NewService& wanted) override {
        // Full access lets Install go on to set the description, or delete the service again if
        // that fails, through the same handle. The service starts at boot in a process of its own
        // and, as no account is named, runs as LocalSystem.
        ScHandle s(CreateServiceW(h_.get(), Widen(wanted.name).c_str(), Widen(wanted.displayName).c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, Widen(wanted.commandLine).c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
        if (!s) return lastFailure();
        return std::make_unique<WindowsService>(std::move(s));
    }

  private:
    ScHandle h_;
};

// ---- running under the Service Control Manager ----

// The dispatch under way: the service main to run and, once it registered, its control handler.
struct Dispatching {
    // The service table takes a mutable pointer to the name, so the string is kept here for as
    // long as the dispatcher runs.
    std::wstring name;
    std::function<void()> main;
    // The address of this member is the context given to controlHandler, so it must not move or be
    // destroyed while controls can arrive.
    std::function<bool(scm::Control)> handler;
};
// StartServiceCtrlDispatcherW calls the service main without a context argument, so the one dispatch of
// this process is found here. It points into Dispatch's frame and is set only while Dispatch runs.
std::atomic<Dispatching*> g_dispatching{nullptr};

void WINAPI serviceMain(DWORD, LPWSTR*) {
    if (Dispatching* d = g_dispatching.load()) d->main();
}

// Runs on the dispatcher's thread. A control without a mapping, such as SERVICE_CONTROL_PAUSE,
// stays Other; onControl then returns false and the manager is told ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto& handler = *static_cast<std::function<bool(scm::Control)>*>(context);
    scm::Control c = scm::Control::Other;
    if (control == SERVICE_CONTROL_STOP) c = scm::Control::Stop;
    if (control == SERVICE_CONTROL_SHUTDOWN) c = scm::Control::Shutdown;
    if (control == SERVICE_CONTROL_INTERROGATE) c = scm::Control::Interrogate;
    return handler(c) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// Has no lock of its own: ServiceRun::report calls it under its mutex, which keeps the reports of
// the two threads in order.
class WindowsStatusReporter final : public scm::StatusReporter {
  public:
    explicit WindowsStatusReporter(SERVICE_STATUS_HANDLE h) : h_(h) {}
    void Report(const scm::Status& s) override {
        SERVICE_STATUS st{};
        st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        st.dwCurrentState = static_cast<DWORD>(s.state);
        // With 0, as in the pending states, the manager refuses a stop request itself; that
        // refusal is what ScmLayer::Stop waits out.
        st.dwControlsAccepted = s.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        st.dwWin32ExitCode = s.exitCode;
        st.dwCheckPoint = s.checkPoint;
        // The manager expects milliseconds. A stopping service sends 10000 here and raises the
        // check point about every 2000 ms, well within the hint.
        st.dwWaitHint = static_cast<DWORD>(s.waitHint.count());
        SetServiceStatus(h_, &st);
    }

  private:
    SERVICE_STATUS_HANDLE h_;  // owned by the manager; never closed
};

// ---- foreground ----

// SetConsoleCtrlHandler takes no context argument either: the one registration of this process is here.
std::mutex g_consoleMu;
// Points into the live ConsoleRegistration, or is null when there is none; read and written under
// g_consoleMu.
std::function<void()>* g_onConsoleInterrupt = nullptr;

// Windows calls this on a separate thread. FALSE passes the event to the next handler, in the end
// the default one, which ends the process; TRUE after Ctrl-C keeps the process alive so that
// runForeground can stop the program.
BOOL WINAPI consoleHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    // Held during the callback too, so the registration cannot be destroyed while its function
    // runs. The callback must therefore not destroy the registration itself, which would deadlock.
    std::lock_guard lock(g_consoleMu);
    if (g_onConsoleInterrupt == nullptr) return FALSE;
    (*g_onConsoleInterrupt)();
    return TRUE;
}

class ConsoleRegistration final : public scm::Registration {
  public:
    explicit ConsoleRegistration(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
        std::lock_guard lock(g_consoleMu);
        // Set before the handler is installed, so that the first event already finds its callback.
        g_onConsoleInterrupt = &onInterrupt_;
        SetConsoleCtrlHandler(consoleHandler, TRUE);
    }
    // The global holds the address of onInterrupt_, which a copy would not share.
    ConsoleRegistration(const ConsoleRegistration&) = delete;
    ConsoleRegistration& operator=(const ConsoleRegistration&) = delete;
    ~ConsoleRegistration() override {
        SetConsoleCtrlHandler(consoleHandler, FALSE);
        // An event may already be in consoleHandler when the handler is removed. Taking the lock
        // waits for a running callback, and a later arrival finds null and returns FALSE.
        std::lock_guard lock(g_consoleMu);
        g_onConsoleInterrupt = nullptr;
    }

  private:
    std::function<void()> onInterrupt_;
};

class WindowsScmApi final : public scm::Api {
  public:
    scm::Outcome<std::unique_ptr<scm::Manager>> Connect(std::uint32_t access) override {
        ScHandle m(OpenSCManagerW(nullptr, nullptr, access));
        if (!m) return lastFailure();
        return std::make_unique<WindowsManager>(std::move(m));
    }

    // Blocks until the service has stopped, while main runs on a thread made by the dispatcher. In
    // a process the manager did not start it fails without calling main, so Run can still start
    // the program in the foreground.
    scm::Outcome<> Dispatch(const std::string& name, std::function<void()> main) override {
        Dispatching d{.name = Widen(name), .main = std::move(main), .handler = {}};
        Dispatching* none = nullptr;
        // Admits one dispatch at a time. A second caller gets an error and leaves the pointer of
        // the first untouched; the exchange overwrites `none` on failure, hence the local
        // variable.
        if (!g_dispatching.compare_exchange_strong(none, &d)) {
            return std::unexpected(scm::Failure{.code = scm::Errc::Other, .text = "já em execução"});
        }
        SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
        const BOOL ok = StartServiceCtrlDispatcherW(table);
        // Read before anything else can change it; it has a meaning only when `ok` is false.
        const DWORD code = GetLastError();
        g_dispatching.store(nullptr);
        if (!ok) return std::unexpected(scm::Failure{.code = classify(code), .text = WindowsErrorText(code)});
        return {};
    }

    scm::Outcome<std::unique_ptr<scm::StatusReporter>> RegisterHandler(
        const std::string& name, std::function<bool(scm::Control)> handler) override {
        // Valid only inside Dispatch, normally from the service main; at other times there is no
        // place to keep the handler.
        Dispatching* d = g_dispatching.load();
        if (d == nullptr) {
            return std::unexpected(scm::Failure{.code = scm::Errc::Other, .text = "fora do serviço"});
        }
        // Stored before registering, because a control may arrive as soon as the manager knows the
        // handler.
        d->handler = std::move(handler);
        SERVICE_STATUS_HANDLE h =
            RegisterServiceCtrlHandlerExW(Widen(name).c_str(), controlHandler, &d->handler);
        if (h == nullptr) return lastFailure();
        return std::make_unique<WindowsStatusReporter>(h);
    }

    std::unique_ptr<scm::Registration> OnConsoleInterrupt(std::function<void()> onInterrupt) override {
        return std::make_unique<ConsoleRegistration>(std::move(onInterrupt));
    }

    // A service process is started by services.exe. The parent alone decides: the session number is no
    // help, as Wine keeps services in the same session as the user's programs.
    bool StartedByServiceManager() override {
        UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        // Without a snapshot the process counts as interactive. Run does not depend on this
        // answer.
        if (!snap) return false;
        PROCESSENTRY32W pe{};
        // Process32FirstW fails unless the size is set.
        pe.dwSize = sizeof pe;
        DWORD parent = 0;
        const DWORD self = GetCurrentProcessId();
        // Two passes are needed because the list has no useful order: if this process is 4200 and
        // its parent 700, the entry for 700 may come first, before the parent is known. If no
        // parent is found, it stays 0 and the second pass is skipped.
        for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
            if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
        }
        bool isServices = false;
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap.get(), &pe); ok && parent != 0;
             ok = Process32NextW(snap.get(), &pe)) {
            if (pe.th32ProcessID == parent) isServices = _wcsicmp(pe.szExeFile, L"services.exe") == 0;
        }
        return isServices;
    }
};

}  // namespace

std::unique_ptr<scm::Api> NewWindowsScmApi() {
    return std::make_unique<WindowsScmApi>();
}

// The layer takes ownership of the API object but keeps only a reference to the clock.
std::unique_ptr<ServiceLayer> NewServiceLayer() {
    return NewScmLayer(NewWindowsScmApi(), SystemClock());
}

}  // namespace vorn::svc
