// Where the remote-access tools live on Windows, from the standard folder variables (an empty or unset
// variable contributes no location), and the uninstall registry read with the plain registry functions.
#include <windows.h>

#include <optional>
#include <utility>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "collector/remote_ids.hpp"

namespace vorn::collector {
namespace {

// With just two roots in the enum, whatever is not LocalMachine maps to the current user's hive.
HKEY hive(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Keeps no state: each look-up opens its key afresh with only the access right it needs, so one
// shared instance serves every caller.
class WindowsRegistry final : public UninstallRegistry {
  public:
    std::optional<std::vector<std::string>> SubKeys(RegistryRoot root,
                                                    const std::string& key) const override {
        const RegKey k(hive(root), Widen(key), KEY_ENUMERATE_SUB_KEYS);
        // An absent key gives nullopt, while a key that opens but has no sub-keys gives an empty
        // list.
        if (k.get() == nullptr) return std::nullopt;
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];  // key names are at most 255 characters
            // RegEnumKeyExW takes the buffer size here, terminator included, and overwrites it
            // with the name's length without the terminator. It must therefore be set again for
            // each name, or a short name would shrink the room for the next.
            DWORD len = 256;
            // Any failure ends the loop, not just the end of the list, and the names gathered so
            // far are still returned.
            if (RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.push_back(Narrow(std::wstring_view(name, len)));
        }
        return names;
    }

    std::string InstallLocation(RegistryRoot root, const std::string& key,
                                const std::string& subKey) const override {
        const RegKey k(hive(root), Widen(key + "\\" + subKey), KEY_QUERY_VALUE);
        if (k.get() == nullptr) return {};
        // Both text types are accepted, and a REG_EXPAND_SZ value comes back with variables such
        // as %ProgramFiles% still unexpanded.
        constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
        DWORD bytes = 0;
        // Without a buffer the call only reports the size needed, in bytes.
        if (RegGetValueW(k.get(), nullptr, L"InstallLocation", kFlags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS) {
            return {};
        }
        // One spare character is added to the reported size: "C:\App" with its terminator takes 14
        // bytes, so 8 characters are allocated and 16 bytes offered to the second call.
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegGetValueW(k.get(), nullptr, L"InstallLocation", kFlags, nullptr, value.data(), &bytes) !=
            ERROR_SUCCESS) {
            return {};
        }
        // Cuts at the first NUL, dropping the terminator and the spare: the 8 characters of
        // "C:\App" become 6.
        value.resize(wcsnlen(value.c_str(), value.size()));
        return Narrow(value);
    }
};

// The folder in the variable, joined with `sub`; nothing when the variable is empty or unset.
void addFolder(std::vector<Place>& out, const char* var, const fs::path& sub = {}, std::string prefix = {}) {
    const std::string base = EnvOr(var, "");
    if (base.empty()) return;
    out.push_back({sub.empty() ? PathFromUTF8(base) : PathFromUTF8(base) / sub, std::move(prefix)});
}

}  // namespace

const UninstallRegistry& detail::SystemUninstallRegistry() {
    static const WindowsRegistry registry;
    return registry;
}

RemoteTool detail::VornDeskTool() {
    // The lambda runs once, so a later change to ProgramData or AppData is not seen here, unlike
    // the install folders below; each returned tool gets its own copy.
    static const std::vector<Place> configs = [] {
        std::vector<Place> c;
        addFolder(c, "ProgramData", fs::path(L"VornDesk") / L"config");
        addFolder(c, "AppData", fs::path(L"VornDesk") / L"config");
        return c;
    }();
    std::vector<Place> installs;
    addFolder(installs, "ProgramFiles", L"VornDesk");
    addFolder(installs, "ProgramFiles(x86)", L"VornDesk");
    addFolder(installs, "LocalAppData", fs::path(L"Programs") / L"VornDesk");
    return RemoteTool{
        .tag = "vorndesk",
        .exeName = "VornDesk.exe",
        .installs = std::move(installs),
        .uninstallWord = "vorndesk",
        .configs = configs,
        .configFiles = {"VornDesk2.toml", "VornDesk.toml", "RustDesk2.toml", "RustDesk.toml"},
        .readID = readIDFromToml,
    };
}

RemoteTool detail::AnyDeskTool() {
    std::vector<Place> installs;
    // No sub-path, but a prefix: the search covers the sub-folders of Program Files whose names
    // begin with "anydesk", so a folder with a suffix after the name matches too.
    addFolder(installs, "ProgramFiles(x86)", {}, "anydesk");
    addFolder(installs, "ProgramFiles", {}, "anydesk");
    std::vector<Place> configs;
    addFolder(configs, "ProgramData", {}, "anydesk");
    addFolder(configs, "AppData", {}, "anydesk");
    return RemoteTool{
        .tag = "anydesk",
        .exeName = "AnyDesk.exe",
        .installs = std::move(installs),
        .uninstallWord = "anydesk",
        .configs = std::move(configs),
        .configFiles = {"service.conf", "system.conf", "user.conf"},
        .readID = lerIDAnyDesk,
    };
}

}  // namespace vorn::collector
