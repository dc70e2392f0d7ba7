/*
 * Looks up the icon by exact path among the embedded files; empty if absent.
 */
#include "client/recursos/icone.hpp"

namespace vorn::client {

std::string_view IconePng() {
    for (const ArquivoDeIcone& a : ArquivosDeIcone()) {
        if (a.path == "VornSuporte.png") return a.bytes;
    }
    return {};
}

}  // namespace vorn::client
