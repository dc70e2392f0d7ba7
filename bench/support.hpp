// Pieces shared by the benchmark programs: a typical snapshot, a measured child process and its figures read
// from /proc, latency percentiles (Linux only, like the programs that use them).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "collector/snapshot_record.hpp"

extern char** environ;

namespace vorn::bench {

// What a metrics tick followed by an event tick sends on a busy workstation: four disks, `events` events
// and both remote-access numbers.
inline collector::Snapshot TypicalSnapshot(int events) {
    collector::Snapshot s;
    s.collectedAt = Time::FromUnix(1740837909, 512345678);
    s.cpuPercent = 12.345678901234567;
    s.ram = collector::RAMStats{.totalMB = 16384, .usedMB = 10240, .percent = 63};
    s.disks = std::vector<collector::DiskStats>{
        {"C:", 511101104128, 301234567890, 209866536238, 58.93800191986557},
        {"D:", 1000202039296, 123456789012, 876745250284, 12.343183023425137},
        {"E:", 31914983424, 31914983424, 0, 100},
        {"F:", 2000398934016, 1500000000000, 500398934016, 74.98502844773066},
    };
    for (int i = 0; i < events; ++i) {
        s.eventLogs.push_back(collector::EventEntry{
            .time = Time::FromUnix(1740837000 + i, 123456700),
            .channel = i % 2 == 0 ? "System" : "Application",
            .level = i % 5 == 0 ? "Critical" : "Error",
            .eventID = 7031 + i,
            .source = "Service Control Manager",
            .message = "Spooler | 1 | 60000 | 1 | Reiniciar o serviço | 0 | <Binary data>"});
    }
    s.vornDeskID = "482 913 557";
    s.anyDeskID = "1 234 567 890";
    return s;
}

// A "<key>: <n> kB" line of /proc/<pid>/status, in KiB; -1 when absent.
inline long StatusKiB(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// utime + stime of /proc/<pid>/stat, in seconds; -1 when unreadable.
inline double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x;) f.push_back(x);
    if (f.size() < 13) return -1;
    // Fields after the name start at "state" (field 3); utime and stime are fields 14 and 15.
    return static_cast<double>(std::stol(f[11]) + std::stol(f[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value at fraction `p` of `sorted` (ascending); 0 when empty.
inline double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// A program under measurement, run as a child process with this process's environment plus `env`
// ("NAME=value", replacing a variable of the same name; a bare "NAME" leaves the variable out), standard
// input from /dev/null and standard output and error to the given files (an empty path keeps this
// process's). Stopped with SIGTERM and waited for when this goes.
class ChildProcess {
  public:
    ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& out,
                 const fs::path& err) {
        std::vector<std::string> vars;
        const auto nome = [](const std::string& x) {
            const auto igual = x.find('=');
            return igual == std::string::npos ? x + "=" : x.substr(0, igual + 1);
        };
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            const bool replaced =
                std::ranges::any_of(env, [&](const std::string& x) { return v.starts_with(nome(x)); });
            if (!replaced) vars.emplace_back(v);
        }
        for (const auto& x : env) {
            if (x.find('=') != std::string::npos) vars.push_back(x);
        }
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!out.empty())
            posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        if (!err.empty())
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 when it could not be started.
    [[nodiscard]] pid_t Pid() const noexcept { return pid_; }
    // SIGTERM, then waits; the exit status, or -1 when it was never started or died of a signal.
    int Stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace vorn::bench
