
#include "atualizacao/atualizacao.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace vorn::atualizacao {

const Error ErrDownloadRecusado("atualizacao: endereço de download recusado");
const Error ErrSemHash("atualizacao: publicação sem hash, atualização descartada");
const Error ErrTamanhoDiverge("atualizacao: tamanho do arquivo não confere");
const Error ErrHashDiverge("atualizacao: hash do arquivo não confere");

namespace {

constexpr std::size_t kMaxCatalogo = 65'536;
constexpr std::size_t kMaxErroCatalogo = 512;

std::string_view semBarraFinal(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

// A key of the wrong type is a decoding error, as in the catalogue's other readers; a missing key or null
// keeps the zero value.
template <typename T>
Result<void> campo(const Json& obj, const char* chave, T& destino) {
    const auto it = obj.find(chave);
    if (it == obj.end() || it->is_null()) return {};
    try {
        destino = it->get<T>();
    } catch (const Json::exception&) {
        return Failf("campo {} com tipo {}", chave, it->type_name());
    }
    return {};
}

Result<std::optional<Artefato>> lerArtefato(const Json& catalogo, const char* chave) {
    const auto it = catalogo.find(chave);
    if (it == catalogo.end() || it->is_null()) return std::optional<Artefato>{};
    if (!it->is_object()) return Failf("campo {} com tipo {}", chave, it->type_name());
    Artefato a;
    for (auto res :
         {campo(*it, "versao", a.Versao), campo(*it, "arquivo", a.Arquivo), campo(*it, "sha256", a.SHA256),
          campo(*it, "url", a.URL), campo(*it, "publicado_em", a.PublicadoEm)}) {
        if (!res) return Fail(res.error());
    }
    if (const auto t = it->find("tamanho"); t != it->end() && !t->is_null()) {
        if (!t->is_number_integer()) return Failf("campo tamanho com tipo {}", t->type_name());
        a.Tamanho = t->get<std::int64_t>();
    }
    return std::optional<Artefato>{std::move(a)};
}

// One JSON value from the start of the body; whatever follows it is not looked at.
Result<Catalogo> decodificar(const std::string& corpo) {
    auto parsed = ParseFirstJson(corpo);
    if (!parsed) return Fail(parsed.error());
    const Json& j = *parsed;
    if (!j.is_object()) return Failf("esperado um objeto, veio {}", j.type_name());
    Catalogo c;
    auto cliente = lerArtefato(j, "cliente");
    if (!cliente) return Fail(cliente.error());
    auto servico = lerArtefato(j, "servico");
    if (!servico) return Fail(servico.error());
    c.Cliente = std::move(*cliente);
    c.Servico = std::move(*servico);
    return c;
}

}  // namespace

Result<std::string> Artefato::enderecoEm(std::string_view base) const {
    const std::string_view caminho = TrimSpace(URL);
    if (!caminho.starts_with("/baixar/") || caminho.find("..") != std::string_view::npos) {
        return Fail(
            Error::Wrapping(ErrDownloadRecusado, fmt::format("{}: {}", ErrDownloadRecusado, Quote(caminho))));
    }
    return fmt::format("{}{}", semBarraFinal(base), caminho);
}

Result<Catalogo> Consultar(const Context& ctx, const ClientePortal& cliente, std::string_view base) {
    const std::string url = fmt::format("{}/api/agente/versao", semBarraFinal(base));
    // Read through the larger cap whatever the status; an error reply is then cut to its own cap. A longer
    // catalogue is cut too, and so fails to decode.
    auto resp = cliente.Get(ctx, url, {{"Accept", "application/json"}},
                            {.max = kMaxCatalogo, .overCap = transport::OverCap::kTruncate});
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) {
        const std::string_view corpo = std::string_view(resp->body).substr(0, kMaxErroCatalogo);
        return Failf("atualizacao: catálogo respondeu {}: {}", resp->status, TrimSpace(corpo));
    }
    auto catalogo = decodificar(resp->body);
    if (!catalogo) return Fail(Wrap(catalogo.error(), "atualizacao: catálogo em formato inesperado: "));
    return catalogo;
}

}  // namespace vorn::atualizacao
