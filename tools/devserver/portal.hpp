// The download portal's side of the reference server: published files of the two programs and the release
// catalogue the programs read. Files are kept whole in the same SQLite file as the rest of the server's
// state, each under a download name of its own; the catalogue names the newest version of each entry.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "db.hpp"

namespace vorn::devserver {

// The two catalogue entries: the agent's executable and the desktop client's installer.
inline constexpr const char* kEntradaServico = "servico";
inline constexpr const char* kEntradaCliente = "cliente";

struct PortalFile {
    std::string entrada, versao, arquivo, sha256, url, publicadoEm;
    std::int64_t tamanho = 0;
};

class Portal {
  public:
    [[nodiscard]] static Result<std::unique_ptr<Portal>> Open(const fs::path& file);

    // Publishes `bytes` as version `versao` of `entrada` under the display name `arquivo` (a plain file
    // name: letters, digits, ".", "-" and "_"). Publishing the same version again replaces it. A detached
    // signature given with it (the Linux client's package) is served at the file's address plus ".p7s";
    // republishing without one removes the old one.
    [[nodiscard]] Result<PortalFile> Publish(const std::string& entrada, const std::string& versao,
                                             const std::string& arquivo, const std::string& bytes,
                                             const std::optional<std::string>& assinatura = std::nullopt);
    // {"servico": ..., "cliente": ...} with the newest version of each entry, null when none.
    [[nodiscard]] Result<Json> Catalogue();
    // The bytes published under the last segment of a catalogue `url`, or that segment plus ".p7s" for its
    // signature; nullopt when there is none.
    [[nodiscard]] Result<std::optional<std::string>> Download(const std::string& nome);

  private:
    explicit Portal(Db db) : db_(std::move(db)) {}
    std::mutex mu_;
    Db db_;
};

}  // namespace vorn::devserver
