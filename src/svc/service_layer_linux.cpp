#include <pthread.h>
#include <signal.h>

#include <system_error>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "svc/systemd_layer.hpp"

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;

// systemctl may wait for a unit's start or stop job; the unit's own stop time-out is 90 s by default.
constexpr auto kSystemctlLimit = 120s;

std::string unitName(const Definition& def) {
    return def.name + ".service";
}

// systemd's quoting for a path in ExecStart or ReadWritePaths: the whole path in double quotes, with
// backslash and quote escaped, so an installation folder with spaces ("Vorn Suporte") stays one word.
std::string quoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') {
            out += "%%";  // systemd expands %-specifiers in ExecStart
            continue;
        }
        out += c;
    }
    return out + "\"";
}

class SystemdLayer final : public ServiceLayer {
  public:
    SystemdLayer(std::string unitDir, std::string systemctl)
        : unitDir_(std::move(unitDir)), systemctl_(std::move(systemctl)) {}

    Result<void> Install(const Definition& def) override {
        const fs::path unit = unitPath(def);
        std::error_code ec;
        if (fs::exists(unit, ec)) return Failf("service {} already exists", def.name);
        if (auto w = WriteFileAtomic(unit, UnitText(def)); !w) return w;
        if (auto r = systemctl({"daemon-reload"}); !r) return r;
        return systemctl({"enable", unitName(def)});
    }

    Result<void> Uninstall(const Definition& def) override {
        const fs::path unit = unitPath(def);
        std::error_code ec;
        if (!fs::exists(unit, ec)) return Failf("service {} is not installed", def.name);
        // A unit that is already disabled (or a systemd that is not running) must not block the removal.
        (void)systemctl({"disable", unitName(def)});
        if (!fs::remove(unit, ec) && ec) return Failf("remover {}: {}", PathToUTF8(unit), ec.message());
        return systemctl({"daemon-reload"});
    }

    Result<void> Start(const Definition& def) override { return systemctl({"start", unitName(def)}); }
    Result<void> Stop(const Definition& def) override { return systemctl({"stop", unitName(def)}); }

    Result<void> Restart(const Definition& def) override {
        if (auto r = Stop(def); !r) return r;
        return Start(def);
    }

    // systemd sets INVOCATION_ID for every process it starts as part of a unit.
    bool Interactive() override { return !LookupEnv("INVOCATION_ID").has_value(); }

    Result<void> Run(const Definition& /*def*/, Program& program) override {
        // Block the stop signals in this thread before the program starts its threads, which inherit the
        // mask, so that only sigwait below receives them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
            return Failf("bloquear sinais: {}", SystemErrorText(rc));
        }
        if (auto s = program.Start(); !s) return s;
        int sig = 0;
        sigwait(&set, &sig);
        return program.Stop();
    }

  private:
    fs::path unitPath(const Definition& def) const { return PathFromUTF8(unitDir_) / unitName(def); }

    Result<void> systemctl(std::vector<std::string> args) const {
        const std::string what = args.front();
        auto out =
            RunProcess(Context::Background(), ProcessSpec{systemctl_, std::move(args), {}}, kSystemctlLimit);
        if (!out) return Fail(Wrap(out.error(), "systemctl {}: ", what));
        if (out->exitCode != 0) return Failf("systemctl {}: código de saída {}", what, out->exitCode);
        return {};
    }

    std::string unitDir_;
    std::string systemctl_;
};

}  // namespace

std::string UnitText(const Definition& def) {
    return "# " + def.description + "\n" +
           "[Unit]\n"
           "Description=" +
           def.displayName +
           "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "LimitNOFILE=16384\n"
           "ExecStart=" +
           quoteExec(def.executable) +
           "\n"
           // An agent that dies is started again, and with it its bridge (a fresh broker.json).
           "Restart=on-failure\n"
           "RestartSec=5\n"
           // A sandbox: the agent reads the machine and talks to the network as root, and writes only its
           // data folder, the machine key's folder (/etc/VornAgent, made by systemd when missing) and, to
           // update itself, its installation folder ("-": a folder missing at start is passed over). No
           // capabilities: every file it writes is root's own. What must act outside (the removal, the
           // update's watchdog) runs in transient units of its own, through systemd-run.
           "ConfigurationDirectory=VornAgent\n"
           "ConfigurationDirectoryMode=0700\n"
           "ReadWritePaths=" +
           quoteExec("-" + def.dataDir) + " " +
           quoteExec("-" + PathToUTF8(PathFromUTF8(def.executable).parent_path())) +
           "\n"
           "ProtectSystem=strict\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "PrivateMounts=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "NoNewPrivileges=yes\n"
           "CapabilityBoundingSet=\n"
           "AmbientCapabilities=\n"
           "DevicePolicy=closed\n"
           "KeyringMode=private\n"
           "RemoveIPC=yes\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallErrorNumber=EPERM\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::unique_ptr<ServiceLayer> NewSystemdLayer(std::string unitDir, std::string systemctl) {
    return std::make_unique<SystemdLayer>(std::move(unitDir), std::move(systemctl));
}

std::unique_ptr<ServiceLayer> NewServiceLayer() {
    return NewSystemdLayer("/etc/systemd/system", "/usr/bin/systemctl");
}

}  // namespace vorn::svc
