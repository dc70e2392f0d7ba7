// Removing the installation from the client: the password check and the elevated temporary copy
// (UninstallPanel), and what that copy does when it runs with --uninstall-panel.
#include <fmt/format.h>

#include <random>
#include <system_error>

#include "adminauth/adminauth.hpp"
#include "client/instalacao.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrefixoDaCopia = "vorn-remove-";
constexpr auto kEsperaPeloCliente = 45s;
constexpr auto kPausaAposCliente = 1500ms;
// With a pause between attempts but none after the last, 20 attempts wait 19 seconds at most,
// besides the time the removals take.
constexpr int kTentativasDeRemocao = 20;
constexpr auto kIntervaloDeRemocao = 1s;

// A new, empty folder "vorn-remove-<number>" in `base`, readable by its owner only.
Result<fs::path> novaPasta(const fs::path& base) {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        const fs::path p = base / PathFromUTF8(fmt::format("{}{}", kPrefixoDaCopia, rd()));
        std::error_code ec;
        // A folder that already has this name gives false with ec clear, and the loop draws
        // another number. A real error, such as a missing base, ends the search at once.
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, ec);
            return p;
        }
        if (ec) return Failf("criar pasta em {}: {}", PathToUTF8(base), ec.message());
    }
    return Failf("criar pasta em {}: nomes esgotados", PathToUTF8(base));
}

}  // namespace

// The removal runs from this copy in the temporary folder, not from the installed program it has
// to delete. On failure the new folder is removed again, so the caller has nothing to clean up.
Result<fs::path> Instalacao::copiaTemporaria() const {
    if (deps_.executavel.empty()) return Failf("caminho do executável desconhecido");
    auto bytes = ReadFile(PathFromUTF8(deps_.executavel));
    if (!bytes) return Fail(bytes.error());
    auto pasta = novaPasta(deps_.pastaTemporaria);
    if (!pasta) return Fail(pasta.error());
    const fs::path copia = *pasta / PathFromUTF8(kNomeDoPainel);
    auto gravado = WriteFileInPlace(copia, *bytes);
    std::error_code ec;
    if (gravado) {
        fs::permissions(copia,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    if (!gravado || ec) {
        // A separate code, so that the cleanup does not overwrite ec, whose message is returned
        // below.
        std::error_code ignorado;
        fs::remove_all(*pasta, ignorado);
        if (!gravado) return Fail(gravado.error());
        return Failf("permissões de {}: {}", PathToUTF8(copia), ec.message());
    }
    return copia;
}

// The checks that change nothing come first; a folder is created only after the password and the
// installation are confirmed. Success means that the elevated copy was launched, not that anything
// has been removed yet.
InstallResult Instalacao::UninstallPanel(const std::string& password) {
    if (deps_.hashAdmin.empty())
        return {false, "Esta versão foi compilada sem senha de desinstalação. Fale com o suporte."};
    if (!adminauth::ConferirCom(password, deps_.hashAdmin)) return {false, "Senha incorreta."};
    std::error_code ec;
    if (!fs::exists(PathFromUTF8(deps_.layout.PanelPath), ec))
        return {false, "O aplicativo não está instalado nesta máquina."};
    auto copia = copiaTemporaria();
    if (!copia)
        return {false, fmt::format("Não foi possível preparar a desinstalação: {}", copia.error().Text())};
    // The copy gets this client's pid so that it can wait for it to end before deleting files.
    if (!deps_.elevador->RunElevated(PathToUTF8(*copia), fmt::format("--uninstall-panel {}", deps_.pid))) {
        // The parent is the folder made for this copy alone, so file and folder go together.
        fs::remove_all(copia->parent_path(), ec);
        return {false, "Desinstalação cancelada ou sem permissão de administrador."};
    }
    return {true, "Desinstalando. O Vorn Suporte vai fechar agora."};
}

void Instalacao::executarDesinstalacaoPainel(long pid) {
    // Every step that fails is passed over; the next one still runs.
    const AcoesDoSistema& s = deps_.sistema;
    // A pid of 0 or less means there is no client to wait for.
    if (pid > 0) s.aguardarProcesso(pid, kEsperaPeloCliente, kPausaAposCliente);

    std::error_code ec;
    fs::remove(PathFromUTF8(deps_.layout.StartupShortcut), ec);
    fs::remove(PathFromUTF8(deps_.layout.StartMenuShortcut), ec);

    const std::string& agente = deps_.layout.AgentPath;
    if (fs::exists(PathFromUTF8(agente), ec)) {
        // The agent is stopped before it is uninstalled, and both come before the folder is
        // deleted, because they need the agent's program still on disk.
        s.rodarSilencioso(agente, "stop");
        s.rodarSilencioso(agente, "uninstall");
    }

    if (!deps_.layout.InstallDir.empty()) {
        const fs::path pasta = PathFromUTF8(deps_.layout.InstallDir);
        for (int tentativa = 1; tentativa <= kTentativasDeRemocao; ++tentativa) {
            // Files may stay in use for a moment after their process ends, hence the retries; each
            // pass goes on with what is left. A folder that is already gone is no error and ends
            // the loop.
            fs::remove_all(pasta, ec);
            if (!ec) break;
            if (tentativa < kTentativasDeRemocao) s.dormir(kIntervaloDeRemocao);
        }
    }

    // Comes last because in this run executavel is the temporary copy itself.
    s.limparCopiaTemporaria(deps_.executavel);
}

}  // namespace vorn::client
