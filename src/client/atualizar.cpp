/*
 * Asks the portal's catalogue for a newer client and, on request, carries the update through to a
 * started installer. Both public calls go through clienteDisponivel; CheckUpdate turns the answer
 * into text for the page, while ApplyUpdate guards aplicar with emCurso_ and asks the catalogue
 * afresh. In aplicar the order matters: old folders are cleared, a new one is made, the package is
 * downloaded, its signature is checked, and then it is run elevated. A failing step returns a
 * refusal with a user message, and the folder's destructor removes what was downloaded. Success
 * keeps the folder and raises instaladorAberto_, which App::onBeforeClose reads.
 */
#include "client/atualizar.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "client/formato.hpp"

namespace vorn::client {
namespace {

const std::string kSemPortal = "Não foi possível falar com o servidor de atualizações.";

// The working folder, deleted with everything in it on every way out unless the package was started.
class PastaDeTrabalho {
  public:
    explicit PastaDeTrabalho(fs::path caminho) : caminho_(std::move(caminho)) {}
    // Not copyable: a copy's destructor would delete the folder while the other object still uses
    // it.
    PastaDeTrabalho(const PastaDeTrabalho&) = delete;
    PastaDeTrabalho& operator=(const PastaDeTrabalho&) = delete;
    ~PastaDeTrabalho() {
        if (manter_) return;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(caminho_, ignored);
    }
    [[nodiscard]] const fs::path& Caminho() const { return caminho_; }
    void Manter() { manter_ = true; }

  private:
    fs::path caminho_;
    bool manter_ = false;
};

// A new folder only this user can enter, with a random name nobody can have prepared.
Result<fs::path> criarPasta(const fs::path& temporaria) {
    // Eight random bytes become 16 hex digits after the prefix.
    auto sufixo = RandomBytes(8);
    if (!sufixo) return Fail(sufixo.error());
    const fs::path pasta = temporaria / (std::string(kPrefixoDaPasta) + HexEncode(*sufixo));
    std::error_code ec;
    if (!fs::create_directory(pasta, ec)) {
        // create_directory returns false without an error when the folder already exists. Giving
        // that case an error code makes it a failure, so a folder made by someone else is never
        // taken over.
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return Failf("criar {}: {}", PathToUTF8(pasta), ec.message());
    }
    fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        fs::remove_all(pasta, ec);
        return Failf("proteger {}: {}", PathToUTF8(pasta), ec.message());
    }
    return pasta;
}

// file_clock may count from another epoch than the Unix one, so the time goes through the system
// clock before it is compared with the current time.
Time tempoDoArquivo(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return Time::FromUnixNano(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count());
}

InstallResult recusa(std::string mensagem) {
    return InstallResult{.OK = false, .Mensagem = std::move(mensagem)};
}

}  // namespace

Json ToJson(const UpdateView& v) {
    Json j = Json::object();
    j["disponivel"] = v.Disponivel;
    j["versao"] = v.Versao;
    j["atual"] = v.Atual;
    j["tamanho"] = v.Tamanho;
    j["publicado"] = v.Publicado;
    PutIfNotEmpty(j, "erro", v.Erro);
    return j;
}

std::string motivoDaRecusa(const Error& err) {
    if (Is(err, assinatura::ErrSemAssinatura)) {
        return "O arquivo baixado não tem assinatura digital. Atualização cancelada.";
    }
    if (Is(err, assinatura::ErrOutroAssinante) || Is(err, assinatura::ErrCertificadoNaoAceito)) {
        return "O arquivo baixado não foi assinado pela Vorn. Atualização cancelada.";
    }
    if (Is(err, assinatura::ErrAssinaturaInvalida)) {
        return "A assinatura do arquivo baixado é inválida. Atualização cancelada.";
    }
    if (Is(err, atualizacao::ErrHashDiverge) || Is(err, atualizacao::ErrTamanhoDiverge) ||
        Is(err, atualizacao::ErrSemHash)) {
        return "O arquivo baixado não confere com o publicado pela Vorn. Atualização cancelada.";
    }
    if (Is(err, atualizacao::ErrDownloadRecusado)) {
        return "O endereço de download não é do portal da Vorn. Atualização cancelada.";
    }
    return {};
}

Atualizador::Atualizador(OpcoesDaAtualizacao opcoes, elevate::Elevator& elevador,
                         std::atomic<bool>& instaladorAberto)
    : o_(std::move(opcoes)), elevador_(elevador), instaladorAberto_(instaladorAberto) {}

Result<ClienteDisponivel> Atualizador::clienteDisponivel(const Context& ctx) const {
    // The temporary portal client lives until the end of this full expression, so it outlasts the
    // call that uses it.
    auto catalogo = atualizacao::Consultar(ctx, *o_.novoClientePortal(), o_.portalBase);
    if (!catalogo) return Fail(catalogo.error());
    // A missing entry or an empty version is not an error: disponivel stays false, so CheckUpdate
    // reports no update and aplicar answers that the machine is up to date.
    if (!catalogo->Cliente || catalogo->Cliente->Versao.empty()) return ClienteDisponivel{};
    return ClienteDisponivel{.artefato = *catalogo->Cliente,
                             .disponivel = atualizacao::MaisNova(catalogo->Cliente->Versao, o_.versao)};
}

