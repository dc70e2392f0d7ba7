/*
 * Takes the machine identifier from a file and the host name from the system, passing failures
 * back as errors.
 */
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/text.hpp"
#include "enroll/enroll.hpp"

namespace vorn::enroll {

Result<std::string> hardwareID() {
    auto id = ReadFileCapped("/etc/machine-id", 4096);
    if (!id) return Fail(id.error());
    std::string v(TrimSpace(*id));
    if (v.empty()) return Failf("/etc/machine-id vazio");
    return v;
}

Result<std::string> hostname() {
    char buf[256] = {};
    // The spared last byte keeps buf terminated even when a long name is cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) return Failf("gethostname: {}", SystemErrorText(errno));
    return std::string(buf);
}

}  // namespace vorn::enroll
