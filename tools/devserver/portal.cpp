/*
 * Keeps the portal's published files and their optional signatures in SQLite, and answers the
 * catalogue and download requests. Publish derives a name from entry, version and file name; that
 * name is the key in both tables and the last part of the address. Catalogue lists the newest
 * version of each entry, and Download turns a name back into bytes. One mutex guards the shared
 * connection across all three.
 */
#include "portal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "store.hpp"

namespace vorn::devserver {
namespace {

// nome is the key in both tables. The UNIQUE pair allows one file for each version of an entry.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS portal_files (
  nome TEXT PRIMARY KEY, entrada TEXT NOT NULL, versao TEXT NOT NULL, arquivo TEXT NOT NULL,
  tamanho INTEGER NOT NULL, sha256 TEXT NOT NULL, bytes BLOB NOT NULL, publicado_em TEXT NOT NULL,
  UNIQUE (entrada, versao));
CREATE TABLE IF NOT EXISTS portal_signatures (nome TEXT PRIMARY KEY, bytes BLOB NOT NULL);
)";

constexpr std::string_view kSufixoAssinatura = ".p7s";

constexpr std::string_view kPrefixo = "/baixar/";

// Names that stay one plain path segment: the download address is built from them.
bool nomeSimples(std::string_view s) {
    // Slashes, spaces and accents fail the character test below, and ".." is refused here because
    // its dots alone would pass it. "0.4.0" is accepted; "../x" is not.
    if (s.empty() || s.find("..") != std::string_view::npos) return false;
    return std::ranges::all_of(s, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

Json artefato(const PortalFile& f) {
    Json j = Json::object();
    j["versao"] = f.versao;
    j["arquivo"] = f.arquivo;
    j["tamanho"] = f.tamanho;
    j["sha256"] = f.sha256;
    j["url"] = f.url;
    j["publicado_em"] = f.publicadoEm;
    return j;
}

}  // namespace

Result<std::unique_ptr<Portal>> Portal::Open(const fs::path& file) {
    auto db = Db::Open(file);
    if (!db) return Fail(db.error());
    if (auto r = db->Exec(kSchema); !r) return Fail(r.error());
    return std::unique_ptr<Portal>(new Portal(std::move(*db)));
}

Result<PortalFile> Portal::Publish(const std::string& entrada, const std::string& versao,
                                   const std::string& arquivo, const std::string& bytes,
                                   const std::optional<std::string>& assinatura) {
    if (entrada != kEntradaServico && entrada != kEntradaCliente)
        return Failf("entrada {}: esperado {} ou {}", Quote(entrada), kEntradaServico, kEntradaCliente);
    if (!nomeSimples(versao)) return Failf("versão {} inválida", Quote(versao));
    if (!nomeSimples(arquivo))
        return Failf("nome de arquivo {} inválido (só letras, dígitos, '.', '-' e '_')", Quote(arquivo));
    // Entry servico, version 0.4.0 and file agente.exe give "servico-0.4.0-agente.exe", served
    // under kPrefixo.
    const std::string nome = fmt::format("{}-{}-{}", entrada, versao, arquivo);
    PortalFile f{.entrada = entrada,
                 .versao = versao,
                 .arquivo = arquivo,
                 .sha256 = HexEncode(Sha256(AsBytes(bytes))),
                 .url = std::string(kPrefixo) + nome,
                 .publicadoEm = Time::Now().UTC().RFC3339(),
                 .tamanho = static_cast<std::int64_t>(bytes.size())};
    // Taken after the hash is computed, so a big file does not hold up other calls. It covers both
    // tables, so a Download on this Portal cannot fall between the two writes.
    std::lock_guard lock(mu_);
    // REPLACE removes a row that clashes on nome or on entry and version, so publishing 0.4.0
    // again under another file name takes the old row's place.
    auto st = db_.Prepare("INSERT OR REPLACE INTO portal_files VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return Fail(st.error());
    if (auto r = st->BindAll(nome, entrada, versao, arquivo, f.tamanho, f.sha256, Blob{bytes}, f.publicadoEm)
                     .Run();
        !r)
        return Fail(r.error());
    // Publishing without a signature deletes the one stored under this name, since it may belong
    // to earlier bytes.
    auto sig = assinatura ? db_.Prepare("INSERT OR REPLACE INTO portal_signatures VALUES (?, ?)")
                          : db_.Prepare("DELETE FROM portal_signatures WHERE nome = ?");
    if (!sig) return Fail(sig.error());
    auto feito = assinatura ? sig->BindAll(nome, Blob{*assinatura}).Run() : sig->BindAll(nome).Run();
    if (!feito) return Fail(feito.error());
    return f;
}

Result<Json> Portal::Catalogue() {
    std::vector<PortalFile> files;
    {
        // The rows are copied out under the lock; choosing and building the JSON happen after it
        // is released.
        std::lock_guard lock(mu_);
        auto st = db_.Prepare(
            "SELECT nome, entrada, versao, arquivo, tamanho, sha256, publicado_em FROM portal_files");
        if (!st) return Fail(st.error());
        for (;;) {
            auto row = st->Step();
            if (!row) return Fail(row.error());
            if (!*row) break;
            // Column numbers follow the SELECT list, counted from 0, not the field order here.
            files.push_back(PortalFile{.entrada = st->Text(1),
                                       .versao = st->Text(2),
                                       .arquivo = st->Text(3),
                                       .sha256 = st->Text(5),
                                       .url = std::string(kPrefixo) + st->Text(0),
                                       .publicadoEm = st->Text(6),
                                       .tamanho = st->Int(4)});
        }
    }
    Json catalogo = Json::object();
    for (const char* entrada : {kEntradaServico, kEntradaCliente}) {
        const PortalFile* newest = nullptr;
        for (const auto& f : files) {
            // Newest means highest by VersionLess, not last published: putting out an older
            // version later does not change the catalogue.
            if (f.entrada == entrada && (newest == nullptr || VersionLess(newest->versao, f.versao)))
                newest = &f;
        }
        // An entry with nothing published stays in the object as null, so both keys are present in
        // every answer.
        catalogo[entrada] = newest != nullptr ? artefato(*newest) : Json(nullptr);
    }
    return catalogo;
}

Result<std::optional<std::string>> Portal::Download(const std::string& nome) {
    std::lock_guard lock(mu_);
    auto st = db_.Prepare("SELECT bytes FROM portal_files WHERE nome = ?");
    if (!st) return Fail(st.error());
    st->BindAll(nome);
    auto row = st->Step();
    if (!row) return Fail(row.error());
    // An exact name wins, so a published file that itself ends in ".p7s" is served as that file
    // and not taken for a signature.
    if (*row) return std::optional<std::string>(st->Text(0));
    if (!nome.ends_with(kSufixoAssinatura)) return std::optional<std::string>{};
    auto sig = db_.Prepare("SELECT bytes FROM portal_signatures WHERE nome = ?");
    if (!sig) return Fail(sig.error());
    // "cliente-0.4.0-app.exe.p7s" loses its last four characters and looks up the signature of
    // "cliente-0.4.0-app.exe". An empty optional means nothing is stored under the name, which is
    // not an error.
    sig->BindAll(nome.substr(0, nome.size() - kSufixoAssinatura.size()));
    auto achada = sig->Step();
    if (!achada) return Fail(achada.error());
    if (!*achada) return std::optional<std::string>{};
    return std::optional<std::string>(sig->Text(0));
}

}  // namespace vorn::devserver
