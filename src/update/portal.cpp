// The portal way: the catalogue's `servico` release, downloaded into the update area and accepted only
// after size and hash, the provider's Authenticode signature, the file's own answer to `version`, and the
// hash once more over the bytes that will be installed.
#include <chrono>

#include "atualizacao/atualizacao.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "update/passos.hpp"

namespace vorn::update {
namespace {

using namespace std::chrono_literals;

// Upper bound on the `version` run in conferirBinarioDoAgente, so a published program that hangs
// is killed and counts as a failed check instead of holding the update.
constexpr Duration kLimiteVersao = 20s;

// The download file never survives the run.
class ApagarAoSair {
  public:
    // Built before the download starts, so every return after that point, including one from a
    // half-written file, removes whatever is at the path. Copying is deleted because two owners
    // would each remove the same file.
    explicit ApagarAoSair(fs::path caminho) : caminho_(std::move(caminho)) {}
    ApagarAoSair(const ApagarAoSair&) = delete;
    ApagarAoSair& operator=(const ApagarAoSair&) = delete;
    ~ApagarAoSair() { Apagar(); }
    // Can be called early and again by the destructor: removing a path that no longer exists is
    // not an error for fs::remove, and a real failure is dropped because the update's own result
    // matters more.
    void Apagar() {
        std::error_code ignored;
        fs::remove(caminho_, ignored);
    }

  private:
    fs::path caminho_;
};

// For failures before the replacement starts, hence applied = false; an error from applyUpdate is
// reported with applied = true instead.
PortalOutcome falha(Error e) {
    return {.applied = false, .error = std::move(e)};
}

}  // namespace

fs::path pastaDeAtualizacao(const Ambiente& ambiente) {
    return ambiente.dadosDir / "update";
}

Result<fs::path> areaDeAtualizacao(const Ambiente& ambiente) {
    const fs::path area = pastaDeAtualizacao(ambiente);
    std::error_code ec;
    // An error while querying the path also reads as "not a directory" and leads to the creation
    // below, which then reports the real cause.
    if (!fs::is_directory(area, ec)) {
        // The return value is ignored and only ec decides, since false just means that nothing new
        // had to be created.
        if (fs::create_directories(area, ec); ec) {
            return Fail(Wrap(Error(ec.message()), "update: criar área de atualização: "));
        }
        fs::permissions(area, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return Fail(Wrap(Error(ec.message()), "update: criar área de atualização: "));
    }
    // Applied on every call, also to a folder that already existed, so its access list is set
    // again before anything is downloaded into it.
    if (auto r = config::aplicarDACL(area, config::kDataFolderSDDL); !r) {
        return Fail(Wrap(r.error(), "update: proteger área de atualização: "));
    }
    return area;
}

// Runs the downloaded file, so the caller must have accepted its signature first. A start failure,
// a timeout and a non-zero exit share one error prefix; a wrong answer has its own message with
// both versions.
Result<void> conferirBinarioDoAgente(const Context& ctx, const fs::path& caminho, std::string_view versao) {
    const auto naoRespondeu = [](const Error& e) {
        return Fail(Wrap(e, "update: o arquivo publicado como serviço não respondeu a \"version\": "));
    };
    if (auto r = detail::permitirExecucao(caminho); !r) return naoRespondeu(r.error());
    // RunProcess hides the window, kills the process at the limit, and once the process has ended reads
    // only what is already in its output pipe, so output held open by a leftover child costs no extra wait.
    auto saida = RunProcess(
        ctx, ProcessSpec{.program = PathToUTF8(caminho), .args = {"version"}, .rawCommandLine = {}},
        kLimiteVersao);
    if (!saida) return naoRespondeu(saida.error());
    if (saida->exitCode != 0) return naoRespondeu(Errorf("código de saída {}", saida->exitCode));
    const std::string_view disse = TrimSpace(saida->stdoutText);
    // The answer is trimmed, so a trailing newline is harmless, but the rest must equal the
    // catalogue's text exactly: "v1.5.0" does not match "1.5.0". An empty answer is refused even
    // if the announced version were empty too.
    if (disse.empty() || disse != versao) {
        return Failf("update: o arquivo publicado diz ser a versão {}, mas o catálogo anunciou {}",
                     Quote(disse), Quote(versao));
    }
    return {};
}

PortalOutcome CheckPortalAndApply(const Context& ctx, logging::Logger& logger, const Ambiente& ambiente) {
    const auto cliente = atualizacao::ClienteHTTP(ambiente.portal);
    auto catalogo = atualizacao::Consultar(ctx, *cliente, ambiente.portalBase);
    if (!catalogo) return falha(Wrap(catalogo.error(), "update: consultar portal: "));
    const auto& servico = catalogo->Servico;
    // No service release, one without a version, or one that is not newer gives the default
    // outcome: not applied and no error.
    if (!servico || servico->Versao.empty() ||
        !atualizacao::MaisNova(servico->Versao, ambiente.versaoAtual)) {
        return {};
    }
    const std::string& versao = servico->Versao;
    // A version that was rolled back here stays the floor: the same release still on the portal is
    // skipped, and only a newer one is tried. Without this, each check would reinstall the program
    // that had just failed.
    if (auto revertida = versaoRevertida(ambiente); revertida && !atualizacao::MaisNova(versao, *revertida)) {
        logger.Logf("update: versão {} do portal ignorada: a versão {} foi revertida nesta máquina", versao,
                    *revertida);
        return {};
    }
    logger.Logf("update: portal publicou a versão {} do serviço (atual: {})", versao, ambiente.versaoAtual);

    auto area = areaDeAtualizacao(ambiente);
    if (!area) return falha(area.error());
    const fs::path baixado = *area / nomeBaixado();
    ApagarAoSair apagar(baixado);

    if (auto r = atualizacao::Baixar(ctx, *cliente, ambiente.portalBase, baixado, *servico); !r) {
        return falha(Wrap(r.error(), "update: baixar versão {}: ", versao));
    }
    // Must stay ahead of conferirBinarioDoAgente, which executes the file.
    if (auto r = ambiente.verificar(PathToUTF8(baixado)); !r) {
        return falha(Wrap(r.error(), "update: assinatura da versão {} recusada: ", versao));
    }
    if (auto r = conferirBinarioDoAgente(ctx, baixado, versao); !r) return falha(r.error());
    // Reads the file again after it has run and hands back the bytes that matched the hash. Those
    // bytes in memory, not the path, go to applyUpdate, so a later change on disk cannot reach the
    // installation.
    auto conteudo = atualizacao::ConferirHashEmDisco(baixado, servico->SHA256);
    if (!conteudo)
        return falha(Wrap(conteudo.error(), "update: versão {} mudou depois da verificação: ", versao));
    logger.Logf("update: versão {} conferida (hash e assinatura da Vorn), aplicando", versao);

    // Removed by hand here because a successful update ends the process without clean-up, and the
    // destructor of apagar would then not run.
    apagar.Apagar();
    auto aplicada = applyUpdate(*conteudo, versao, logger, ambiente);
    if (!aplicada) return {.applied = true, .error = aplicada.error()};
    return {.applied = true};
}

}  // namespace vorn::update
