// Windows: Shell_NotifyIcon on a thread of its own. The thread owns a hidden window for the icon's
// notifications and runs its message loop until Quit. The window is a never-shown top-level window rather
// than a message-only one for two reasons: the shell's "TaskbarCreated" broadcast (sent after Explorer
// restarts, when every icon must be added again) reaches top-level windows only, and the popup menu
// closes on a click elsewhere only when its owner can become the foreground window.
#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/winstr.hpp"
#include "client/bandeja.hpp"
#include "client/recursos/recursos.h"

namespace vorn::client {
namespace {

constexpr UINT kMsgDoIcone = WM_APP + 1;   // the icon's notifications
constexpr UINT kMsgDoStatus = WM_APP + 2;  // DefinirStatus: take the new line and tooltip
constexpr UINT kIdDoIcone = 1;
constexpr UINT_PTR kTimerDeNovaTentativa = 1;
// The taskbar may not exist yet at logon: the icon is tried again every second, up to this many times, and
// at once when the shell announces a new taskbar.
constexpr int kTentativas = 10;
constexpr wchar_t kClasse[] = L"VornSuporte.Bandeja";

// The command id of a menu entry is its position + 1 (0 means "no choice" for TrackPopupMenu).
UINT idDoItem(std::size_t i) {
    return static_cast<UINT>(i + 1);
}

void copiarTexto(wchar_t* destino, std::size_t capacidade, const std::wstring& texto) {
    const std::size_t n = std::min(texto.size(), capacidade - 1);
    std::copy_n(texto.data(), n, destino);
    destino[n] = L'\0';
}

class BandejaWindows final : public BandejaDoSistema {
  public:
    explicit BandejaWindows(EventosDaBandeja eventos) : eventos_(std::move(eventos)) {}

    ~BandejaWindows() override {
        Quit();
        if (laco_.joinable()) laco_.join();
    }

    // Starts the thread and waits until its window and menu exist (or could not be made).
    void Iniciar() {
        std::promise<void> pronto;
        auto feito = pronto.get_future();
        laco_ = std::thread([this, p = std::move(pronto)]() mutable { rodar(p); });
        feito.wait();
    }

    void Quit() override {
        const HWND j = janela_.load();
        if (j != nullptr) PostMessageW(j, WM_CLOSE, 0, 0);
    }

    void DefinirStatus(const std::string& linha, const std::string& dica) override {
        {
            std::lock_guard lk(mu_);
            linha_ = Widen(linha);
            dica_ = Widen(dica);
        }
        if (const HWND j = janela_.load(); j != nullptr) PostMessageW(j, kMsgDoStatus, 0, 0);
    }

    bool IconeVisivel() const override { return iconeVisivel_.load(); }

    std::vector<ItemMostrado> Menu() const override {
        std::vector<ItemMostrado> itens;
        const HMENU m = menu_.load();
        if (m == nullptr) return itens;
        const int n = GetMenuItemCount(m);
        for (int i = 0; i < n; ++i) {
            wchar_t texto[256] = {};
            MENUITEMINFOW mi{};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
            mi.dwTypeData = texto;
            mi.cch = static_cast<UINT>(std::size(texto));
            if (!GetMenuItemInfoW(m, static_cast<UINT>(i), TRUE, &mi)) continue;
            ItemMostrado item;
            item.separador = (mi.fType & MFT_SEPARATOR) != 0;
            item.habilitado = (mi.fState & (MFS_DISABLED | MFS_GRAYED)) == 0;
            if (!item.separador) item.titulo = Narrow(texto);
            itens.push_back(std::move(item));
        }
        return itens;
    }

    std::string Dica() const override {
        std::lock_guard lk(mu_);
        return Narrow(dicaMostrada_);
    }

