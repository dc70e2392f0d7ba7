// The operating system's service manager behind one small interface: registering, removing, starting and
// stopping the agent's service, and running a Program either under the manager or in the foreground.
// Windows talks to the Service Control Manager; Linux writes a systemd unit and drives systemctl.
#pragma once

#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::svc {

// What the manager is told about the service. The same definition is used to run, register and control it.
struct Definition {
    std::string name;         // "VornAgent"
    std::string displayName;  // shown in the manager's lists
    std::string description;
    std::string executable;  // the running executable itself, started without arguments
    std::string dataDir{};   // the agent's data folder (Linux: the one folder besides its own it may write)
};

// The object the manager starts and stops. Start must return at once; Stop asks the work to end and returns.
class Program {
  public:
    virtual ~Program() = default;
    virtual Result<void> Start() = 0;
    virtual Result<void> Stop() = 0;
    // Waits up to `limit` for the work Start launched to end: true once it has ended (or when none runs).
    // The layer reports the service stopped only then.
    [[nodiscard]] virtual bool Wait(Duration limit) = 0;
};

class ServiceLayer {
  public:
    virtual ~ServiceLayer() = default;

    // An install failure because the service is registered already has an error text containing
    // "already exists".
    virtual Result<void> Install(const Definition& def) = 0;
    virtual Result<void> Uninstall(const Definition& def) = 0;
    virtual Result<void> Start(const Definition& def) = 0;
    virtual Result<void> Stop(const Definition& def) = 0;
    // Stop, then start.
    virtual Result<void> Restart(const Definition& def) = 0;

    // True when the process was started from a console rather than by the service manager.
    virtual bool Interactive() = 0;
    // Runs the program until the manager stops it or, when interactive, until the console interrupts it
    // (Ctrl-C; SIGINT/SIGTERM on Linux). Calls Start first and Stop at the end.
    virtual Result<void> Run(const Definition& def, Program& program) = 0;
};

// The layer of this platform with its real settings.
[[nodiscard]] std::unique_ptr<ServiceLayer> NewServiceLayer();

}  // namespace vorn::svc
