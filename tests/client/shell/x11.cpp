/*
 * Talks to an X server through Xlib: it finds a top-level window by process id and title, tells
 * whether it is viewable, copies its pixels and sends it a close request. The constructor opens
 * the one connection that the other methods share and the destructor closes it. Those methods use
 * it without a null test, so callers must check Aberta() first.
 */
#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace vorn::client::test {

namespace {
// A window may go away between finding it and reading it; Xlib's default handler would end the process.
int ignorarErro(Display*, XErrorEvent*) {
    return 0;
}
}  // namespace

Tela::Tela() : d_(XOpenDisplay(nullptr)) {
    // Xlib keeps one error handler per process, so this applies to other displays too, not just
    // d_.
    XSetErrorHandler(&ignorarErro);
}

Tela::~Tela() {
    if (d_ != nullptr) XCloseDisplay(d_);
}

std::optional<long> Tela::pidDe(Window w) {
    const Atom pid = XInternAtom(d_, "_NET_WM_PID", True);
    // With True the atom is looked up but not created; None means the name is unknown to the
    // server, so no window can carry the property.
    if (pid == None) return std::nullopt;
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0;
    unsigned long resto = 0;
    unsigned char* dados = nullptr;
    if (XGetWindowProperty(d_, w, pid, 0, 1, False, XA_CARDINAL, &tipo, &formato, &n, &resto, &dados) !=
            Success ||
        dados == nullptr) {
        return std::nullopt;
    }
    std::optional<long> r;
    // Xlib returns format 32 items as unsigned long even where long has 64 bits. A property of
    // another type gives n == 0 and leaves r empty.
    if (n == 1 && formato == 32) r = static_cast<long>(*reinterpret_cast<unsigned long*>(dados));
    XFree(dados);
    return r;
}

std::string Tela::tituloDe(Window w) {
    const Atom nome = XInternAtom(d_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0;
    unsigned long resto = 0;
    unsigned char* dados = nullptr;
    std::string t;
    // The length counts 32-bit units, so at most 1024 bytes of title are read.
    if (XGetWindowProperty(d_, w, nome, 0, 256, False, utf8, &tipo, &formato, &n, &resto, &dados) ==
            Success &&
        dados != nullptr) {
        t.assign(reinterpret_cast<const char*>(dados), n);
        XFree(dados);
    }
    return t;
}

std::optional<Window> Tela::Janela(long pid, const std::string& titulo) {
    Window raiz = 0;
    Window pai = 0;
    Window* filhos = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d_, DefaultRootWindow(d_), &raiz, &pai, &filhos, &n) == 0) return std::nullopt;
    std::optional<Window> achada;
    for (unsigned int i = 0; i < n && !achada; ++i) {
        // An empty pid never equals a number, so such windows are skipped before their title is
        // read.
        if (pidDe(filhos[i]) == pid && tituloDe(filhos[i]) == titulo) achada = filhos[i];
    }
    if (filhos != nullptr) XFree(filhos);
    return achada;
}

bool Tela::Visivel(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
}

std::optional<Tela::Imagem> Tela::Captura(Window w) {
    XWindowAttributes a{};
    // XGetImage fails with BadMatch on a window that is not viewable, hence the test first.
    if (XGetWindowAttributes(d_, w, &a) == 0 || a.map_state != IsViewable) return std::nullopt;
    XImage* img = XGetImage(d_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return std::nullopt;
    Imagem r{.largura = a.width, .altura = a.height, .pixels = {}};
    r.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x)
            r.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
    }
    XDestroyImage(img);
    return r;
}

void Tela::PedirFechamento(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    // Xlib buffers requests; without the flush the event could stay in this process.
    XFlush(d_);
}

}  // namespace vorn::client::test
