// Windows: the Service Control Manager, with the connect and query-status rights only, so no administrator
// rights are needed.
#include <windows.h>

#include <memory>
#include <type_traits>

#include "base/winstr.hpp"
#include "svcstatus/svcstatus.hpp"

namespace vorn::svcstatus {
namespace {

// Lets unique_ptr close service handles on every return path. It skips the deleter for null, so a
// failed open closes nothing.
struct FecharServico {
    void operator()(SC_HANDLE h) const noexcept { CloseServiceHandle(h); }
};
using Servico = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, FecharServico>;

// Call it straight after the failing API call, since a later call on the thread may overwrite the
// last-error value.
Error ultimoErro() {
    return Error(WindowsErrorText(GetLastError()));
}

}  // namespace

Result<int> Query(std::string_view name, const Gerenciador& /*gerenciador*/) {
    const Servico scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return Fail(Wrap(ultimoErro(), "svcstatus: conectar ao SCM: "));
    // c_str() below ends at the first NUL, so such a name would open a different, shorter-named
    // service.
    if (name.find('\0') != std::string_view::npos)
        return Fail(Wrap(Error("caractere NUL no nome"), "svcstatus: nome do serviço: "));
    const std::wstring nome = Widen(name);
    const Servico servico(OpenServiceW(scm.get(), nome.c_str(), SERVICE_QUERY_STATUS));
    if (!servico) return Fail(Wrap(ultimoErro(), "svcstatus: abrir serviço {}: ", name));
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(servico.get(), &status))
        return Fail(Wrap(ultimoErro(), "svcstatus: consultar status: "));
    // No mapping is needed: dwCurrentState already uses the numbering of the kParado to kPausado
    // constants.
    return static_cast<int>(status.dwCurrentState);
}

}  // namespace vorn::svcstatus
