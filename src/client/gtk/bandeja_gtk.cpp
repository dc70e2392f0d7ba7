// The window module's tray: an Ayatana AppIndicator (the StatusNotifierItem protocol) with a GTK menu, living
// in GTK's main loop. Whether anyone shows it depends on a status notifier host on the session bus: the
// watcher's name is followed, and while it has no owner (none at start, or the panel went away) the tray
// counts as ended, so the App brings its window forward.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "client/gtk/laco_gtk.hpp"
#include "client/gtk/modulo_gtk.hpp"
#include "client/recursos/icone.hpp"

namespace vorn::client::gtk {
namespace {

constexpr char kNomeDoIcone[] = "vorn-suporte";
constexpr char kVigia[] = "org.kde.StatusNotifierWatcher";

// The icon's file, replaced atomically (GLib writes a temporary file beside it and renames it over).
bool escreverIcone(const fs::path& pasta, std::string_view png) {
    const fs::path arquivo = pasta / (std::string(kNomeDoIcone) + ".png");
    return g_file_set_contents_full(arquivo.c_str(), png.data(), static_cast<gssize>(png.size()),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr) != FALSE;
}

class BandejaLinux final : public BandejaDoSistema {
  public:
    BandejaLinux(EventosDaBandeja eventos, const fs::path& pasta) : eventos_(std::move(eventos)) {
        const std::string_view png = IconePng();
        const bool temIcone = !pasta.empty() && !png.empty() && escreverIcone(pasta, png);
        indicador_ = app_indicator_new_with_path("vorn-suporte", temIcone ? kNomeDoIcone : "help-browser",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 temIcone ? pasta.c_str() : nullptr);
        app_indicator_set_title(indicador_, std::string(kDicaInicial).c_str());
        dica_ = std::string(kDicaInicial);

        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (std::size_t i = 0; i < kMenuDaBandeja.size(); ++i) {
            const ItemDaBandeja& item = kMenuDaBandeja[i];
            GtkWidget* w = nullptr;
            if (item.separador()) {
                w = gtk_separator_menu_item_new();
            } else {
                w = gtk_menu_item_new_with_label(std::string(item.titulo).c_str());
                if (!item.dica.empty()) gtk_widget_set_tooltip_text(w, std::string(item.dica).c_str());
                gtk_widget_set_sensitive(w, item.habilitado ? TRUE : FALSE);
                if (item.habilitado) {
                    g_object_set_data(G_OBJECT(w), "vorn-acao", GINT_TO_POINTER(static_cast<int>(item.acao)));
                    g_signal_connect(w, "activate", G_CALLBACK(&BandejaLinux::aoClicar), this);
                }
            }
            if (i == kItemDeStatus) status_ = w;
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
        }
        gtk_widget_show_all(menu_);
        app_indicator_set_menu(indicador_, GTK_MENU(menu_));
        app_indicator_set_status(indicador_, APP_INDICATOR_STATUS_ACTIVE);

        vigia_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kVigia, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  &BandejaLinux::aoAparecer, &BandejaLinux::aoSumir, this, nullptr);
    }

    ~BandejaLinux() override {
        if (vigia_ != 0) g_bus_unwatch_name(vigia_);
        if (indicador_ != nullptr) g_object_unref(indicador_);
        if (menu_ != nullptr) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
    }

    void Quit() override {
        noLacoDoGtk([this] {
            if (encerrada_) return;
            encerrada_ = true;
            if (vigia_ != 0) g_bus_unwatch_name(std::exchange(vigia_, 0U));
            app_indicator_set_status(indicador_, APP_INDICATOR_STATUS_PASSIVE);
            visivel_.store(false);
            if (eventos_.aoTerminar) eventos_.aoTerminar();
        });
    }

    void DefinirStatus(const std::string& linha, const std::string& dica) override {
        noLacoDoGtk([this, linha, dica] {
            if (status_ != nullptr) gtk_menu_item_set_label(GTK_MENU_ITEM(status_), linha.c_str());
            // The protocol's title is what hosts show as the icon's tooltip.
            app_indicator_set_title(indicador_, dica.c_str());
            dica_ = dica;
        });
    }

    bool IconeVisivel() const override { return visivel_.load(); }

    std::vector<ItemMostrado> Menu() const override {
        std::vector<ItemMostrado> itens;
        GList* filhos = gtk_container_get_children(GTK_CONTAINER(menu_));
        for (GList* l = filhos; l != nullptr; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            ItemMostrado item;
            item.separador = GTK_IS_SEPARATOR_MENU_ITEM(w);
            item.habilitado = gtk_widget_get_sensitive(w) != FALSE;
            if (!item.separador) {
                const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
                item.titulo = t == nullptr ? "" : t;
            }
            itens.push_back(std::move(item));
        }
        g_list_free(filhos);
        return itens;
    }

    std::string Dica() const override {
        const char* t = app_indicator_get_title(indicador_);
        return t == nullptr ? dica_ : std::string(t);
    }

  private:
    static void aoClicar(GtkMenuItem* item, gpointer p) {
        auto* self = static_cast<BandejaLinux*>(p);
        const auto acao =
            static_cast<AcaoDaBandeja>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "vorn-acao")));
        if (self->eventos_.aoClicar) self->eventos_.aoClicar(acao);
    }

    static void aoAparecer(GDBusConnection*, const gchar*, const gchar*, gpointer p) {
        static_cast<BandejaLinux*>(p)->visivel_.store(true);
    }

    static void aoSumir(GDBusConnection*, const gchar*, gpointer p) {
        auto* self = static_cast<BandejaLinux*>(p);
        self->visivel_.store(false);
        // No host shows the icon (none at start, or the panel went away): for the App the tray has ended.
        if (!self->encerrada_ && self->eventos_.aoTerminar) self->eventos_.aoTerminar();
    }

    EventosDaBandeja eventos_;
    AppIndicator* indicador_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* status_ = nullptr;
    guint vigia_ = 0;
    bool encerrada_ = false;  // GTK's thread only
    std::string dica_;        // GTK's thread only
    std::atomic<bool> visivel_{false};
};

}  // namespace

std::unique_ptr<BandejaDoSistema> iniciarBandeja(EventosDaBandeja eventos, const fs::path& pastaDoIcone) {
    return std::make_unique<BandejaLinux>(std::move(eventos), pastaDoIcone);
}

}  // namespace vorn::client::gtk
