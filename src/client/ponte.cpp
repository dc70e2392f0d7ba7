#include "client/ponte.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"

namespace vorn::client {

const Error ErrPonteAusente("o serviço de monitoramento não está em execução");
const Error ErrPonteNaoRespondeu("o serviço de monitoramento não respondeu");
const Error ErrRespostaInesperada("resposta inesperada do serviço de monitoramento");

namespace {

// broker.json holds two short values; a larger file is not the agent's.
constexpr std::uintmax_t kMaxArquivoDeAcesso = 64 * 1024;

// Ends the reading of an error reply once its first kMaxErro bytes are in: the rest is never read.
const Error kBastaDeErro("ponte: resposta de erro lida até o limite");

bool textoDeCabecalho(std::string_view s) {
    return std::ranges::none_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::optional<Acesso> decodificarAcesso(std::string_view texto) {
    auto j = ParseJson(texto);
    if (!j || !j->is_object()) return std::nullopt;
    Acesso a;
    if (auto it = j->find("porta"); it != j->end() && !it->is_null()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            a.porta = static_cast<std::int64_t>(u);
        } else if (it->is_number_integer()) {
            a.porta = it->get<std::int64_t>();
        } else {
            return std::nullopt;
        }
    }
    if (auto it = j->find("token"); it != j->end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        a.token = it->get<std::string>();
    }
    // A token that cannot travel in a header line is no token of the bridge's.
    if (a.porta == 0 || a.token.empty() || !textoDeCabecalho(a.token)) return std::nullopt;
    return a;
}

// The reply's Content-Length, when it has one that reads as a number.
std::optional<std::size_t> comprimentoDeclarado(const transport::HttpHeaders& headers) {
    const auto valor = transport::FindHeader(headers, "Content-Length");
    if (!valor) return std::nullopt;
    std::size_t n = 0;
    const auto [fim, erro] = std::from_chars(valor->data(), valor->data() + valor->size(), n);
    if (erro != std::errc{} || fim != valor->data() + valor->size()) return std::nullopt;
    return n;
}

}  // namespace

Ponte::Ponte(const std::filesystem::path& dataDir, std::unique_ptr<transport::HttpClient> http,
             Duration limite)
    : arquivo_(dataDir / kArquivoDeAcesso), http_(std::move(http)), limite_(limite) {}

Result<Acesso> Ponte::acesso() const {
    Result<std::string> texto = [&] {
        std::lock_guard lock(mu_);
        return ReadFileCapped(arquivo_, kMaxArquivoDeAcesso);
    }();
    if (!texto) return Fail(ErrPonteAusente);
    auto a = decodificarAcesso(*texto);
    if (!a) return Fail(ErrPonteAusente);
    return *a;
}

Result<RespostaDaPonte> Ponte::chamar(const Context& ctx, std::string_view method, std::string_view path,
                                      std::optional<std::string> body, std::string_view contentType,
                                      std::size_t max200) const {
    auto a = acesso();
    if (!a) return Fail(a.error());
    if (a->porta < 1 || a->porta > 65535) return Fail(ErrPonteNaoRespondeu);  // no address to build

    transport::HttpRequest req{
        .method = std::string(method),
        .url = fmt::format("http://127.0.0.1:{}{}", a->porta, path),
        .headers = {{"Authorization", "Bearer " + a->token}},
        .body = std::move(body),
    };
    if (!contentType.empty()) req.headers.push_back({"Content-Type", std::string(contentType)});

    // The body goes through a sink so that its cap can follow the status: a 200 reply is cut by the client at
    // max200, any other reply is stopped here after kMaxErro bytes.
    RespostaDaPonte r;
    const transport::BodyLimit limite{
        .max = max200,
        .overCap = transport::OverCap::kTruncate,
        .sink = [&r](std::string_view parte) -> Result<void> {
            if (r.status == 200) {
                r.body.append(parte);
                return {};
            }
            const std::size_t cabe = kMaxErro - r.body.size();
            r.body.append(parte.substr(0, cabe));
            if (parte.size() > cabe) {
                r.cortado = true;
                return Fail(kBastaDeErro);
            }
            return {};
        },
        .sinkFor =
            [&r, max200](int status, const transport::HttpHeaders& headers) {
                r.status = status;
                if (status != 200) return true;
                // Room for the body at once, where growing by doubling would copy a 16 MiB attachment several
                // times over: a declared length gets exactly its room (never more than the cap), ready to be
                // written; otherwise the whole cap is reserved, its pages touched only as they fill.
                if (auto n = comprimentoDeclarado(headers)) {
                    ReserveForWriting(r.body, std::min(*n, max200));
                } else {
                    r.body.reserve(max200);
                }
                return true;
            },
    };
    auto resp = http_->Do(ctx, req, limite, limite_);
    if (!resp) {
        if (Is(resp.error(), kBastaDeErro)) return r;
        // The status was seen, so the reply had begun: what failed was the reading of its body.
        if (r.status != 0) {
            r.erroDeLeitura = resp.error();
            return r;
        }
        return Fail(ErrPonteNaoRespondeu);
    }
    r.status = resp->status;
    r.headers = std::move(resp->headers);
    r.cortado = r.cortado || resp->truncated;
    return r;
}

Result<Json> Ponte::pedir(const Context& ctx, std::string_view method, std::string_view path,
                          std::optional<std::string> body, std::string_view contentType) const {
    auto r = chamar(ctx, method, path, std::move(body), contentType, kMaxJson);
    if (!r) return Fail(r.error());
    if (r->status != 200) return Fail(falhaDaPonte(*r));
    if (r->erroDeLeitura) return Fail(ErrRespostaInesperada);
    auto j = ParseFirstJson(r->body);
    if (!j) return Fail(ErrRespostaInesperada);
    return j;
}

Error Ponte::falhaDaPonte(const RespostaDaPonte& resposta) {
    const std::string_view texto = TrimSpace(std::string_view(resposta.body).substr(0, kMaxErro));
    if (texto.empty()) return Error("não foi possível falar com o suporte");
    return Error(std::string(texto));
}

}  // namespace vorn::client
