/*
 * Starts a second copy of the running program, with standard output passed on as an inherited
 * handle.
 */
#include <windows.h>

#include <string>

#include "helpers/child_spawn.hpp"

namespace vorn::test {

bool SpawnSelfInheritingStdout(const char* mode) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A length equal to the buffer size means the path was cut off.
    if (n == 0 || n == MAX_PATH) return false;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
    std::wstring line = L"\"" + std::wstring(self) + L"\" ";
    for (const char* p = mode; *p != '\0'; ++p) line += static_cast<wchar_t>(*p);  // ASCII modes only
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    // Closing the handles does not end the child.
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace vorn::test
