// The Service Control Manager as the Windows service layer uses it: a connection to the manager, open
// services, the dispatcher that runs this process as a service, and the console's interrupts. The layer's
// decisions (which failure means "already exists", how long to wait for a state, when the service is
// reported stopped) are written against this interface, so they are tested on every platform with a
// mock; the one real implementation is a thin adapter over advapi32 in the Windows platform file.
//
// Numbers here are the manager's own (states, access rights, exit codes), so the layer's texts show the
// same numbers Windows uses and the adapter passes them through unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vorn::svc::scm {

// The manager's failures the layer tells apart; every other failure is Other.
enum class Errc {
    AccessDenied,         // ERROR_ACCESS_DENIED
    ServiceExists,        // ERROR_SERVICE_EXISTS
    ServiceDoesNotExist,  // ERROR_SERVICE_DOES_NOT_EXIST
    MarkedForDelete,      // ERROR_SERVICE_MARKED_FOR_DELETE: removed once its last handle closes
    AlreadyRunning,       // ERROR_SERVICE_ALREADY_RUNNING
    NotActive,            // ERROR_SERVICE_NOT_ACTIVE
    CannotAcceptControl,  // a pending service refuses controls (Windows and Wine answer differently)
    NotStartedByManager,  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: the process runs from a console
    Other,
};

struct Failure {
    Errc code = Errc::Other;
    std::string text;  // the system's message for the failure
};

template <class T = void>
using Outcome = std::expected<T, Failure>;

enum class State : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Access rights, as the manager numbers them.
inline constexpr std::uint32_t kManagerConnect = 0x0001;      // SC_MANAGER_CONNECT
inline constexpr std::uint32_t kManagerAllAccess = 0xF003F;   // SC_MANAGER_ALL_ACCESS
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;  // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t kServiceStart = 0x0010;        // SERVICE_START
inline constexpr std::uint32_t kServiceStop = 0x0020;         // SERVICE_STOP
inline constexpr std::uint32_t kServiceDelete = 0x00010000;   // DELETE

// The exit code of a service that failed for a reason of its own (ERROR_SERVICE_SPECIFIC_ERROR).
inline constexpr std::uint32_t kServiceSpecificError = 1066;

// One open service; the handle is closed when the object is destroyed.
class Service {
  public:
    virtual ~Service() = default;
    virtual Outcome<> Start() = 0;                                  // StartServiceW, no arguments
    virtual Outcome<> Stop() = 0;                                   // ControlService(SERVICE_CONTROL_STOP)
    virtual Outcome<State> Query() = 0;                             // QueryServiceStatus
    virtual Outcome<> Delete() = 0;                                 // DeleteService
    virtual Outcome<> SetDescription(const std::string& text) = 0;  // ChangeServiceConfig2W
};

// What a new service is registered with. It runs in its own process, starts automatically at boot, runs
// as the local system account and has no dependencies.
struct NewService {
    std::string name;
    std::string displayName;
    std::string commandLine;  // the executable's path, quoted as the manager expects

    bool operator==(const NewService&) const = default;
};

// One connection to the manager; closed when the object is destroyed.
class Manager {
  public:
    virtual ~Manager() = default;
    virtual Outcome<std::unique_ptr<Service>> Open(const std::string& name, std::uint32_t access) = 0;
    virtual Outcome<std::unique_ptr<Service>> Create(const NewService& service) = 0;  // all access
};

// What a running service tells the manager (SetServiceStatus).
struct Status {
    State state = State::Stopped;
    bool acceptsStop = false;  // stop and shutdown
    std::uint32_t exitCode = 0;
    std::uint32_t checkPoint = 0;
    std::chrono::milliseconds waitHint{0};

    bool operator==(const Status&) const = default;
};

enum class Control { Stop, Shutdown, Interrogate, Other };

// Reports the status of the service this process runs. The manager's status handle needs no closing.
class StatusReporter {
  public:
    virtual ~StatusReporter() = default;
    // A failure here leaves nothing for the service to do, so none is returned.
    virtual void Report(const Status& status) = 0;
};

// Ends a console interrupt registration when destroyed.
class Registration {
  public:
    virtual ~Registration() = default;
};

class Api {
  public:
    virtual ~Api() = default;

    virtual Outcome<std::unique_ptr<Manager>> Connect(std::uint32_t access) = 0;  // OpenSCManagerW

    // Runs this process as the service `name` (StartServiceCtrlDispatcherW): `main` runs on a thread of the
    // dispatcher's and Dispatch returns after the service has stopped. Fails with NotStartedByManager when
    // the process was started from a console.
    virtual Outcome<> Dispatch(const std::string& name, std::function<void()> main) = 0;
    // Called from `main` (RegisterServiceCtrlHandlerExW): `handler` receives the manager's controls until
    // Dispatch returns, on the dispatcher's thread, and answers whether it handled the control.
    virtual Outcome<std::unique_ptr<StatusReporter>> RegisterHandler(
        const std::string& name, std::function<bool(Control)> handler) = 0;

    // Ctrl-C, Ctrl-Break and closing the console run `onInterrupt` until the registration is destroyed.
    virtual std::unique_ptr<Registration> OnConsoleInterrupt(std::function<void()> onInterrupt) = 0;

    // Whether services.exe started this process.
    virtual bool StartedByServiceManager() = 0;
};

}  // namespace vorn::svc::scm
