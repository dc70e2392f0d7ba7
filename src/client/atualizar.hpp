// The client's own update from the download portal. CheckUpdate tells the page whether the catalogue's
// `cliente` entry is newer than this client; ApplyUpdate downloads that package into a fresh "vorn-update-…"
// folder in the user's temporary folder, refuses it unless its address, size, SHA-256 and signature (the
// pinned certificate and expected publisher) are right, starts it elevated and raises `instaladorAberto` so
// the window may close for good while the package replaces the client. On Windows the package is the signed
// installer "VornClientSetup.exe", started as it is; on Linux it is a Debian package with a detached
// signature beside it, installed with dpkg -i through pkexec. Every refusal or failure deletes the folder;
// only one ApplyUpdate runs at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "assinatura/assinatura.hpp"
#include "atualizacao/atualizacao.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "client/install_result.hpp"
#include "elevate/elevate.hpp"

namespace vorn::client {

struct UpdateView {
    bool Disponivel = false;  // disponivel: a newer client release is published
    std::string Versao;       // versao: its version, empty when none
    std::string Atual;        // atual: this client's version
    std::string Tamanho;      // tamanho: its size for people, empty when none or unknown
    std::string Publicado;    // publicado: its publication date, local "02/01/2006", empty when unreadable
    std::string Erro;         // erro, left out when empty: why the portal could not be asked
};

[[nodiscard]] Json ToJson(const UpdateView& v);

// The user's message for a refused download or signature (found through any wrapping); empty for any other
// error, for which the caller writes its own message with the error's text.
[[nodiscard]] std::string motivoDaRecusa(const Error& err);

inline constexpr Duration kLimiteDaConsulta = std::chrono::seconds(25);
inline constexpr Duration kLimiteDaAtualizacao = std::chrono::seconds(900);
inline constexpr Duration kIdadeDePacoteAbandonado = std::chrono::hours(1);
inline constexpr std::string_view kPrefixoDaPasta = "vorn-update-";

struct OpcoesDaAtualizacao {
    std::string portalBase;                 // https:// address of the download portal
    assinatura::Politica politica;          // the accepted signer fingerprints (and, on Linux, trusted roots)
    std::string assinanteEsperado;          // the publisher's common name in the signing certificate
    std::filesystem::path pastaTemporaria;  // the user's temporary folder
    std::string versao;                     // this client's version
    // Linux: the program that installs the package, run elevated as `<instalador> -i "<package>"` (dpkg).
    // Windows starts the package itself and ignores it.
    std::string instalador = "/usr/bin/dpkg";
    std::function<Time()> agora = [] { return Time::Now(); };  // wall time, to age the old folders
    // A new portal client for each use; tests give one that trusts their portal's certificate.
    std::function<std::unique_ptr<atualizacao::ClientePortal>()> novoClientePortal = [] {
        return atualizacao::ClienteHTTP();
    };
    Context ctx = Context::Background();
};

// What clienteDisponivel found: the `cliente` entry (empty when the catalogue has none) and whether it is
// newer than this client.
struct ClienteDisponivel {
    atualizacao::Artefato artefato;
    bool disponivel = false;
};

class Atualizador {
  public:
    Atualizador(OpcoesDaAtualizacao opcoes, elevate::Elevator& elevador, std::atomic<bool>& instaladorAberto);

    // Never fails: a portal that cannot be asked within 25 s gives `erro`.
    [[nodiscard]] UpdateView CheckUpdate() const;
    // `ok` only when the package has been started; every other answer says why not.
    [[nodiscard]] InstallResult ApplyUpdate();

    // The catalogue's `cliente` entry; its error unchanged.
    [[nodiscard]] Result<ClienteDisponivel> clienteDisponivel(const Context& ctx) const;
    // Deletes "vorn-update-…" folders of the temporary folder modified an hour ago or earlier; failures and
    // unreadable entries are passed over.
    void limparPacotesAntigos() const;

  private:
    [[nodiscard]] InstallResult aplicar();

    OpcoesDaAtualizacao o_;
    elevate::Elevator& elevador_;
    std::atomic<bool>& instaladorAberto_;
    std::mutex mu_;         // guards emCurso_ only, never the work
    bool emCurso_ = false;  // atualizacaoEmCurso
};

// The elevated command that installs a downloaded package (platform).
struct ComandoDeInstalacao {
    std::string arquivo;
    std::string parametros;  // one command-line text, quoted as on Windows
};
[[nodiscard]] ComandoDeInstalacao comandoDeInstalacao(const std::filesystem::path& pacote,
                                                      const std::string& instalador);

}  // namespace vorn::client
