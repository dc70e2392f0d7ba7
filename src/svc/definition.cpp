/*
 * Builds the service definition from the running executable's path and the data directory the
 * environment gives, handing back the path error when the executable cannot be located.
 */
#include "svc/definition.hpp"

#include "base/process.hpp"
#include "config/locations.hpp"

namespace vorn::svc {

Result<Definition> DefinicaoDoServico() {
    auto exe = ExecutablePath();
    if (!exe) return Fail(exe.error());
    return Definition{
        .name = kServiceName,
        .displayName = "Talmeq - Agente de Monitoramento",
        .description =
            "Coleta CPU, RAM, disco, logs de erro do Windows e ID do VornDesk, e envia para o servidor Vorn.",
        .executable = *exe,
        .dataDir = PathToUTF8(config::LocationsFromEnvironment().dataDir),
    };
}

}  // namespace vorn::svc
