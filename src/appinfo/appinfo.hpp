// Where the product is installed, where its shortcuts live, and which version this build carries. Shared by
// the agent (which removes the installation when ordered) and the client (which installs and checks it),
// so both agree on every path. Paths come from environment variables and fixed names, never from the
// running executable's location; nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace vorn::appinfo {

// The build's version text, a build setting (VORN_VERSION).
[[nodiscard]] std::string_view Version();

[[nodiscard]] std::string InstallDir();         // <ProgramFiles>\Talmeq\Vorn Suporte
[[nodiscard]] std::string AgentPath();          // InstallDir\vorn-agent.exe
[[nodiscard]] std::string PanelPath();          // InstallDir\VornSuporte.exe
[[nodiscard]] std::string StartMenuShortcut();  // the all-users Start menu shortcut
[[nodiscard]] std::string StartupShortcut();    // the shortcut that starts the client at every logon

}  // namespace vorn::appinfo
