// The window module's GTK 3 window holding a WebKitGTK view of the page. GTK may only be touched from the
// thread that runs its main loop (the program's main thread), so every Shell operation is carried over with
// g_main_context_invoke, which runs it at once when already on that thread. The view may only ever show
// the page's own origin: other addresses go to the user's browser, and the microphone is granted to the
// page alone. Development builds may also hand the view to WebKitWebDriver (OpcoesDaJanela::automacao).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "client/gtk/laco_gtk.hpp"
#include "client/gtk/modulo_gtk.hpp"
#include "client/recursos/icone.hpp"

namespace vorn::client::gtk {
namespace {

// Whether this build carries the WebDriver hook at all (VORN_WINDOW_AUTOMATION; never in a release).
constexpr bool kAutomacaoPermitida = VORN_AUTOMACAO_DA_JANELA != 0;

// "http://127.0.0.1:<port>" of "http://127.0.0.1:<port>/#token=…".
std::string origemDe(std::string_view endereco) {
    const auto esquema = endereco.find("://");
    if (esquema == std::string_view::npos) return std::string(endereco);
    const auto fim = endereco.find_first_of("/?#", esquema + 3);
    return std::string(endereco.substr(0, fim));
}

// True when `uri` is on exactly `origem` (same scheme, host and port).
bool mesmaOrigem(const char* uri, std::string_view origem) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    if (!u.starts_with(origem)) return false;
    return u.size() == origem.size() ||
           std::string_view("/?#").find(u[origem.size()]) != std::string_view::npos;
}

bool abreNoNavegador(const char* uri) {
    const std::string_view u(uri == nullptr ? "" : uri);
    return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:");
}

GdkPixbuf* iconeDaAplicacao() {
    const std::string_view png = IconePng();
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

class JanelaGtk final : public Janela {
  public:
    JanelaGtk(std::function<Fechamento()> antesDeFechar, OpcoesDaJanela opcoes)
        : antesDeFechar_(std::move(antesDeFechar)),
          opcoes_(std::move(opcoes)),
          origem_(origemDe(opcoes_.endereco)) {}

    ~JanelaGtk() override {
        if (janela_ != nullptr) gtk_widget_destroy(janela_);
        if (contexto_ != nullptr) g_object_unref(contexto_);
    }

    Result<void> Rodar(const std::function<void()>& aoIniciar) override {
        criar();
        aoIniciar();
        // Quit may have been asked for before the loop even started.
        if (!sair_) gtk_main();
        return {};
    }

    void Show() override {
        noLacoDoGtk([this] {
            if (janela_ == nullptr) return;
            gtk_widget_show_all(janela_);
            gtk_window_present(GTK_WINDOW(janela_));
        });
    }

    void Hide() override {
        noLacoDoGtk([this] {
            if (janela_ != nullptr) gtk_widget_hide(janela_);
        });
    }

    void Unminimise() override {
        noLacoDoGtk([this] {
            if (janela_ == nullptr) return;
            gtk_window_deiconify(GTK_WINDOW(janela_));
            gtk_window_present(GTK_WINDOW(janela_));
        });
    }

    void Quit() override {
        noLacoDoGtk([this] {
            if (antesDeFechar_() != Fechamento::Permitir) return;
            if (janela_ != nullptr) gtk_widget_hide(janela_);
            sair_ = true;
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    void OpenExternal(const std::string& endereco) override {
        noLacoDoGtk([endereco] { g_app_info_launch_default_for_uri(endereco.c_str(), nullptr, nullptr); });
    }

  private:
    void criar() {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

        janela_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(janela_);
        gtk_window_set_title(w, "Vorn Suporte");
        gtk_window_set_default_size(w, kLarguraDaJanela, kAlturaDaJanela);
        GdkGeometry minimo{};
        minimo.min_width = kLarguraMinima;
        minimo.min_height = kAlturaMinima;
        gtk_window_set_geometry_hints(w, nullptr, &minimo, GDK_HINT_MIN_SIZE);
        if (GdkPixbuf* icone = iconeDaAplicacao(); icone != nullptr) {
            gtk_window_set_icon(w, icone);
            g_object_unref(icone);
        }
        // The window's own background, so nothing flashes white before the page paints.
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: rgb(10, 10, 10); }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(janela_), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        g_signal_connect(janela_, "delete-event", G_CALLBACK(&JanelaGtk::aoFechar), this);

        // An ephemeral context: the view keeps no cache, cookies or storage on disk.
        contexto_ = webkit_web_context_new_ephemeral();
        // One local page with no history: the web process needs no memory or back-forward cache.
        webkit_web_context_set_cache_model(contexto_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        const bool automacao = kAutomacaoPermitida && opcoes_.automacao;
        GtkWidget* vista = nullptr;
        if (automacao) {
            // WebKitWebDriver started this program (with WEBKIT_INSPECTOR_SERVER in its environment) and
            // drives the one view, page and policies as they are.
            webkit_web_context_set_automation_allowed(contexto_, TRUE);
            g_signal_connect(contexto_, "automation-started", G_CALLBACK(&JanelaGtk::aoIniciarAutomacao),
                             this);
            vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_, "is-ephemeral",
                                            TRUE, "is-controlled-by-automation", TRUE, nullptr));
        } else {
            vista = webkit_web_view_new_with_context(contexto_);
        }
        vista_ = WEBKIT_WEB_VIEW(vista);
        const GdkRGBA fundo{10.0 / 255.0, 10.0 / 255.0, 10.0 / 255.0, 1.0};
        webkit_web_view_set_background_color(vista_, &fundo);
        WebKitSettings* ajustes = webkit_web_view_get_settings(vista_);
        webkit_settings_set_enable_developer_extras(ajustes, opcoes_.ferramentas ? TRUE : FALSE);
        webkit_settings_set_enable_media_stream(ajustes, TRUE);              // the recorder's microphone
        webkit_settings_set_javascript_can_access_clipboard(ajustes, TRUE);  // "Copiar número"
        webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
        // A flat dark page with no 3-D or video: drawing it without compositing layers keeps every
        // layer's backing store out of the web process (about a third of its memory).
        webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // Test capture devices instead of the machine's (there are none under Xvfb); under a driver WebKit
        // grants them to the page itself.
        if (automacao) webkit_settings_set_enable_mock_capture_devices(ajustes, TRUE);
        g_signal_connect(vista, "decide-policy", G_CALLBACK(&JanelaGtk::aoDecidir), this);
        g_signal_connect(vista, "permission-request", G_CALLBACK(&JanelaGtk::aoPedirPermissao), this);
        g_signal_connect(vista, "context-menu", G_CALLBACK(&JanelaGtk::aoMenuDeContexto), this);
        g_signal_connect(vista, "web-process-terminated", G_CALLBACK(&JanelaGtk::aoPerderProcesso), this);
        gtk_container_add(GTK_CONTAINER(janela_), vista);
        gtk_widget_show(vista);

        webkit_web_view_load_uri(vista_, opcoes_.endereco.c_str());
        if (!opcoes_.escondida) {
            gtk_widget_show_all(janela_);
            gtk_window_present(w);
        }
    }

    static gboolean aoFechar(GtkWidget*, GdkEvent*, gpointer p) {
        auto* self = static_cast<JanelaGtk*>(p);
        // Veto: the App has hidden the window. Allow: a real quit, which ends the loop.
        if (self->antesDeFechar_() == Fechamento::Vetar) return TRUE;
        gtk_widget_hide(self->janela_);
        self->sair_ = true;
        if (gtk_main_level() > 0) gtk_main_quit();
        return TRUE;
    }

    static gboolean aoDecidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                              gpointer p) {
        auto* self = static_cast<JanelaGtk*>(p);
        if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;  // responses: WebKit's default
        }
        WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && mesmaOrigem(uri, self->origem_)) {
            webkit_policy_decision_use(decisao);
            return TRUE;
        }
        webkit_policy_decision_ignore(decisao);
        // Only what the user asked for leaves for the browser; a script cannot open addresses by itself.
        if (webkit_navigation_action_is_user_gesture(acao) && abreNoNavegador(uri)) {
            g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        }
        return TRUE;
    }