  private:
    void rodar(std::promise<void>& pronto) {
        const HINSTANCE modulo = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &BandejaWindows::procedimento;
        wc.hInstance = modulo;
        wc.lpszClassName = kClasse;
        // A second tray in one process (tests) finds the class already there.
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            pronto.set_value();
            terminar();
            return;
        }
        msgTaskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
        const HWND j = CreateWindowExW(WS_EX_TOOLWINDOW, kClasse, L"Vorn Suporte", WS_POPUP, 0, 0, 0, 0,
                                       nullptr, nullptr, modulo, this);
        if (j == nullptr) {
            pronto.set_value();
            terminar();
            return;
        }
        criarMenu();
        // The application icon at the small-icon size; the system's generic one if the resource is missing.
        icone_ = static_cast<HICON>(LoadImageW(modulo, MAKEINTRESOURCEW(IDI_APLICATIVO), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
        const bool iconeProprio = icone_ != nullptr;
        if (!iconeProprio) icone_ = LoadIconW(nullptr, IDI_APPLICATION);
        janela_.store(j);
        pronto.set_value();

        if (!adicionarIcone()) SetTimer(j, kTimerDeNovaTentativa, 1000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (iconeProprio) DestroyIcon(icone_);
        terminar();
    }

    void terminar() {
        if (const HMENU m = menu_.exchange(nullptr); m != nullptr) DestroyMenu(m);
        if (eventos_.aoTerminar) eventos_.aoTerminar();
    }

    void criarMenu() {
        const HMENU m = CreatePopupMenu();
        if (m == nullptr) return;
        for (std::size_t i = 0; i < kMenuDaBandeja.size(); ++i) {
            const ItemDaBandeja& item = kMenuDaBandeja[i];
            if (item.separador()) {
                AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            const std::wstring titulo = Widen(item.titulo);
            AppendMenuW(m, MF_STRING | (item.habilitado ? MF_ENABLED : MF_GRAYED), idDoItem(i),
                        titulo.c_str());
        }
        menu_.store(m);
    }

    NOTIFYICONDATAW dados(UINT flags) const {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = janela_.load();
        nid.uID = kIdDoIcone;
        nid.uFlags = flags;
        return nid;
    }

    bool adicionarIcone() {
        NOTIFYICONDATAW nid = dados(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP);
        nid.uCallbackMessage = kMsgDoIcone;
        nid.hIcon = icone_;
        std::wstring dica;
        {
            std::lock_guard lk(mu_);
            dica = dicaMostrada_.empty() ? Widen(kDicaInicial) : dicaMostrada_;
            dicaMostrada_ = dica;
        }
        copiarTexto(nid.szTip, std::size(nid.szTip), dica);
        if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
        nid.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &nid);
        iconeVisivel_.store(true);
        tentativas_ = 0;
        return true;
    }

    void removerIcone() {
        if (!iconeVisivel_.exchange(false)) return;
        NOTIFYICONDATAW nid = dados(0);
        Shell_NotifyIconW(NIM_DELETE, &nid);
    }

    void aplicarStatus() {
        std::wstring linha;
        std::wstring dica;
        {
            std::lock_guard lk(mu_);
            linha = linha_;
            dica = dica_;
            dicaMostrada_ = dica;
        }
        if (const HMENU m = menu_.load(); m != nullptr) {
            MENUITEMINFOW mi{};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_STRING;
            mi.dwTypeData = linha.data();
            SetMenuItemInfoW(m, idDoItem(kItemDeStatus), FALSE, &mi);
        }
        if (iconeVisivel_.load()) {
            NOTIFYICONDATAW nid = dados(NIF_TIP | NIF_SHOWTIP);
            copiarTexto(nid.szTip, std::size(nid.szTip), dica);
            Shell_NotifyIconW(NIM_MODIFY, &nid);
        }
    }

    void mostrarMenu(HWND j, POINT ponto) {
        const HMENU m = menu_.load();
        if (m == nullptr) return;
        // Without this the menu stays open when the user clicks elsewhere.
        SetForegroundWindow(j);
        const UINT escolha = static_cast<UINT>(
            TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, ponto.x,
                           ponto.y, 0, j, nullptr));
        PostMessageW(j, WM_NULL, 0, 0);
        if (escolha == 0 || escolha > kMenuDaBandeja.size()) return;
        const ItemDaBandeja& item = kMenuDaBandeja[escolha - 1];
        if (item.habilitado && eventos_.aoClicar) eventos_.aoClicar(item.acao);
    }

    LRESULT tratar(HWND j, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == msgTaskbarCreated_ && msgTaskbarCreated_ != 0) {
            // A new taskbar knows no icons: add ours again.
            iconeVisivel_.store(false);
            if (adicionarIcone()) KillTimer(j, kTimerDeNovaTentativa);
            return 0;
        }
        switch (msg) {
            case kMsgDoIcone:
                switch (LOWORD(lp)) {
                    case WM_CONTEXTMENU:
                    case NIN_SELECT:
                    case NIN_KEYSELECT:
                        // Version 4: the anchor point comes in wParam.
                        mostrarMenu(j, POINT{static_cast<short>(LOWORD(wp)), static_cast<short>(HIWORD(wp))});
                        return 0;
                    default:
                        return 0;
                }
            case kMsgDoStatus:
                aplicarStatus();
                return 0;
            case WM_TIMER:
                if (wp == kTimerDeNovaTentativa) {
                    if (adicionarIcone()) {
                        KillTimer(j, kTimerDeNovaTentativa);
                    } else if (++tentativas_ >= kTentativas) {
                        // No notification area to be had: the loop ends, and the window stays the way in.
                        KillTimer(j, kTimerDeNovaTentativa);
                        DestroyWindow(j);
                    }
                }
                return 0;
            case WM_CLOSE:
                DestroyWindow(j);
                return 0;
            case WM_DESTROY:
                removerIcone();
                janela_.store(nullptr);
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(j, msg, wp, lp);
        }
    }

    static LRESULT CALLBACK procedimento(HWND j, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(j, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<BandejaWindows*>(GetWindowLongPtrW(j, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(j, msg, wp, lp);
        return self->tratar(j, msg, wp, lp);
    }

    EventosDaBandeja eventos_;
    std::thread laco_;
    std::atomic<HWND> janela_{nullptr};
    std::atomic<HMENU> menu_{nullptr};
    std::atomic<bool> iconeVisivel_{false};
    HICON icone_ = nullptr;
    UINT msgTaskbarCreated_ = 0;
    int tentativas_ = 0;
    mutable std::mutex mu_;
    std::wstring linha_;
    std::wstring dica_;
    std::wstring dicaMostrada_;
};

}  // namespace

std::unique_ptr<BandejaDoSistema> IniciarBandeja(EventosDaBandeja eventos, const fs::path&) {
    auto b = std::make_unique<BandejaWindows>(std::move(eventos));
    b->Iniciar();
    return b;
}

}  // namespace vorn::client
