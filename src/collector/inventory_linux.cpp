// The inventory's query source on Linux: the files of the running system, with statvfs for volume sizes.
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/files.hpp"
#include "collector/inventory_query.hpp"
#include "collector/inventory_sysfs.hpp"

namespace vorn::collector {

std::unique_ptr<QuerySource> NewSystemQuerySource() {
    SysfsSources src;
    struct utsname u {};
    if (::uname(&u) == 0) src.architecture = u.machine;
    src.usage = [](const std::string& mountPoint) -> Result<FreeSpace> {
        struct statvfs st {};
        if (::statvfs(mountPoint.c_str(), &st) != 0) {
            return Failf("statvfs {}: {}", mountPoint, SystemErrorText(errno));
        }
        // All free blocks, as Windows reports FreeSpace, not only those open to unprivileged users.
        return FreeSpace{.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                         .freeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
    };
    return std::make_unique<SysfsQuerySource>(std::move(src));
}

Result<std::string> SystemHostname() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return Failf("gethostname: {}", SystemErrorText(errno));
    return std::string(name);
}

}  // namespace vorn::collector
