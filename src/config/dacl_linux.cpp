// The Linux form of the three access lists: the owner becomes root (the group is left as it is, as Windows
// leaves the owner and group) and the mode says who else may read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.hpp"
#include "config/dacl.hpp"

namespace vorn::config {
namespace {

std::optional<mode_t> modeFor(std::string_view sddl) {
    if (sddl == kDataFolderSDDL) return 0755;
    if (sddl == kPrivateFileSDDL) return 0600;
    if (sddl == kSharedFileSDDL) return 0644;
    return std::nullopt;
}

}  // namespace

Result<void> aplicarDACL(const fs::path& path, std::string_view sddl) {
    const auto mode = modeFor(sddl);
    if (!mode) {
        return Fail(Wrap(Errorf("lista de acesso sem equivalente neste sistema: {}", Quote(sddl)),
                         "config: montar DACL: "));
    }
    // Owner first: on a file that someone else owned, the mode is then set by its new owner's rules.
    if (::chown(path.c_str(), 0, static_cast<gid_t>(-1)) != 0 || ::chmod(path.c_str(), *mode) != 0) {
        const int code = errno;
        return Fail(
            Wrap(Error(SystemErrorText(code)), "config: aplicar permissões em {}: ", PathToUTF8(path)));
    }
    return {};
}

}  // namespace vorn::config
