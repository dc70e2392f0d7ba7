// Windows: the service is VornAgent under the Service Control Manager. The helper is cmd, detached in a new
// process group so it outlives the agent, which waits two seconds and then stops and starts the service.
#include <windows.h>

#include <algorithm>

#include "base/winhandle.hpp"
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

Result<void> gravarNovo(const fs::path& caminho, std::string_view conteudo) {
    const std::string onde = PathToUTF8(caminho);
    // A leftover .new is replaced by a new file rather than written through.
    if (!DeleteFileW(caminho.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return Failf("gravar {}: {}", onde, WindowsErrorText(GetLastError()));
    UniqueHandle h(
        CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Failf("gravar {}: {}", onde, WindowsErrorText(GetLastError()));
    const auto falhou = [&](DWORD e) {
        h.reset();
        DeleteFileW(caminho.c_str());
        return Failf("gravar {}: {}", onde, WindowsErrorText(e));
    };
    while (!conteudo.empty()) {
        const auto pedaco = static_cast<DWORD>(std::min<std::size_t>(conteudo.size(), 1U << 30));
        DWORD escritos = 0;
        if (!WriteFile(h.get(), conteudo.data(), pedaco, &escritos, nullptr)) return falhou(GetLastError());
        conteudo.remove_prefix(escritos);
    }
    if (!FlushFileBuffers(h.get())) return falhou(GetLastError());
    if (!CloseHandle(h.release())) return falhou(GetLastError());
    return {};
}

Result<void> guardarAnterior(const fs::path& atual, const fs::path& backup, const Ambiente& ambiente) {
    return ambiente.renomear(atual, backup);
}

void desfazerBackup(const fs::path& atual, const fs::path& backup, const Ambiente& ambiente) {
    static_cast<void>(ambiente.renomear(backup, atual));
}

// The previous program itself, detached like the restart helper so it outlives the service's stop; it
// waits out the time given before it checks.
ProcessSpec vigiaPadrao(const fs::path& anterior, const fs::path& dados, std::chrono::seconds prazo) {
    return ProcessSpec{.program = PathToUTF8(anterior),
                       .args = {"rollback-check", PathToUTF8(dados), fmt::format("{}s", prazo.count())},
                       .rawCommandLine = {}};
}

Result<void> armarVigia(const ProcessSpec& vigia) {
    return StartDetached(vigia);
}

Result<void> restaurarAnterior(const fs::path& atual, const fs::path& backup, const Ambiente& ambiente) {
    fs::path revertido = atual;
    revertido += ".revertido";
    DeleteFileW(revertido.c_str());  // a leftover of an earlier rollback
    if (auto r = ambiente.renomear(atual, revertido); !r) return r;
    if (auto r = ambiente.renomear(backup, atual); !r) {
        static_cast<void>(ambiente.renomear(revertido, atual));
        return r;
    }
    return {};
}

Result<void> sincronizarPasta(const fs::path&) {
    return {};
}

Result<void> renomearPorCima(const fs::path& de, const fs::path& para) {
    if (!MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Failf("renomear {} para {}: {}", PathToUTF8(de), PathToUTF8(para),
                     WindowsErrorText(GetLastError()));
    return {};
}

}  // namespace vorn::update::detail
