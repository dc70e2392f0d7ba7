/*
 * Reads variables through the wide-character API, asking for the size first.
 */
#include <windows.h>

#include "base/env.hpp"
#include "base/winstr.hpp"

namespace vorn {

std::optional<std::string> LookupEnv(const std::string& name) {
    const std::wstring wname = Widen(name);
    // A zero return alone does not prove absence, so any stale error is cleared.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    // For "abc" n was 4 with the terminator; now it is 3.
    buf.resize(n);
    return Narrow(buf);
}

}  // namespace vorn
