/*
 * Gives the tests their Windows side: environment changes through the Win32 API, path and program
 * names, and Wine detection.
 */
#include <windows.h>

#include "base/winstr.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/wine.hpp"

namespace vorn::test {

void SetEnv(const std::string& name, const char* value) {
    // A null value deletes the variable; the widened temporaries live until the call returns.
    SetEnvironmentVariableW(Widen(name).c_str(), value == nullptr ? nullptr : Widen(value).c_str());
}

const char* const kSep = "\\";
const char* const kAgentName = "vorn-agent.exe";
const char* const kPanelName = "VornSuporte.exe";
const char* const kDefaultProgramFiles = "C:\\Program Files";
const char* const kDefaultProgramData = "C:\\ProgramData";

// Wine's ntdll exports wine_get_version; Windows' does not.
bool UnderWine() {
    // Takes no reference on the module, so there is no handle to free.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vorn::test
