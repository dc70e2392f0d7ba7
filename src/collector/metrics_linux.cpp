// Linux readings: /proc/stat, /proc/meminfo and the mounted block-device file systems with statvfs.
#include <sys/statvfs.h>

#include <cerrno>

#include "base/files.hpp"
#include "collector/procfs.hpp"

namespace vorn::collector {
namespace {

Result<FreeSpace> statvfsUsage(const std::string& mountPoint) {
    struct statvfs st {};
    if (::statvfs(mountPoint.c_str(), &st) != 0) {
        return Failf("statvfs {}: {}", mountPoint, SystemErrorText(errno));
    }
    // All free blocks (f_bfree), not only those open to unprivileged users (f_bavail).
    return FreeSpace{.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                     .freeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
}

}  // namespace

Result<double> CPUPercent(const Context& ctx) {
    return CPUPercentFromProc(ctx, ProcSources{}.stat);
}

Result<RAMStats> RAM(const Context& /*ctx*/) {
    return RAMFromProc(ProcSources{}.meminfo);
}

Result<std::vector<DiskStats>> Disks(const Context& ctx) {
    // Once per process: it remembers the hung statvfs calls of this process's threads.
    static SondaDeVolumes sonda;
    return DisksFromProc(ctx, ProcSources{}, statvfsUsage, sonda);
}

}  // namespace vorn::collector
