// Windows: the service is VornAgent under the Service Control Manager. The helper is cmd, detached in a new
// process group so it outlives the agent, which waits two seconds and then stops and starts the service.
#include <windows.h>

#include "base/winstr.hpp"
#include "update/passos.hpp"

namespace vorn::update::detail {

namespace {

constexpr DWORD kDetachedNewGroup = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;  // 0x208
static_assert(kDetachedNewGroup == 0x208);

std::wstring pastaDoSistema() {
    std::wstring buf(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    buf.resize(n < buf.size() ? n : 0);
    return buf.empty() ? std::wstring(L"C:\\Windows\\System32") : buf;
}

}  // namespace

std::string nomeDoAgente() {
    return "vorn-agent.exe";
}

ProcessSpec reinicioPadrao() {
    return ProcessSpec{
        .program = Narrow(pastaDoSistema() + L"\\cmd.exe"),
        .args = {},
        .rawCommandLine = "cmd /C \"timeout /t 2 >NUL & sc stop VornAgent & sc start VornAgent\"",
    };
}

// CreateProcess directly rather than StartDetached: the log names the helper's process id, which only the
// process information of the creation gives.
Result<std::string> dispararReinicio(const ProcessSpec& helper) {
    const std::wstring programa = Widen(helper.program);
    std::wstring linha = Widen(helper.rawCommandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, kDetachedNewGroup, nullptr,
                        nullptr, &si, &pi)) {
        return Failf("iniciar {}: {}", helper.program, WindowsErrorText(GetLastError()));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return fmt::format("helper de reinício disparado (pid {})", pi.dwProcessId);
}

Result<void> permitirExecucao(const fs::path&) {
    return {};
}

}  // namespace vorn::update::detail
