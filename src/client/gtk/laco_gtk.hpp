// For the window module: GTK may only be touched from the thread that runs its main loop.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

namespace vorn::client::gtk {

// Runs `fn` on GTK's thread: at once when called there, otherwise from its main loop.
inline void noLacoDoGtk(std::function<void()> fn) {
    // Owned by GLib's source from here on; its destroy function frees it, run or not.
    auto* tarefa = std::make_unique<std::function<void()>>(std::move(fn)).release();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        tarefa,
        [](gpointer p) {
            const std::unique_ptr<std::function<void()>> liberar(static_cast<std::function<void()>*>(p));
        });
}

}  // namespace vorn::client::gtk