UpdateView Atualizador::CheckUpdate() const {
    UpdateView v;
    // Filled in before the portal is asked, so the page gets the current version on failure too.
    v.Atual = o_.versao;
    const CancelScope limite = WithTimeout(o_.ctx, kLimiteDaConsulta);
    auto d = clienteDisponivel(limite.Ctx());
    if (!d) {
        v.Erro = kSemPortal;
        return v;
    }
    if (!d->disponivel) return v;
    v.Disponivel = true;
    v.Versao = d->artefato.Versao;
    v.Tamanho = tamanhoLegivel(d->artefato.Tamanho);
    // An unreadable date leaves Publicado empty, and the update is still offered.
    if (auto publicado = ParseRFC3339(d->artefato.PublicadoEm)) v.Publicado = dataLocal(*publicado);
    return v;
}

InstallResult Atualizador::ApplyUpdate() {
    {
        // Held just long enough to test and set the flag. A second call during the download is
        // therefore refused at once instead of waiting for the first to end.
        std::lock_guard lock(mu_);
        if (emCurso_) return recusa("A atualização já está em andamento.");
        emCurso_ = true;
    }
    InstallResult r = aplicar();
    std::lock_guard lock(mu_);
    emCurso_ = false;
    return r;
}

InstallResult Atualizador::aplicar() {
    // One limit of 900 s, derived from o_.ctx, spans both the catalogue query and the download.
    const CancelScope limite = WithTimeout(o_.ctx, kLimiteDaAtualizacao);
    auto d = clienteDisponivel(limite.Ctx());
    if (!d) return recusa(kSemPortal);
    if (!d->disponivel) return recusa("Esta máquina já está na versão mais recente.");

    // Runs before the new folder exists, and just when there is an update to install.
    limparPacotesAntigos();
    auto criada = criarPasta(o_.pastaTemporaria);
    if (!criada) return recusa(fmt::format("Não foi possível preparar a atualização: {}", criada.error()));
    PastaDeTrabalho pasta(std::move(*criada));
    const fs::path pacote = pasta.Caminho() / atualizacao::NomeDoPacote();

    if (auto baixado = atualizacao::BaixarPacote(limite.Ctx(), *o_.novoClientePortal(), o_.portalBase, pacote,
                                                 d->artefato);
        !baixado) {
        std::string motivo = motivoDaRecusa(baixado.error());
        return recusa(motivo.empty() ? fmt::format("Falha ao baixar a atualização: {}", baixado.error())
                                     : std::move(motivo));
    }
    if (auto assinante = atualizacao::VerificarPacote(PathToUTF8(pacote), o_.assinanteEsperado, o_.politica);
        !assinante) {
        std::string motivo = motivoDaRecusa(assinante.error());
        return recusa(
            motivo.empty()
                ? fmt::format("Não foi possível conferir a assinatura da atualização: {}", assinante.error())
                : std::move(motivo));
    }
    // A quit while the package was checked: nothing is started after it.
    if (limite.Ctx().Done()) return recusa("Atualização cancelada.");
    // On Linux with the default installer this gives arquivo "/usr/bin/dpkg" and parametros -i
    // "<package>"; on Windows arquivo is the package itself and parametros is empty.
    const ComandoDeInstalacao comando = comandoDeInstalacao(pacote, o_.instalador);
    if (auto iniciado = elevador_.RunElevated(comando.arquivo, comando.parametros); !iniciado) {
        return recusa("Atualização cancelada ou sem permissão de administrador.");
    }
    // The package runs from the folder now; it stays.
    pasta.Manter();
    // Raised after the start succeeded: had the elevation been refused, closing the window must
    // still just hide it.
    instaladorAberto_.store(true);
    return InstallResult{
        .OK = true,
        .Mensagem =
            fmt::format("Instalando a versão {}. O Vorn Suporte vai fechar e abrir de novo já atualizado.",
                        d->artefato.Versao)};
}

void Atualizador::limparPacotesAntigos() const {
    const Time agora = o_.clock->Now();
    std::error_code ec;
    // An unreadable temporary folder sets ec and ends the loop. Errors on single entries go to e
    // instead, so one bad entry does not stop the scan.
    for (fs::directory_iterator it(o_.pastaTemporaria, ec), fim; !ec && it != fim; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!PathToUTF8(p.filename()).starts_with(kPrefixoDaPasta)) continue;
        std::error_code e;
        // A link is not a folder of ours, whatever it points to.
        if (!fs::is_directory(it->symlink_status(e)) || e) continue;
        const auto modificada = fs::last_write_time(p, e);
        if (e) continue;
        // A folder last modified at 12:00 is kept at 12:59 and removed from 13:00 on. The hour is
        // longer than the 900 s limit on an update's network work, and it leaves a started package
        // time to finish before a later update clears its folder.
        if (agora.Sub(tempoDoArquivo(modificada)) >= kIdadeDePacoteAbandonado) fs::remove_all(p, e);
    }
}

}  // namespace vorn::client