    static gboolean aoPedirPermissao(WebKitWebView* vista, WebKitPermissionRequest* pedido, gpointer p) {
        auto* self = static_cast<JanelaGtk*>(p);
        bool permitir = false;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(pedido)) {
            auto* midia = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(pedido);
            // The microphone, for the page's own origin; never the camera or the screen.
            permitir = webkit_user_media_permission_is_for_audio_device(midia) &&
                       !webkit_user_media_permission_is_for_video_device(midia) &&
                       !webkit_user_media_permission_is_for_display_device(midia) &&
                       mesmaOrigem(webkit_web_view_get_uri(vista), self->origem_);
        }
        if (permitir) {
            webkit_permission_request_allow(pedido);
        } else {
            webkit_permission_request_deny(pedido);
        }
        return TRUE;
    }

    static gboolean aoMenuDeContexto(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* alvo,
                                     gpointer p) {
        auto* self = static_cast<JanelaGtk*>(p);
        // The editing menu of text fields stays (copy and paste); elsewhere the page has no menu, unless the
        // inspector is on.
        return webkit_hit_test_result_context_is_editable(alvo) || self->opcoes_.ferramentas ? FALSE : TRUE;
    }

    static void aoIniciarAutomacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer p) {
        g_signal_connect(sessao, "create-web-view", G_CALLBACK(&JanelaGtk::aoPedirVista), p);
    }

    // The driver's browsing context is the window's own view, already on the page: the client has one.
    static WebKitWebView* aoPedirVista(WebKitAutomationSession*, gpointer p) {
        return static_cast<JanelaGtk*>(p)->vista_;
    }

    static void aoPerderProcesso(WebKitWebView* vista, WebKitWebProcessTerminationReason, gpointer p) {
        // The page's process died (crash or memory): load the page again rather than leave a blank window.
        auto* self = static_cast<JanelaGtk*>(p);
        webkit_web_view_load_uri(vista, self->opcoes_.endereco.c_str());
    }

    const std::function<Fechamento()> antesDeFechar_;  // the App's onBeforeClose
    const OpcoesDaJanela opcoes_;
    const std::string origem_;
    GtkWidget* janela_ = nullptr;
    WebKitWebView* vista_ = nullptr;
    WebKitWebContext* contexto_ = nullptr;
    bool sair_ = false;  // GTK's thread only
};

}  // namespace

std::unique_ptr<Janela> novaJanela(std::function<Fechamento()> antesDeFechar, OpcoesDaJanela opcoes) {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<JanelaGtk>(std::move(antesDeFechar), std::move(opcoes));
}

}  // namespace vorn::client::gtk
