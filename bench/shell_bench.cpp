// The Linux window shell's figures, on an X server (run under xvfb-run and dbus-run-session):
//   shell_bench paint [runs]   start of VornSuporte to the page painted in its window, each run a fresh
//                              process and folders; prints every run and the median (target ≤ 1.5 s)
//   shell_bench memoria        PSS of the client with its window on the tickets view (client plus its
//                              WebKit processes) against a bare GTK + WebKitGTK window on an empty page,
//                              side by side in one run, both measured while both run (target ≤ 1.15×)
//   shell_bench janela-vazia   that bare window (started by `memoria`)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "tests/support/temp_dir.hpp"

// After the project's headers: Xlib defines macros (Bool, Status) that clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tests/client/shell/x11.hpp"

namespace {

using namespace std::chrono_literals;
using vorn::bench::ChildProcess;
using vorn::client::test::Tela;

// The page has painted: more than a few colours, some light pixels (text), not all background.
bool pintada(const Tela::Imagem& img) {
    std::size_t claros = 0;
    std::vector<bool> vistas(1 << 12, false);
    std::size_t cores = 0;
    for (const std::uint32_t p : img.pixels) {
        const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r + g + b > 3 * 150) ++claros;
        const std::size_t k = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        if (!vistas[k]) {
            vistas[k] = true;
            ++cores;
        }
    }
    return cores >= 8 && claros * 1000 > img.pixels.size();
}

std::vector<std::string> ambiente(const std::filesystem::path& pasta) {
    std::filesystem::create_directories(pasta / "run");
    std::filesystem::permissions(pasta / "run", std::filesystem::perms::owner_all);
    return {"ProgramData=" + pasta.string(), "XDG_RUNTIME_DIR=" + (pasta / "run").string(),
            "TMPDIR=" + pasta.string()};
}

// Waits until the process's window titled `titulo` shows the page; its window, or 0 after 60 s.
Window esperarPintura(Tela& tela, pid_t pid, const std::string& titulo, bool exigirPagina) {
    const auto fim = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < fim) {
        if (auto w = tela.Janela(pid, titulo)) {
            if (!exigirPagina && tela.Visivel(*w)) return *w;
            if (auto img = tela.Captura(*w); img && pintada(*img)) return *w;
        }
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

double pssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string l; std::getline(in, l);)
        if (l.starts_with("Pss:")) return std::strtod(l.c_str() + 4, nullptr);
    return 0;
}

// The process and every descendant (WebKit's web and network processes).
std::vector<pid_t> arvore(pid_t raiz) {
    std::map<pid_t, pid_t> pai;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string n = e.path().filename();
        if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
        std::ifstream in(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto fecha = s.rfind(')');
        if (fecha == std::string::npos) continue;
        char estado = 0;
        int ppid = 0;
        if (std::sscanf(s.c_str() + fecha + 2, "%c %d", &estado, &ppid) == 2) pai[std::stoi(n)] = ppid;
    }
    std::vector<pid_t> r{raiz};
    for (std::size_t i = 0; i < r.size(); ++i)
        for (const auto& [p, pp] : pai)
            if (pp == r[i]) r.push_back(p);
    return r;
}

std::string nome(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string n;
    std::getline(in, n);
    return n;
}

double pssDaArvore(pid_t raiz) {
    double total = 0;
    for (pid_t p : arvore(raiz)) {
        const double kib = pssKiB(p);
        std::printf("  %-22s %8.1f MiB\n", nome(p).c_str(), kib / 1024);
        total += kib;
    }
    return total;
}

int paint(int runs) {
    Tela tela;
    if (!tela.Aberta()) return std::fprintf(stderr, "sem servidor X\n"), 1;
    std::vector<double> tempos;
    for (int i = 0; i < runs; ++i) {
        vorn::test::TempDir pasta;
        const auto t0 = std::chrono::steady_clock::now();
        ChildProcess c({VORN_CLIENT_EXE}, ambiente(pasta.Path()), pasta.Path() / "out", pasta.Path() / "err");
        if (esperarPintura(tela, c.Pid(), "Vorn Suporte", true) == 0)
            return std::fprintf(stderr, "sem pintura\n"), 1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tempos.push_back(s);
        std::printf("run %d: %.3f s\n", i + 1, s);
    }
    std::ranges::sort(tempos);
    std::printf("start to first paint, median of %d: %.3f s (target <= 1.5 s)\n", runs,
                tempos[tempos.size() / 2]);
    return 0;
}

int memoria() {
    Tela tela;
    if (!tela.Aberta()) return std::fprintf(stderr, "sem servidor X\n"), 1;
    vorn::test::TempDir pasta;
    ChildProcess c({VORN_CLIENT_EXE}, ambiente(pasta.Path()), pasta.Path() / "out", pasta.Path() / "err");
    const Window w = esperarPintura(tela, c.Pid(), "Vorn Suporte", true);
    if (w == 0) return std::fprintf(stderr, "sem pintura\n"), 1;
    // "Chamados" on the rail: the second button, centred in the 84-px rail (no window manager: the
    // window sits at the screen's origin).
    Display* d = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(d, -1, 42, 155, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);

    // Both windows are measured while both run, so the libraries they share are split alike between
    // them; measuring one alone would charge it every shared page the other would have split.
    ChildProcess vaziaReal({std::filesystem::read_symlink("/proc/self/exe").string(), "janela-vazia"}, {}, "",
                           "");
    if (esperarPintura(tela, vaziaReal.Pid(), "vazia", false) == 0)
        return std::fprintf(stderr, "sem janela vazia\n"), 1;
    std::this_thread::sleep_for(5s);  // both views load and settle
    const double cliente = pssDaArvore(c.Pid());
    const double base = pssDaArvore(vaziaReal.Pid());
    std::printf("client on the tickets view: %.1f MiB PSS (%zu processes)\n", cliente / 1024,
                arvore(c.Pid()).size());
    std::printf("bare GTK + WebKitGTK window: %.1f MiB PSS (%zu processes)\n", base / 1024,
                arvore(vaziaReal.Pid()).size());
    std::printf("ratio: %.3f (target <= 1.15)\n", cliente / base);
    return 0;
}

int janelaVazia(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "vazia");
    gtk_window_set_default_size(GTK_WINDOW(janela), 1060, 720);
    GtkWidget* vista = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(janela), vista);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), "about:blank");
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(janela);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string modo = argc > 1 ? argv[1] : "paint";
    if (modo == "paint") return paint(argc > 2 ? std::atoi(argv[2]) : 5);
    if (modo == "memoria") return memoria();
    if (modo == "janela-vazia") return janelaVazia(argc, argv);
    std::fprintf(stderr, "uso: shell_bench paint [runs] | memoria\n");
    return 2;
}
