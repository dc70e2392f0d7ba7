// One running client per logon session. The first copy holds a named lock for its whole life and listens
// for show requests; a later plain start asks it to show its window and ends, a later --startup just ends.
// Windows: the mutex "Local\VornSuporte.Instancia" (created not owned) and the auto-reset event
// "Local\VornSuporte.Mostrar". Linux: flock on "VornSuporte.Instancia.lock" and a Unix socket
// "VornSuporte.Mostrar.sock" in the user's runtime folder, each connection being one request. A guard that
// cannot be made does not stop the client: it runs unguarded, or without the listener.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace vorn::client {

// The first copy's hold on the guard, kept for the life of the process.
class Instancia {
  public:
    virtual ~Instancia() = default;
    // False when the show-request object could not be made: nothing can call this copy forward.
    [[nodiscard]] virtual bool TemAviso() const = 0;
    // Starts the listener (once): `mostrar` runs on the listener's own thread for each request. The
    // listener ends when a wait fails or this object is destroyed.
    virtual void aoPediremParaMostrar(std::function<void()> mostrar) = 0;
};

struct LocalDaInstancia {
    // The objects' base name: "Local\<nome>.Instancia" and "Local\<nome>.Mostrar" on Windows,
    // "<nome>.Instancia.lock" and "<nome>.Mostrar.sock" in `pasta` on Linux.
    std::string nome = "VornSuporte";
    // Linux: the folder of the lock file and the socket (PastaDaInstancia); empty runs unguarded.
    fs::path pasta;
};

struct Reserva {
    enum class Situacao {
        Primeira,    // this copy holds the guard (in `instancia`)
        OutraAtiva,  // another copy runs; a plain start has asked it to show. End the process.
        SemGuarda,   // the guard could not be made; run unguarded
    };
    Situacao situacao = Situacao::SemGuarda;
    std::unique_ptr<Instancia> instancia;
};

// reservarInstancia: takes the guard, or finds the copy that holds it.
[[nodiscard]] Reserva reservarInstancia(const LocalDaInstancia& local, bool startup);

// For the program's entry. Linux: `runtimeDir` ($XDG_RUNTIME_DIR) when it is set, or else a folder of this
// user's own (mode 0700, "VornSuporte-<uid>") in `temporaria`; empty when neither can be had. Windows:
// empty (the objects are named in the session's namespace).
[[nodiscard]] fs::path PastaDaInstancia(std::string_view runtimeDir, const fs::path& temporaria);

}  // namespace vorn::client
