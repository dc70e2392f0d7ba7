// Installing the application and the monitoring, and controlling the service (the installation view's
// actions other than removal).
#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "appinfo/appinfo.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "client/instalacao.hpp"
#include "config/address.hpp"
#include "config/config.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;

// Passed to RunElevatedWait by InstallService; the shorter limit below serves ServiceAction.
constexpr auto kLimiteDoProvision = 120s;
constexpr auto kLimiteDaAcao = 90s;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The error_code overload does not throw, so a path that cannot be queried counts as absent and
// the caller answers with a refusal instead of an exception.
bool existe(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

InstallResult recusa(std::string mensagem) {
    return InstallResult{false, std::move(mensagem)};
}

}  // namespace

// The keys are the page's contract and differ from the field names: a field can be renamed freely,
// a key only together with the page.
void to_json(Json& j, const InstallResult& r) {
    j = Json{{"ok", r.OK}, {"mensagem", r.Mensagem}};
}

void to_json(Json& j, const PanelState& s) {
    j = Json{{"instalado", s.Instalado},
             {"rodandoDaqui", s.RodandoDaqui},
             {"autoStart", s.AutoStart},
             {"caminho", s.Caminho},
             {"senhaDefinida", s.SenhaDefinida}};
}

void to_json(Json& j, const ServiceConfigView& v) {
    j = Json{{"serverURL", v.ServerURL}};
}

// Default of DependenciasDaInstalacao::layout. The methods here take their installed paths from
// that field, so replacing it redirects their checks and launches.
Layout LayoutPadrao() {
    return Layout{.InstallDir = appinfo::InstallDir(),
                  .AgentPath = appinfo::AgentPath(),
                  .PanelPath = appinfo::PanelPath(),
                  .StartMenuShortcut = appinfo::StartMenuShortcut(),
                  .StartupShortcut = appinfo::StartupShortcut()};
}

// The cleanup needs a lambda because the field takes only the executable's path. The 3 s fixed
// here let this process end before its folder is deleted.
AcoesDoSistema AcoesReais() {
    return AcoesDoSistema{
        .aguardarProcesso = aguardarProcesso,
        .rodarSilencioso = rodarSilencioso,
        .dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        .limparCopiaTemporaria = [](const std::string& exe) { limparCopiaTemporaria(exe, 3s); },
    };
}

// Checks what the user typed before it becomes a command line. A string means "run the agent with
// this", an InstallResult means "show this and run nothing". Only two blank fields make a repair:
// a code without a server still goes on to the address check.
std::variant<std::string, InstallResult> argumentosDoProvision(std::string_view server,
                                                               std::string_view code) {
    server = TrimSpace(server);
    // Both empty: a repair, in which the agent keeps its saved configuration.
    if (server.empty() && TrimSpace(code).empty()) return std::string("provision");
    if (!config::URLSegura(server))
        return recusa(std::string("Endereço do servidor inválido. Use algo como ") +
                      config::kExemploDeServidor);
    // The length is measured on the normalised code, the same text that goes into the command, not
    // on what was typed.
    const std::string codigo = config::NormalizarCodigo(code);
    if (codigo.size() != config::kCodeLength)
        return recusa("O código de instalação tem 8 caracteres, como R4TW-9PNC.");
    while (server.ends_with('/')) server.remove_suffix(1);
    // URLSegura has ruled out every character that could end the quotes or reach a shell.
    return fmt::format("provision -server=\"{}\" -code={}", server, codigo);
}

// The elevator is held as a plain pointer and dereferenced without a null check, so it must be set
// and must outlive this object.
Instalacao::Instalacao(DependenciasDaInstalacao deps) : deps_(std::move(deps)) {}

fs::path Instalacao::pastaDoExecutavel() const {
    return PathFromUTF8(deps_.executavel).parent_path();
}

// Everything that can be refused locally is checked before the elevated run, so a typing mistake
// never starts one.
InstallResult Instalacao::InstallService(const std::string& server, const std::string& code) {
    auto args = argumentosDoProvision(server, code);
    // Past this return the variant can only hold the string, which is why the std::get below
    // cannot throw.
    if (auto* r = std::get_if<InstallResult>(&args)) return *r;
    // Only the installed path counts here; ServiceAction also accepts an agent beside this client.
    if (!existe(PathFromUTF8(deps_.layout.AgentPath)))
        return recusa(
            "O agente não está instalado na pasta do programa. Use o pacote de instalação da Vorn antes de "
            "ligar o "
            "monitoramento.");
    auto r = deps_.elevador->RunElevatedWait(deps_.layout.AgentPath, std::get<std::string>(args),
                                             kLimiteDoProvision);
    if (!r) return recusa(fmt::format("Não foi possível iniciar o monitoramento: {}", r.error().Text()));
    return InstallResult{true, "Monitoramento iniciado. A máquina vai aparecer no CRM para aprovação."};
}

