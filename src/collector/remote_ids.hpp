// The numbers by which support staff reach this machine through a remote-access tool: VornDesk (the
// provider's own) and AnyDesk. Each tool is found by its executable (known install folders, then the
// uninstall registry) and asked with "--get-id"; when that gives nothing, the number is read from the tool's
// own configuration files. Callers treat any error as "no number".
//
// The search itself is portable and takes every location as data (RemoteTool) and the registry as an
// interface, so tests drive it with temp folders, a stub program and a fake registry; the platform files
// only describe where each tool lives on that system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::collector {

namespace fs = std::filesystem;

// The number of VornDesk / AnyDesk on this machine. The context bounds only the "--get-id" run.
[[nodiscard]] Result<std::string> VornDeskID(const Context& ctx);
[[nodiscard]] Result<std::string> AnyDeskID(const Context& ctx);

// How long a tool may take to answer "--get-id" before it is killed.
inline constexpr Duration kGetIDLimit = std::chrono::seconds(10);

// A folder to look in. Without a prefix, the folder itself; with one, each of its sub-folders whose
// lower-cased name begins with the prefix, in file-name order (none when the folder cannot be listed).
struct Place {
    fs::path dir;
    std::string subfolderPrefix;
};

// Everything that tells one tool's search from the other's.
struct RemoteTool {
    std::string tag;      // "vorndesk" or "anydesk", the error texts' prefix
    std::string exeName;  // "VornDesk.exe"
    std::vector<Place> installs;
    std::string uninstallWord;  // sought in the uninstall entries' key names, lower case
    std::vector<Place> configs;
    std::vector<std::string> configFiles;  // tried in this order in each configuration folder
    // Reads the number from one configuration file.
    Result<std::string> (*readID)(const fs::path& file) = nullptr;
};

enum class RegistryRoot { LocalMachine, CurrentUser };

// Read access to the uninstall entries of the registry.
class UninstallRegistry {
  public:
    virtual ~UninstallRegistry() = default;
    // The names of `key`'s sub-keys in the registry's order; nullopt when the key does not open.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> SubKeys(RegistryRoot root,
                                                                          const std::string& key) const = 0;
    // The text value "InstallLocation" of key\subKey; empty when the key does not open or has no such value.
    [[nodiscard]] virtual std::string InstallLocation(RegistryRoot root, const std::string& key,
                                                      const std::string& subKey) const = 0;
};

// The search's parts, module-internal: the platform files describe the tools, tests drive the steps.
namespace detail {

// The machine's registry on Windows; on Linux there is none, and every look-up finds nothing.
[[nodiscard]] const UninstallRegistry& SystemUninstallRegistry();

// This system's description of each tool. VornDesk's configuration folders are fixed on first use; all other
// locations are worked out at each call, from the environment.
[[nodiscard]] RemoteTool VornDeskTool();
[[nodiscard]] RemoteTool AnyDeskTool();

// The whole search for one tool: executable, "--get-id" within `limit`, then the configuration files.
[[nodiscard]] Result<std::string> RemoteToolID(const Context& ctx, const RemoteTool& tool,
                                               const UninstallRegistry& registry,
                                               Duration limit = kGetIDLimit);

// The steps.
[[nodiscard]] Result<fs::path> findExe(const RemoteTool& tool, const UninstallRegistry& registry);
[[nodiscard]] Result<std::string> idPelaLinhaDeComando(const Context& ctx, const fs::path& exe,
                                                       Duration limit);
[[nodiscard]] Result<std::string> idFromConfig(const RemoteTool& tool);
// VornDesk: the first line whose key is "id" (any case) with a value that is not empty once white space and
// surrounding quotes are removed. Section headers are not interpreted.
[[nodiscard]] Result<std::string> readIDFromToml(const fs::path& file);
// AnyDesk: the first line whose key is "ad.anynet.id" (any case) with a non-empty value, quotes kept.
[[nodiscard]] Result<std::string> lerIDAnyDesk(const fs::path& file);

}  // namespace detail

}  // namespace vorn::collector
