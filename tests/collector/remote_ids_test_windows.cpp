// The Windows description of the tools (install folders from the environment) and the real registry reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/files.hpp"
#include "base/winstr.hpp"
#include "collector/remote_ids.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorn::collector {
namespace {

using namespace detail;  // the module's internal steps are what these tests drive

// Stands in for a registry with nothing in it. It gives no subkey list and an empty location, the
// same answers the real reader gives for an absent key and an absent entry, so findExe can succeed
// only through the folders named by the environment.
class NoEntries final : public UninstallRegistry {
  public:
    std::optional<std::vector<std::string>> SubKeys(RegistryRoot, const std::string&) const override {
        return std::nullopt;
    }
    std::string InstallLocation(RegistryRoot, const std::string&, const std::string&) const override {
        return {};
    }
};

TEST(RemoteIDWindows, InstallFoldersFollowTheEnvironment) {
    const test::TempDir dir;
    const std::string pf = PathToUTF8(dir.Path() / "pf");
    const std::string pf86 = PathToUTF8(dir.Path() / "pf86");
    const std::string local = PathToUTF8(dir.Path() / "local");
    dir.Write("pf86/VornDesk/VornDesk.exe", "");
    dir.Write("local/Programs/VornDesk/VornDesk.exe", "");
    dir.Write("pf/AnyDesk/AnyDesk.exe", "");
    dir.Write("pf86/AnyDesk-MSI/AnyDesk.exe", "");
    test::EnvGuard a("ProgramFiles", pf.c_str());
    test::EnvGuard b("ProgramFiles(x86)", pf86.c_str());
    test::EnvGuard c("LocalAppData", local.c_str());
    const NoEntries reg;

    // Each tool is installed twice, so these checks pin the search order and not just that
    // something is found: the copies under ProgramFiles(x86) win over those under LocalAppData and
    // ProgramFiles.
    EXPECT_EQ(findExe(VornDeskTool(), reg).value_or(""), dir.Path() / "pf86" / "VornDesk" / "VornDesk.exe");
    EXPECT_EQ(findExe(AnyDeskTool(), reg).value_or(""), dir.Path() / "pf86" / "AnyDesk-MSI" / "AnyDesk.exe");

    // With ProgramFiles(x86) empty, the search goes on to the next locations.
    test::EnvGuard emptied("ProgramFiles(x86)", "");
    EXPECT_EQ(findExe(VornDeskTool(), reg).value_or(""),
              dir.Path() / "local" / "Programs" / "VornDesk" / "VornDesk.exe");
    EXPECT_EQ(findExe(AnyDeskTool(), reg).value_or(""), dir.Path() / "pf" / "AnyDesk" / "AnyDesk.exe");
}

TEST(RemoteIDWindows, RegistryReaderListsEntriesAndReadsInstallLocation) {
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    std::random_device rd;
    // RegCreateKeyExW opens a key that already exists instead of failing, so the random suffix
    // keeps this run apart from other entries.
    const std::string name = "VornDesk test " + std::to_string(rd());
    const std::wstring full = Widen(key + "\\" + name);
    HKEY h = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    const std::wstring location = L"C:\\Programas\\VornDesk Ção";
    // The size of a REG_SZ value is given in bytes and includes the terminating null: 25
    // characters plus 1, at 2 bytes each, make 52.
    RegSetValueExW(h, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);

    const UninstallRegistry& reg = SystemUninstallRegistry();
    const auto subKeys = reg.SubKeys(RegistryRoot::CurrentUser, key);
    const std::string got = reg.InstallLocation(RegistryRoot::CurrentUser, key, name);
    const std::string missing = reg.InstallLocation(RegistryRoot::CurrentUser, key, name + " absent");
    // The key is not volatile and would outlive the process. It is deleted before the checks
    // because a failing ASSERT_TRUE returns from the test at once.
    RegDeleteKeyW(HKEY_CURRENT_USER, full.c_str());

    ASSERT_TRUE(subKeys.has_value());
    EXPECT_NE(std::find(subKeys->begin(), subKeys->end(), name), subKeys->end());
    // The accented letters in the path show that the reader converts the registry's UTF-16 text to
    // the same narrow encoding as Narrow.
    EXPECT_EQ(got, Narrow(location));
    EXPECT_EQ(missing, "");
    EXPECT_FALSE(reg.SubKeys(RegistryRoot::CurrentUser, key + "\\no such key here").has_value());
}

}  // namespace
}  // namespace vorn::collector
