#include "client/app.hpp"

namespace vorn::client {

void App::AoIniciar(Shell* shell, Bandeja* bandeja) {
    // The tray first: whoever sees the shell also sees the tray.
    bandeja_.store(bandeja);
    shell_.store(shell);
}

void App::mostrar() {
    if (Shell* s = shell_.load()) {
        s->Show();
        s->Unminimise();
    }
}

void App::esconder() {
    if (Shell* s = shell_.load()) s->Hide();
}

void App::TrazerParaFrente() {
    mostrar();
}

void App::AbrirEndereco(const std::string& endereco) {
    if (Shell* s = shell_.load()) s->OpenExternal(endereco);
}

void App::Encerrar() {
    Shell* s = shell_.load();
    if (s == nullptr) return;
    if (bandeja_.load() != nullptr) {
        sair();
        return;
    }
    sinais_.Encerrar();
    s->Quit();
}

void App::sair() {
    Shell* s = shell_.load();
    if (s == nullptr) return;
    // Set before the shell asks onBeforeClose, so the quit goes through.
    sinais_.Encerrar();
    // The tray component is quit at most once per process, however often this runs.
    if (Bandeja* b = bandeja_.load(); b != nullptr && !bandejaEncerrada_.exchange(true)) b->Quit();
    s->Quit();
}

void App::onExit() {
    // A tray lost or never created without a quit leaves the window as the way back in.
    if (!sinais_.encerrando.load()) mostrar();
}

Fechamento App::onBeforeClose() {
    if (sinais_.encerrando.load() || sinais_.instaladorAberto.load()) return Fechamento::Permitir;
    esconder();
    return Fechamento::Vetar;
}

}  // namespace vorn::client
