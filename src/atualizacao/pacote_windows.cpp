// Windows: the client's package is an installer program that carries its own signature.
#include "atualizacao/atualizacao.hpp"

namespace vorn::atualizacao {

std::string_view NomeDoPacote() {
    return "VornClientSetup.exe";
}

Result<void> BaixarPacote(const Context& ctx, const ClientePortal& cliente, std::string_view base,
                          const fs::path& destino, const Artefato& artefato) {
    return Baixar(ctx, cliente, base, destino, artefato);
}

}  // namespace vorn::atualizacao
