// The window module's entry: the one symbol the program looks up after loading it.
#include "client/gtk/modulo_gtk.hpp"

extern "C" const vorn::client::ModuloGrafico* vorn_modulo_grafico() {
    static constexpr vorn::client::ModuloGrafico kModulo{
        .versao = VORN_VERSION,
        .novaJanela = &vorn::client::gtk::novaJanela,
        .iniciarBandeja = &vorn::client::gtk::iniciarBandeja};
    return &kModulo;
}
