// What the shell tests look at on the X server: the client's top-level window found by its process id,
// whether it is mapped, its size, and its pixels.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::client::test {

class Tela {
  public:
    Tela();
    ~Tela();
    Tela(const Tela&) = delete;
    Tela& operator=(const Tela&) = delete;

    [[nodiscard]] bool Aberta() const { return d_ != nullptr; }
    // The top-level window of process `pid` whose title is `titulo`, if one exists.
    [[nodiscard]] std::optional<Window> Janela(long pid, const std::string& titulo);
    [[nodiscard]] bool Visivel(Window w);
    struct Imagem {
        int largura = 0;
        int altura = 0;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    };
    [[nodiscard]] std::optional<Imagem> Captura(Window w);
    // Asks the window to close as its title bar's close button does (WM_DELETE_WINDOW).
    void PedirFechamento(Window w);

  private:
    [[nodiscard]] std::optional<long> pidDe(Window w);
    [[nodiscard]] std::string tituloDe(Window w);
    Display* d_ = nullptr;
};

}  // namespace vorn::client::test
