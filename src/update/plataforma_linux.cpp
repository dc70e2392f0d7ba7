// Linux: the service is the systemd unit VornAgent.service. A helper that outlives the agent does not
// work here: the unit's processes, detached ones included, are killed when its main process ends
// (KillMode=control-group), so a helper still sleeping would die with the agent. Instead the restart is
// queued in systemd itself (`systemctl --no-block restart`), which returns as soon as the job is queued;
// systemd then stops what is left of the old process and starts the unit from the new file.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "update/passos.hpp"

namespace vorn::update::detail {

using namespace std::chrono_literals;

std::string nomeDoAgente() {
    return "vorn-agent";
}

ProcessSpec reinicioPadrao() {
    return ProcessSpec{.program = "/usr/bin/systemctl",
                       .args = {"--no-block", "restart", "VornAgent.service"},
                       .rawCommandLine = {}};
}

Result<std::string> dispararReinicio(const ProcessSpec& helper) {
    auto saida = RunProcess(Context::Background(), helper, 30s);
    if (!saida) return Fail(saida.error());
    if (saida->exitCode != 0) return Failf("{}: código de saída {}", helper.program, saida->exitCode);
    return std::string("reinício do serviço pedido ao systemd");
}

Result<void> permitirExecucao(const fs::path& caminho) {
    if (::chmod(caminho.c_str(), 0700) != 0) return Failf("{}", SystemErrorText(errno));
    return {};
}

}  // namespace vorn::update::detail
