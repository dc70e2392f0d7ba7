// Windows: the consent prompt through ShellExecuteW / ShellExecuteExW with the "runas" verb.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <chrono>

#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "elevate/elevador.hpp"

namespace vorn::elevate {
namespace {

// ERROR_CANCELLED: the user answered the consent prompt with "no".
constexpr DWORD kCancelado = 1223;
// SE_ERR_ACCESSDENIED as ShellExecuteW's return value.
constexpr INT_PTR kAcessoNegado = 5;
// NOCLOSEPROCESS (0x40) makes the shell hand back the process handle that RunElevatedWait waits
// on, NOASYNC (0x100) makes the call finish its work before returning, and FLAG_NO_UI (0x400)
// leaves errors to the caller instead of a message box.
constexpr ULONG kMascara = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
static_assert(kMascara == 0x540);
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the record size the shell expects on x64");

Error erroDoSistema(DWORD code) {
    return Error(WindowsErrorText(code));
}

// UTF-16 for the shell; a NUL inside the text cannot cross the C interface.
Result<std::wstring> largo(const std::string& s) {
    if (s.find('\0') != std::string::npos) return Fail(Wrap(Error("caractere NUL no texto"), "elevate: "));
    return Widen(s);
}

// Fits the limit to a wait's range: a negative one becomes 0, an immediate check, and a huge one
// stops at INFINITE - 1 (about 49.7 days), since INFINITE itself would never time out.
DWORD milissegundos(std::chrono::milliseconds limite) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limite.count(), 0, INFINITE - 1));
}

class ShellElevator final : public Elevator {
  public:
    Result<void> RunElevated(const std::string& file, const std::string& parameters) override {
        auto f = largo(file);
        if (!f) return Fail(f.error());
        auto p = largo(parameters);
        if (!p) return Fail(p.error());
        // Cleared so that an error left by an earlier call, such as a stale 1223, isn't read below
        // as a refusal.
        SetLastError(ERROR_SUCCESS);
        const HINSTANCE r = ShellExecuteW(nullptr, L"runas", f->c_str(), p->c_str(), nullptr, 0);
        const DWORD erro = GetLastError();
        const auto codigo = reinterpret_cast<INT_PTR>(r);
        // The returned handle is really a number: above 32 means success, anything lower is an
        // error code.
        if (codigo > 32) return {};
        if (erro == kCancelado || codigo == kAcessoNegado) return Fail(ErrPermissaoNegada);
        return Fail(Wrap(erroDoSistema(erro), "elevate: ShellExecute falhou (código {}): ", codigo));
    }

    Result<void> RunElevatedWait(const std::string& file, const std::string& parameters,
                                 std::chrono::milliseconds limit) override {
        auto f = largo(file);
        if (!f) return Fail(f.error());
        auto p = largo(parameters);
        if (!p) return Fail(p.error());
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = kMascara;
        info.lpVerb = L"runas";
        // The record only borrows these buffers, so f and p must outlive the call.
        info.lpFile = f->c_str();
        info.lpParameters = p->c_str();
        info.nShow = 0;
        if (!ShellExecuteExW(&info)) {
            const DWORD erro = GetLastError();
            if (erro == kCancelado) return Fail(ErrPermissaoNegada);
            return Fail(Wrap(erroDoSistema(erro), "elevate: ShellExecuteEx falhou: "));
        }
        // The shell can succeed without giving a process handle, for instance when a running
        // process takes the request; with no exit code to check, this counts as success.
        if (info.hProcess == nullptr) return {};
        const UniqueHandle processo(info.hProcess);

        const DWORD w = WaitForSingleObject(processo.get(), milissegundos(limit));
        if (w == WAIT_FAILED)
            return Fail(Wrap(erroDoSistema(GetLastError()), "elevate: aguardar processo: "));
        // Only the wait ends here; the program itself is left running.
        if (w == WAIT_TIMEOUT) return Failf("elevate: o instalador não respondeu no tempo esperado");
        DWORD codigo = 0;
        if (!GetExitCodeProcess(processo.get(), &codigo))
            return Fail(Wrap(erroDoSistema(GetLastError()), "elevate: ler código de saída: "));
        // The code is unsigned, so a program that exits with -1 is reported as 4294967295.
        if (codigo != 0) return Failf("elevate: o instalador terminou com erro (código {})", codigo);
        return {};
    }
};

}  // namespace

std::unique_ptr<Elevator> NewElevator(const Opcoes& /*opcoes*/) {
    return std::make_unique<ShellElevator>();
}

}  // namespace vorn::elevate
