#include <algorithm>
#include <cctype>

#include "atualizacao/atualizacao.hpp"
#include "base/text.hpp"

namespace vorn::atualizacao {
namespace {

bool eRedirecionamento(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URI scheme: a letter, then letters, digits, "+", "-" or ".".
bool eEsquema(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// The scheme of an absolute address, or an empty view.
std::string_view esquemaDe(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view s = url.substr(0, colon);
    return eEsquema(s) ? s : std::string_view{};
}

}  // namespace

// Written by hand: neither libcurl's URL API (absent from the Windows build) nor WinHttpCrackUrl resolves a
// Location against the current address, and the policy needs only the scheme and the host text.
std::optional<Endereco> lerEndereco(std::string_view url) {
    const std::string_view esquema = esquemaDe(url);
    if (esquema.empty() || url.substr(esquema.size(), 3) != "://") return std::nullopt;
    std::string_view resto = url.substr(esquema.size() + 3);
    std::string_view autoridade = resto.substr(0, resto.find_first_of("/?#"));
    if (const auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
        autoridade.remove_prefix(arroba + 1);
    }
    if (autoridade.empty()) return std::nullopt;
    return Endereco{ToLowerASCII(esquema), std::string(autoridade)};
}

bool redirecionamentoPermitido(const Endereco& primeiro, int requisicoesFeitas, const Endereco& destino) {
    return requisicoesFeitas < 3 && destino.esquema == "https" && destino.host == primeiro.host;
}

std::string resolverLocation(std::string_view atual, std::string_view location) {
    location = location.substr(0, location.find('#'));
    if (!esquemaDe(location).empty()) return std::string(location);
    const std::string_view esquema = esquemaDe(atual);
    if (location.starts_with("//")) return fmt::format("{}:{}", esquema, location);
    // The current address split into scheme and authority, path, and query.
    const std::size_t inicioAutoridade = esquema.size() + 3;
    const std::size_t fimAutoridade = std::min(atual.find_first_of("/?#", inicioAutoridade), atual.size());
    const std::string_view origem = atual.substr(0, fimAutoridade);
    std::string_view caminho = atual.substr(fimAutoridade);
    caminho = caminho.substr(0, caminho.find_first_of("?#"));
    if (location.starts_with('/')) return fmt::format("{}{}", origem, location);
    if (location.empty()) return fmt::format("{}{}", origem, caminho.empty() ? "/" : caminho);
    if (location.starts_with('?'))
        return fmt::format("{}{}{}", origem, caminho.empty() ? "/" : caminho, location);
    const std::string_view pasta = caminho.substr(0, caminho.rfind('/') + 1);
    return fmt::format("{}{}{}", origem, pasta.empty() ? "/" : pasta, location);
}

Result<transport::HttpResponse> ClientePortal::Get(const Context& ctx, const std::string& url,
                                                   const transport::HttpHeaders& headers,
                                                   const transport::BodyLimit& body) const {
    const auto primeiro = lerEndereco(url);
    if (!primeiro) return Fail(Wrap(ErrDownloadRecusado, "GET {}: ", url));
    // One limit for the whole chain: redirects do not buy a request more time.
    const CancelScope limite = WithTimeout(ctx, kLimitePortal);
    // A redirect's own page never goes to the caller's sink (the file of a download).
    transport::BodyLimit porSalto = body;
    if (body.sink) {
        porSalto.sinkFor = [quer = body.sinkFor](int status, const transport::HttpHeaders& cabecalhos) {
            return !eRedirecionamento(status) && (!quer || quer(status, cabecalhos));
        };
    }
    std::string atual = url;
    for (int feitas = 1;; ++feitas) {
        auto resp =
            http_->Do(limite.Ctx(), transport::HttpRequest{.method = "GET", .url = atual, .headers = headers},
                      porSalto, kLimitePortal);
        if (!resp) return resp;
        const auto location = resp->Header("Location");
        if (!eRedirecionamento(resp->status) || !location) return resp;
        std::string proximo = resolverLocation(atual, *location);
        const auto destino = lerEndereco(proximo);
        if (!destino || !redirecionamentoPermitido(*primeiro, feitas, *destino)) {
            return Fail(Wrap(ErrDownloadRecusado, "GET {}: ", proximo));
        }
        atual = std::move(proximo);
    }
}

std::unique_ptr<ClientePortal> ClienteHTTP(const transport::HttpClientOptions& options) {
    return std::make_unique<ClientePortal>(transport::NewHttpClient(options));
}

}  // namespace vorn::atualizacao
