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

// /bin/sh on the script; as a transient service of its own through `systemdRun` when that is not empty:
// stopping the service ends every process left in its control group, setsid or not, and the script must
// act outside the service's sandbox.
[[nodiscard]] ProcessSpec inicioDoRoteiro(const fs::path& roteiro, const std::string& systemdRun);

// The package this installation came from.
inline constexpr const char* kPacote = "vorn-suporte";
// `pacote` when the dpkg-query at `dpkgQuery` lists it as installed, else empty.
[[nodiscard]] std::string pacoteInstalado(std::string_view pacote, const std::string& dpkgQuery);

}  // namespace vorn::svc
