// The Linux layout: executables under <ProgramFiles or /opt>/Talmeq/Vorn Suporte, and the two shortcuts as
// desktop entries: the menu entry in the first XDG data folder, the logon entry in the first XDG
// configuration folder's autostart folder.
#include "appinfo/appinfo.hpp"
#include "base/env.hpp"

namespace vorn::appinfo {
namespace {

constexpr const char* kDesktopFile = "vorn-suporte.desktop";

// The first entry of a colon-separated XDG list, or the default when the list is unset or empty.
std::string firstXdg(const char* var, const char* def) {
    std::string list = EnvOr(var, def);
    std::string first = list.substr(0, list.find(':'));
    return first.empty() ? def : first;
}

}  // namespace

std::string InstallDir() {
    return EnvOr("ProgramFiles", "/opt") + "/Talmeq/Vorn Suporte";
}
std::string AgentPath() {
    return InstallDir() + "/vorn-agent";
}
std::string PanelPath() {
    return InstallDir() + "/VornSuporte";
}
std::string StartMenuShortcut() {
    return firstXdg("XDG_DATA_DIRS", "/usr/share") + "/applications/" + kDesktopFile;
}
std::string StartupShortcut() {
    return firstXdg("XDG_CONFIG_DIRS", "/etc/xdg") + "/autostart/" + kDesktopFile;
}

}  // namespace vorn::appinfo