InstallResult Instalacao::ServiceAction(const std::string& action) {
    // The action is handed to the agent as its whole command line, so just these three exact words
    // pass; "Start" with a capital is refused.
    if (action != "start" && action != "stop" && action != "restart") return recusa("Ação desconhecida.");
    // agentInstalado: the installed agent, else one beside this client.
    std::string agente = deps_.layout.AgentPath;
    if (!existe(PathFromUTF8(agente))) {
        const fs::path vizinho = pastaDoExecutavel() / PathFromUTF8(kNomeDoAgente);
        if (!existe(vizinho)) return recusa("O serviço não está instalado nesta máquina.");
        agente = PathToUTF8(vizinho);
    }
    // Any error gets this one message, and its text is not shown, unlike in InstallService.
    if (!deps_.elevador->RunElevatedWait(agente, action, kLimiteDaAcao))
        return recusa("Ação cancelada ou sem permissão de administrador.");
    return InstallResult{true, "Comando enviado ao serviço."};
}

// Reads the file anew on each call, so a changed server shows at the next request without
// restarting the client.
ServiceConfigView Instalacao::ServiceConfig() const {
    // The same checks as the agent's own loading; any failure shows no server.
    auto texto = ReadFile(deps_.pastaDeDados / "config.json");
    if (!texto) return {};
    // A view into texto, which has to stay alive until Decode has run.
    std::string_view t = *texto;
    // Drops the three bytes of a UTF-8 byte order mark, so that decoding starts at the first
    // character of the JSON.
    if (t.starts_with(kByteOrderMark)) t.remove_prefix(kByteOrderMark.size());
    auto cfg = config::Decode(t);
    // The order matters: cfg is dereferenced only once it is known to hold a value.
    if (!cfg || cfg->ServerURL.empty() || !config::conferirEsquema(cfg->ServerURL)) return {};
    return ServiceConfigView{cfg->ServerURL};
}

// With both values empty the installer is started without parameters.
InstallResult Instalacao::InstallPanel() {
    return abrirInstalador("", "");
}

// Uses RunElevated, not RunElevatedWait: success means that the installer was opened, not that the
// installation finished.
InstallResult Instalacao::abrirInstalador(std::string_view server, std::string_view token) {
    // instaladorVizinho: the package beside this client.
    const fs::path instalador = pastaDoExecutavel() / PathFromUTF8(kInstaladorDoAgente);
    if (!existe(instalador))
        return recusa(
            fmt::format("O instalador ({}) não está na mesma pasta que este aplicativo. Use o pacote de "
                        "instalação da Vorn.",
                        kInstaladorDoAgente));
    // Each value adds its own switch. With a server alone the text ends in the separating space,
    // which TrimSpace removes below; with both, that space keeps the switches apart.
    std::string parametros;
    if (!server.empty()) parametros += fmt::format("/SERVERURL=\"{}\" ", server);
    if (!token.empty()) parametros += fmt::format("/ENROLLTOKEN=\"{}\"", token);
    auto r = deps_.elevador->RunElevated(PathToUTF8(instalador), std::string(TrimSpace(parametros)));
    if (!r) return recusa(fmt::format("Não foi possível abrir o instalador: {}", r.error().Text()));
    return InstallResult{true, "Instalador aberto. Siga os passos — o Vorn Suporte reinicia ao final."};
}

// Worked out afresh on each call, with nothing cached. RodandoDaqui compares the two paths as text
// with ASCII letters lowered, and SenhaDefinida tells only whether a hash is present, never the
// hash itself.
PanelState Instalacao::PanelStatus() const {
    return PanelState{
        .Instalado = existe(PathFromUTF8(deps_.layout.PanelPath)),
        .RodandoDaqui = ToLowerASCII(deps_.executavel) == ToLowerASCII(deps_.layout.PanelPath),
        .AutoStart = autoStartAtivo(deps_.layout),
        .Caminho = deps_.layout.PanelPath,
        .SenhaDefinida = !deps_.hashAdmin.empty(),
    };
}

// Looks only at whether the shortcut file is there, not at what it points to.
bool autoStartAtivo(const Layout& layout) {
    return existe(PathFromUTF8(layout.StartupShortcut));
}

std::string caminhoAtual() {
    auto exe = ExecutablePath();
    if (!exe) return {};
    std::error_code ec;
    // Links are resolved so that pastaDoExecutavel finds the folder of the real file, where the
    // agent and installer are looked for, not the folder of a link.
    const fs::path resolvido = fs::canonical(PathFromUTF8(*exe), ec);
    return ec ? *exe : PathToUTF8(resolvido);
}

void rodarSilencioso(const std::string& programa, const std::string& argumento) {
    // Hidden, no time limit (a service stop may take its own while), result ignored.
    (void)RunProcess(Context::Background(),
                     ProcessSpec{.program = programa, .args = {argumento}, .rawCommandLine = {}},
                     Duration::max());
}

}  // namespace vorn::client
