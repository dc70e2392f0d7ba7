#include "appinfo/appinfo.hpp"
#include "base/env.hpp"

namespace vorn::appinfo {
namespace {

// Folder names are joined with the Windows separator, whatever the variables hold.
std::string programsDir() {
    return EnvOr("ProgramData", "C:\\ProgramData") + "\\Microsoft\\Windows\\Start Menu\\Programs";
}

}  // namespace

std::string InstallDir() {
    return EnvOr("ProgramFiles", "C:\\Program Files") + "\\Talmeq\\Vorn Suporte";
}
std::string AgentPath() {
    return InstallDir() + "\\vorn-agent.exe";
}
std::string PanelPath() {
    return InstallDir() + "\\VornSuporte.exe";
}
std::string StartMenuShortcut() {
    return programsDir() + "\\Vorn Suporte.lnk";
}
std::string StartupShortcut() {
    return programsDir() + "\\StartUp\\Vorn Suporte.lnk";
}

}  // namespace vorn::appinfo
