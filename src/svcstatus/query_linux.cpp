// Linux: the unit `<name>.service` as systemd reports it through `systemctl show`, which needs no
// privileges. The states map onto the Windows numbers the views know.
#include <chrono>

#include "base/context.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "svcstatus/svcstatus.hpp"

namespace vorn::svcstatus {
namespace {

using namespace std::chrono_literals;

// systemctl answers from systemd's memory; a status line that waits longer is better left for the next pass.
constexpr auto kLimite = 10s;

// Unit names are letters, digits and ":-_.\@"; a leading "-" would read as an option.
bool nomeValido(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view(":-_.\\@").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

int numeroDoEstado(std::string_view ativo) {
    if (ativo == "active") return kRodando;
    if (ativo == "inactive" || ativo == "failed") return kParado;
    if (ativo == "activating") return kIniciando;
    if (ativo == "deactivating") return kParando;
    return kPausado;
}

}  // namespace

Result<int> Query(std::string_view name, const Gerenciador& gerenciador) {
    if (!nomeValido(name))
        return Fail(
            Wrap(Errorf("nome de unidade inválido: {}", Quote(name)), "svcstatus: nome do serviço: "));
    const std::string unidade = std::string(name) + ".service";
    const ProcessSpec show{.program = gerenciador.systemctl,
                           .args = {"show", "--property=LoadState,ActiveState", "--", unidade},
                           .rawCommandLine = {}};
    auto saida = RunProcess(Context::Background(), show, kLimite, 64 << 10);
    if (!saida) return Fail(Wrap(saida.error(), "svcstatus: conectar ao SCM: "));
    if (saida->exitCode != 0)
        return Fail(Wrap(Errorf("systemctl show: código de saída {}", saida->exitCode),
                         "svcstatus: conectar ao SCM: "));

    std::string carga;
    std::string ativo;
    for (const std::string& linha : Split(saida->stdoutText, '\n')) {
        const std::string_view l = TrimSpace(linha);
        if (l.starts_with("LoadState=")) carga = l.substr(10);
        if (l.starts_with("ActiveState=")) ativo = l.substr(12);
    }
    if (carga.empty() || ativo.empty())
        return Fail(
            Wrap(Error("resposta do systemctl sem LoadState/ActiveState"), "svcstatus: consultar status: "));
    if (carga == "not-found")
        return Fail(Wrap(Errorf("a unidade {} não existe", unidade), "svcstatus: abrir serviço {}: ", name));
    return numeroDoEstado(ativo);
}

}  // namespace vorn::svcstatus
