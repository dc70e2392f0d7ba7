// VornSuporte's entry on Linux: the folders from the environment, and SIGTERM/SIGINT turned into a full
// quit. Libraries start threads of their own with whatever signal mask they like, so the signals are not
// waited for by mask: their handler, whichever thread it runs on, only writes one byte to a pipe (all a
// signal handler may safely do), and a thread of ours sleeps on that pipe until a byte comes, then asks
// for the quit. Its own stop is a byte on the same pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/env.hpp"
#include "base/files.hpp"
#include "client/instalacao.hpp"
#include "client/instancia.hpp"
#include "client/modulo_grafico.hpp"
#include "client/programa.hpp"

namespace fs = std::filesystem;

namespace {

// Development builds only (VORN_WINDOW_AUTOMATION): a release build has no way to hand its window to a
// WebDriver.
constexpr bool kAutomacaoPermitida = VORN_AUTOMACAO_DA_JANELA != 0;

int tuboDeSinais[2] = {-1, -1};  // written by the handler, read by EsperaDeSinais

extern "C" void aoSinal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(tuboDeSinais[1], &c, 1);
}

// Waits for a signal's byte until stopped; `fim` runs once a signal came and a handler is installed.
class EsperaDeSinais {
  public:
    EsperaDeSinais()
        : tarefa_([this](const std::stop_token& st) {
              if (tuboDeSinais[0] < 0) return;  // no pipe, so no handler either
              bool pedido = false;
              while (!st.stop_requested()) {
                  if (!pedido) {
                      // No timeout: an idle client is not woken for nothing. Parar writes a byte too.
                      pollfd p{tuboDeSinais[0], POLLIN, 0};
                      if (::poll(&p, 1, -1) > 0 && !st.stop_requested()) pedido = true;
                      continue;
                  }
                  {
                      std::lock_guard lk(mu_);
                      if (fim_) {
                          fim_();
                          return;
                      }
                  }
                  // Not running yet: the quit is asked for as soon as there is something to quit.
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}

    void Instalar(std::function<void()> fim) {
        std::lock_guard lk(mu_);
        fim_ = std::move(fim);
    }
    // Before what `fim` touches goes away.
    void Parar() {
        {
            std::lock_guard lk(mu_);
            fim_ = nullptr;
        }
        tarefa_.request_stop();
        aoSinal(0);  // wakes the thread in its poll
        if (tarefa_.joinable()) tarefa_.join();
    }

  private:
    std::mutex mu_;
    std::function<void()> fim_;
    std::jthread tarefa_;
};

}  // namespace

int main(int argc, char** argv) {
    if (::pipe2(tuboDeSinais, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction sa {};
        sa.sa_handler = &aoSinal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    EsperaDeSinais espera;

    std::error_code ec;
    fs::path temporaria = fs::temp_directory_path(ec);
    if (ec) temporaria = "/tmp";
    vorn::client::Ambiente amb{
        .pastaDeDados = vorn::PathFromUTF8(vorn::EnvOr("ProgramData", "/var/lib")) / "VornAgent",
        .temporaria = temporaria,
        .pastaDaInstancia = vorn::client::PastaDaInstancia(vorn::EnvOr("XDG_RUNTIME_DIR", ""), temporaria),
        .perfilDoNavegador = {},
        .navegador = {},
        // Beside the program, wherever it was installed (links resolved).
        .moduloGrafico = vorn::PathFromUTF8(vorn::client::caminhoAtual()).parent_path() /
                         vorn::client::kArquivoDoModuloGrafico,
        // The window's end-to-end test: WebKitWebDriver starts the client with VORN_AUTOMACAO=1.
        .automacaoDaJanela = kAutomacaoPermitida && vorn::EnvOr("VORN_AUTOMACAO", "") == "1",
        .aoPedirFim = [&espera](std::function<void()> fim) { espera.Instalar(std::move(fim)); },
        .saida = &std::cout,
        .erro = &std::cerr};
    const int rc = vorn::client::Principal(std::vector<std::string>(argv + 1, argv + argc), amb);
    espera.Parar();
    std::cout.flush();
    return rc;
}
