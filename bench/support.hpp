// Pieces shared by the benchmark programs: a typical snapshot, and a child process's figures read from
// /proc (Linux only, like the programs that use them).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "collector/snapshot_record.hpp"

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

}  // namespace vorn::bench
