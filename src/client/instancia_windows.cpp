// Windows: a named mutex marks the running copy, a named auto-reset event carries the show requests.
#include <windows.h>

#include <thread>
#include <utility>

#include "base/winhandle.hpp"
#include "base/winstr.hpp"
#include "client/instancia.hpp"

namespace vorn::client {
namespace {

// pedirParaMostrarInstanciaAtiva: any failure is ignored.
void pedirParaMostrar(const std::wstring& evento) {
    // Asks only for the right SetEvent needs. When the first copy has no event, opening fails and
    // the request is dropped.
    const UniqueHandle aviso(OpenEventW(EVENT_MODIFY_STATE, FALSE, evento.c_str()));
    if (aviso) SetEvent(aviso.get());
}

class InstanciaWindows final : public Instancia {
  public:
    InstanciaWindows(UniqueHandle trava, UniqueHandle aviso)
        : trava_(std::move(trava)), aviso_(std::move(aviso)) {}
    ~InstanciaWindows() override {
        // The thread waits on raw handles owned by this object, so it must end before the members
        // go. It ignores the jthread's stop token: without this event the join would never return.
        if (ouvinte_.joinable()) {
            SetEvent(parar_.get());
            ouvinte_.join();
        }
    }

    bool TemAviso() const override { return static_cast<bool>(aviso_); }

    void aoPediremParaMostrar(std::function<void()> mostrar) override {
        if (!aviso_ || ouvinte_.joinable()) return;
        // Manual reset, so the stop signal stays set even if it comes while mostrar is running.
        parar_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!parar_) return;
        ouvinte_ = std::jthread([this, mostrar = std::move(mostrar)] {
            // The request comes first because the lowest signalled index wins: a pending request
            // is still shown before a stop.
            const HANDLE objetos[2] = {aviso_.get(), parar_.get()};
            // Ends when the wait fails or ends other than by the request.
            while (WaitForMultipleObjects(2, objetos, FALSE, INFINITE) == WAIT_OBJECT_0) mostrar();
        });
    }

  private:
    UniqueHandle trava_;
    UniqueHandle aviso_;
    UniqueHandle parar_;
    std::jthread ouvinte_;
};

}  // namespace

Reserva reservarInstancia(const LocalDaInstancia& local, bool startup) {
    // A NUL would cut both names before their suffixes, leaving the mutex and the event with the
    // same name.
    if (local.nome.find('\0') != std::string::npos) return {};
    const std::wstring mutex = L"Local\\" + Widen(local.nome) + L".Instancia";
    const std::wstring evento = L"Local\\" + Widen(local.nome) + L".Mostrar";

    SetLastError(ERROR_SUCCESS);
    UniqueHandle trava(CreateMutexW(nullptr, FALSE, mutex.c_str()));
    // Read at once, before another call can overwrite it; a successful CreateMutexW reports an
    // existing mutex only this way.
    const DWORD erro = GetLastError();
    if (!trava) return {};
    if (erro == ERROR_ALREADY_EXISTS) {
        // Closed before anything else, so this ending copy does not keep the name alive.
        trava.reset();
        if (!startup) pedirParaMostrar(evento);
        return Reserva{Reserva::Situacao::OutraAtiva, nullptr};
    }
    UniqueHandle aviso(CreateEventW(nullptr, FALSE, FALSE, evento.c_str()));
    return Reserva{Reserva::Situacao::Primeira,
                   std::make_unique<InstanciaWindows>(std::move(trava), std::move(aviso))};
}

fs::path PastaDaInstancia(std::string_view /*runtimeDir*/, const fs::path& /*temporaria*/) {
    return {};
}

}  // namespace vorn::client
