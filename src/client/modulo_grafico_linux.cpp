// Linux: the window and the tray come from the window module (modulo_grafico.hpp), loaded from the file
// the program names the first time a window is asked for while a display is available. Once loaded it
// stays for the rest of the process: GTK and WebKitGTK cannot be unloaded.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "appinfo/appinfo.hpp"
#include "client/modulo_grafico.hpp"

namespace vorn::client {
namespace {

// The loaded module's table; written once, by NovaJanela on the main thread.
std::atomic<const ModuloGrafico*> carregado{nullptr};

// Whether a display may be there: GTK opens an X display by DISPLAY and a Wayland one by WAYLAND_DISPLAY.
// Without either there is nothing to open, and the module is not even loaded.
bool podeHaverTela() {
    for (const char* nome : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(nome);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

Result<const ModuloGrafico*> carregar(const fs::path& arquivo) {
    if (const ModuloGrafico* m = carregado.load()) return m;
    // Only the named file (an absolute path beside the program), never a search of the library path; its
    // symbols stay its own.
    void* h = ::dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return Failf("janela: carregar {}: {}", arquivo.string(), ::dlerror());
    auto* entrada = reinterpret_cast<EntradaDoModuloGrafico>(::dlsym(h, kEntradaDoModuloGrafico));
    const ModuloGrafico* m = entrada != nullptr ? entrada() : nullptr;
    if (m == nullptr || m->versao != appinfo::Version()) {
        // Left loaded: the libraries it brought in may not survive being unloaded.
        return Failf("janela: {} não é o módulo desta versão ({})", arquivo.string(), appinfo::Version());
    }
    carregado.store(m);
    return m;
}

}  // namespace

Result<std::unique_ptr<Janela>> NovaJanela(App& app, OpcoesDaJanela opcoes) {
    if (!podeHaverTela()) return nullptr;
    auto modulo = carregar(opcoes.modulo);
    if (!modulo) return Fail(modulo.error());
    return (*modulo)->novaJanela([&app] { return app.onBeforeClose(); }, std::move(opcoes));
}

std::unique_ptr<BandejaDoSistema> IniciarBandeja(EventosDaBandeja eventos, const fs::path& pastaDoIcone) {
    const ModuloGrafico* m = carregado.load();
    // Without the window's module there is no GTK for a tray either.
    if (m == nullptr) return nullptr;
    return m->iniciarBandeja(std::move(eventos), pastaDoIcone);
}

std::string LocalizarNavegador() {
    return {};
}

}  // namespace vorn::client
