// Windows: the page in Microsoft Edge's app window. The WebView2 SDK cannot be used by this build, so the
// client starts msedge.exe with --app on the page transport's address and a profile folder of its own,
// and drives the window it gets from outside: found among the top-level windows of the Edge process it
// started (or, when that process handed the window to an Edge already running on the same profile, by
// Chromium's window class and the page's title), shown, restored and brought forward with the ordinary
// window calls, or started again when the user has closed it. Closing it is not a quit: the client stays
// in the tray. Without Edge the page opens in the default browser, which the client cannot drive; each
// "show" then opens the page again.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "client/app.hpp"
#include "client/janela.hpp"

namespace vorn::client {
namespace {

constexpr wchar_t kClasseDoChromium[] = L"Chrome_WidgetWin_1";
constexpr wchar_t kTituloDaPagina[] = L"Vorn Suporte";
// How long a started Edge may take to show its window before a new "show" starts it again.
constexpr ULONGLONG kTempoParaAbrir = 10'000;

// Each argument in double quotes: enough here, since none holds a quote (Windows paths cannot) or ends in a
// backslash, the two cases where the C runtime's parser would read quotes differently.
std::wstring linhaDeComando(const std::wstring& programa, const std::vector<std::wstring>& argumentos) {
    std::wstring linha = L"\"" + programa + L"\"";
    for (const auto& a : argumentos) linha += L" \"" + a + L"\"";
    return linha;
}

bool arquivoExiste(const std::wstring& caminho) {
    const DWORD a = GetFileAttributesW(caminho.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring valorPadrao(HKEY raiz, const std::wstring& chave) {
    const RegKey k(raiz, chave, KEY_QUERY_VALUE);
    if (k.get() == nullptr) return {};
    wchar_t valor[MAX_PATH * 2] = {};
    DWORD tamanho = sizeof valor - sizeof(wchar_t);
    DWORD tipo = 0;
    if (RegQueryValueExW(k.get(), nullptr, nullptr, &tipo, reinterpret_cast<BYTE*>(valor), &tamanho) !=
            ERROR_SUCCESS ||
        (tipo != REG_SZ && tipo != REG_EXPAND_SZ)) {
        return {};
    }
    std::wstring v(valor);
    if (tipo == REG_EXPAND_SZ) {
        wchar_t expandido[MAX_PATH * 2] = {};
        if (ExpandEnvironmentStringsW(v.c_str(), expandido, static_cast<DWORD>(std::size(expandido))) != 0) {
            v = expandido;
        }
    }
    // App Paths values are sometimes written in quotes.
    if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
    return v;
}

struct Busca {
    DWORD pid = 0;
    HWND encontrada = nullptr;
};

// The window that shows the page: a top-level, unowned Chromium window with a title, of the given process,
// or of any process when the title is the page's.
BOOL CALLBACK examinar(HWND j, LPARAM lp) {
    auto* busca = reinterpret_cast<Busca*>(lp);
    if (GetWindow(j, GW_OWNER) != nullptr) return TRUE;
    wchar_t classe[64] = {};
    if (GetClassNameW(j, classe, static_cast<int>(std::size(classe))) == 0) return TRUE;
    if (std::wstring_view(classe) != kClasseDoChromium) return TRUE;
    wchar_t titulo[256] = {};
    if (GetWindowTextW(j, titulo, static_cast<int>(std::size(titulo))) == 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(j, &pid);
    const bool doProcesso = busca->pid != 0 && pid == busca->pid;
    const bool daPagina = std::wstring_view(titulo).starts_with(kTituloDaPagina);
    if (!doProcesso && !daPagina) return TRUE;
    busca->encontrada = j;
    return FALSE;
}

// True when this session has a desktop the user sees (not a service's hidden window station).
bool temAreaDeTrabalho() {
    HWINSTA estacao = GetProcessWindowStation();
    if (estacao == nullptr) return false;
    USEROBJECTFLAGS flags{};
    if (!GetUserObjectInformationW(estacao, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

class JanelaEdge final : public Janela {
  public:
    JanelaEdge(App& app, OpcoesDaJanela opcoes)
        : app_(app), opcoes_(std::move(opcoes)), fim_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    Result<void> Rodar(const std::function<void()>& aoIniciar) override {
        if (!fim_) return Fail(Error("janela: criar evento: " + WindowsErrorText(GetLastError())));
        aoIniciar();
        if (!opcoes_.escondida) abrir();
        // Nothing of the window lives in this process: the main thread only waits for the quit.
        WaitForSingleObject(fim_.get(), INFINITE);
        return {};
    }

    void Show() override {
        std::lock_guard lk(mu_);
        const HWND j = encontrar();
        if (j != nullptr) {
            ShowWindow(j, SW_SHOW);
            return;
        }
        // A window just asked for may not have its title yet: starting Edge again would open a second one.
        if (vivo() && GetTickCount64() - inicio_ < kTempoParaAbrir) return;
        abrir();
    }

    void Unminimise() override {
        std::lock_guard lk(mu_);
        const HWND j = encontrar();
        if (j == nullptr) return;
        if (IsIconic(j)) ShowWindow(j, SW_RESTORE);
        SetForegroundWindow(j);
    }

    void Hide() override {
        std::lock_guard lk(mu_);
        if (const HWND j = encontrar(); j != nullptr) ShowWindow(j, SW_HIDE);
    }

    void Quit() override {
        if (app_.onBeforeClose() != Fechamento::Permitir) return;
        {
            std::lock_guard lk(mu_);
            // A full quit takes the page's window along; the page could not work without the client.
            if (const HWND j = encontrar(); j != nullptr) PostMessageW(j, WM_CLOSE, 0, 0);
        }
        SetEvent(fim_.get());
    }

    void OpenExternal(const std::string& endereco) override {
        const std::wstring e = Widen(endereco);
        ShellExecuteW(nullptr, L"open", e.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

  private:
    // Under mu_.
    void abrir() {
        const std::wstring endereco = Widen(opcoes_.endereco);
        if (opcoes_.navegador.empty()) {
            ShellExecuteW(nullptr, L"open", endereco.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return;
        }
        std::wstring linha = linhaDeComando(
            Widen(opcoes_.navegador),
            {L"--app=" + endereco, L"--user-data-dir=" + opcoes_.perfil.wstring(),
             L"--window-size=" + std::to_wstring(kLarguraDaJanela) + L"," + std::to_wstring(kAlturaDaJanela),
             L"--no-first-run", L"--no-default-browser-check"});
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            // Edge is there but would not start: the default browser still shows the page.
            ShellExecuteW(nullptr, L"open", endereco.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return;
        }
        CloseHandle(pi.hThread);
        processo_.reset(pi.hProcess);
        pid_ = pi.dwProcessId;
        inicio_ = GetTickCount64();
        // Let the new window take the foreground although the user's click went to this process.
        AllowSetForegroundWindow(pi.dwProcessId);
    }

    // Under mu_: the Edge process last started is still running.
    bool vivo() const { return processo_ && WaitForSingleObject(processo_.get(), 0) == WAIT_TIMEOUT; }

    // Under mu_.
    HWND encontrar() const {
        Busca busca;
        if (vivo()) busca.pid = pid_;
        EnumWindows(&examinar, reinterpret_cast<LPARAM>(&busca));
        return busca.encontrada;
    }

    App& app_;
    const OpcoesDaJanela opcoes_;
    UniqueHandle fim_;
    std::mutex mu_;
    UniqueHandle processo_;  // the Edge process last started
    DWORD pid_ = 0;
    ULONGLONG inicio_ = 0;  // when it was started (GetTickCount64)
};

}  // namespace

Result<std::unique_ptr<Janela>> NovaJanela(App& app, OpcoesDaJanela opcoes) {
    if (!temAreaDeTrabalho()) return nullptr;
    return std::make_unique<JanelaEdge>(app, std::move(opcoes));
}

std::string LocalizarNavegador() {
    const std::wstring chave = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    for (HKEY raiz : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (const std::wstring v = valorPadrao(raiz, chave); !v.empty() && arquivoExiste(v)) return Narrow(v);
    }
    for (const char* pasta : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const auto base = LookupEnv(pasta);
        if (!base || base->empty()) continue;
        const std::wstring v = Widen(*base) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (arquivoExiste(v)) return Narrow(v);
    }
    return {};
}

}  // namespace vorn::client
