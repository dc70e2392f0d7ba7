/*
 * Gets the machine identifier from the registry and the host name from the system, both as wide
 * text narrowed before it is returned.
 */
#include <windows.h>

#include "base/winstr.hpp"
#include "enroll/enroll.hpp"

namespace vorn::enroll {

Result<std::string> hardwareID() {
    HKEY key = nullptr;
    // Without KEY_WOW64_64KEY a 32-bit build would be redirected to its own registry view.
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                               KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (rc != ERROR_SUCCESS) return Fail(Error(WindowsErrorText(static_cast<unsigned long>(rc))));
    wchar_t buf[256] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);
    DWORD type = 0;
    rc = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return Fail(Error(WindowsErrorText(static_cast<unsigned long>(rc))));
    if (type != REG_SZ) return Failf("MachineGuid não é texto");
    // size counts bytes and may include the terminator: 36 characters plus it give 74 bytes, 37
    // units, cut back to 36.
    return Narrow(
        std::wstring_view(buf, size / sizeof(wchar_t)).substr(0, wcsnlen(buf, size / sizeof(wchar_t))));
}

Result<std::string> hostname() {
    wchar_t buf[256] = {};
    DWORD n = 255;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) {
        return Fail(Error(WindowsErrorText(GetLastError())));
    }
    // On success n excludes the terminator.
    return Narrow(std::wstring_view(buf, n));
}

}  // namespace vorn::enroll
