// The Linux side of the removal, with its programs as parameters for tests. There is no uninstall registry:
// the installed packages in the dpkg database take its place, and `dpkg --purge` is the uninstaller.
#pragma once

#include <string>
#include <string_view>

#include "svc/remocao.hpp"

namespace vorn::svc {

inline constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
inline constexpr const char* kSystemdRun = "/usr/bin/systemd-run";

// The first installed package whose name contains `produto`, asked of the dpkg-query at `dpkgQuery`, as
// "dpkg --purge <package>". A missing or failing dpkg-query finds nothing.
[[nodiscard]] Result<std::string> comandoDeDesinstalacao(std::string_view produto,
                                                         const std::string& dpkgQuery);

// /bin/sh on the script; inside a scope of its own through `systemdRun` when that is not empty, since
// stopping the service ends every process left in the service's control group, setsid or not.
[[nodiscard]] ProcessSpec inicioDoRoteiro(const fs::path& roteiro, const std::string& systemdRun);

}  // namespace vorn::svc
