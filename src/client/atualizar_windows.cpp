// Windows: the package is the installer program itself, started without parameters.
#include "client/atualizar.hpp"

namespace vorn::client {

ComandoDeInstalacao comandoDeInstalacao(const std::filesystem::path& pacote, const std::string&) {
    return ComandoDeInstalacao{.arquivo = PathToUTF8(pacote), .parametros = {}};
}

}  // namespace vorn::client
