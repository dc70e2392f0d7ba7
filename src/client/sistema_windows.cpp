// Windows: the process wait through a SYNCHRONIZE handle, and the copy's folder deleted by a hidden,
// detached cmd.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "client/instalacao.hpp"

namespace vorn::client {
namespace {

std::wstring pastaDoSistema() {
    std::wstring buf(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0 || n >= buf.size()) return L"C:\\Windows\\System32";
    buf.resize(n);
    return buf;
}

// Only names that mean nothing to cmd: letters, digits, "-", "_" and ".".
bool nomeSimples(std::wstring_view nome) {
    return std::ranges::all_of(nome, [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L'-' || c == L'_' || c == L'.';
    });
}

}  // namespace

const std::string_view kInstaladorDoAgente = "VornAgentSetup.exe";
const std::string_view kNomeDoAgente = "vorn-agent.exe";
const std::string_view kNomeDoPainel = "VornSuporte.exe";

long pidAtual() {
    return static_cast<long>(GetCurrentProcessId());
}

void aguardarProcesso(long pid, std::chrono::milliseconds limite, std::chrono::milliseconds pausa) {
    const UniqueHandle processo(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!processo) return;  // it has already ended
    WaitForSingleObject(processo.get(), static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                                            limite.count(), 0, INFINITE - 1)));
    Sleep(static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(pausa.count(), 0, INFINITE - 1)));
}

void limparCopiaTemporaria(const std::string& executavel, std::chrono::seconds pausa) {
    const fs::path pasta = PathFromUTF8(executavel).parent_path();
    const std::wstring nome = pasta.filename().native();
    if (!nome.starts_with(L"vorn-remove-")) return;
    // cmd expands "%name%" and, with delayed expansion on, "!name!" anywhere in its command line, quotes or
    // not, so no path of unknown characters is written into it: cmd starts in the temporary folder and
    // removes the folder by its own name, which copiaTemporaria made of digits (any other name is left).
    // `ping` makes the pause: `timeout` needs a console's input and returns at once in a detached cmd.
    if (!nomeSimples(nome)) return;
    const std::wstring cmd = pastaDoSistema() + L"\\cmd.exe";
    // ping waits about a second between its echoes, so n echoes take n - 1 seconds.
    std::wstring linha = L"cmd /C \"ping -n " + std::to_wstring(pausa.count() + 1) +
                         L" 127.0.0.1 >NUL & rmdir /s /q \"" + nome + L"\"\"";
    const std::wstring onde = pasta.parent_path().native();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(cmd.c_str(), linha.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr, onde.c_str(),
                        &si, &pi)) {
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace vorn::client
