// Where the remote-access tools live on Linux: VornDesk as /usr/bin/vorndesk, /usr/local/bin/vorndesk or
// /opt/vorndesk/vorndesk with its configuration in /etc/vorndesk and ~/.config/vorndesk; AnyDesk as
// /usr/bin/anydesk or inside /opt/anydesk*, with its configuration in /etc/anydesk* and ~/.anydesk*. The
// configuration file names are the same as on Windows. There is no uninstall registry.
#include <optional>

#include "base/env.hpp"
#include "base/files.hpp"
#include "collector/remote_ids.hpp"

namespace vorn::collector {
namespace {

class NoRegistry final : public UninstallRegistry {
  public:
    std::optional<std::vector<std::string>> SubKeys(RegistryRoot, const std::string&) const override {
        return std::nullopt;
    }
    std::string InstallLocation(RegistryRoot, const std::string&, const std::string&) const override {
        return {};
    }
};

// The home folder, or nullopt when HOME is unset or empty (it then contributes no location).
std::optional<fs::path> home() {
    const std::string h = EnvOr("HOME", "");
    if (h.empty()) return std::nullopt;
    return PathFromUTF8(h);
}

}  // namespace

const UninstallRegistry& detail::SystemUninstallRegistry() {
    static const NoRegistry none;
    return none;
}

RemoteTool detail::VornDeskTool() {
    static const std::vector<Place> configs = [] {
        std::vector<Place> c = {{"/etc/vorndesk", ""}};
        if (auto h = home()) c.push_back({*h / ".config" / "vorndesk", ""});
        return c;
    }();
    return RemoteTool{
        .tag = "vorndesk",
        .exeName = "vorndesk",
        .installs = {{"/usr/bin", ""}, {"/usr/local/bin", ""}, {"/opt/vorndesk", ""}},
        .uninstallWord = "vorndesk",
        .configs = configs,
        .configFiles = {"VornDesk2.toml", "VornDesk.toml", "RustDesk2.toml", "RustDesk.toml"},
        .readID = readIDFromToml,
    };
}

RemoteTool detail::AnyDeskTool() {
    std::vector<Place> configs = {{"/etc", "anydesk"}};
    if (auto h = home()) configs.push_back({*h, ".anydesk"});
    return RemoteTool{
        .tag = "anydesk",
        .exeName = "anydesk",
        .installs = {{"/usr/bin", ""}, {"/opt", "anydesk"}},
        .uninstallWord = "anydesk",
        .configs = std::move(configs),
        .configFiles = {"service.conf", "system.conf", "user.conf"},
        .readID = lerIDAnyDesk,
    };
}

}  // namespace vorn::collector
