// The monitoring-server way: the latest release as the server announces it, its bytes held in memory, an
// exact hash comparison and the Ed25519 signature over version and hash with the built-in release key.
#include <charconv>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "transport/client.hpp"
#include "update/passos.hpp"

namespace vorn::update {

const Error ErrNenhumaRelease("update: nenhuma release publicada ainda");

namespace {

// 4 MiB, far above a normal release description; the same cap bounds error replies while they are
// being read.
constexpr std::size_t kMaxLatest = 4 << 20;
constexpr std::size_t kMaxCorpoDeErro = 2048;
// 200 MiB. The whole program is held in memory, so this also bounds what one download can take.
constexpr std::size_t kMaxBinario = 209'715'200;

// Removes every trailing slash, so a base configured as "base/" or "base//" joins with a path
// starting in "/" without doubling it.
std::string_view semBarraFinal(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

transport::HttpRequest pedido(std::string_view baseURL, std::string_view caminho, std::string_view apiKey) {
    return {.method = "GET",
            .url = fmt::format("{}{}", semBarraFinal(baseURL), caminho),
            .headers = {{"Authorization", fmt::format("Bearer {}", apiKey)}}};
}

Error erroDeStatus(const transport::HttpResponse& resp) {
    return Errorf("status {}: {}", resp.status, std::string_view(resp.body).substr(0, kMaxCorpoDeErro));
}

template <typename T>
Result<void> campo(const Json& obj, const char* chave, T& destino) {
    const auto it = obj.find(chave);
    if (it == obj.end() || it->is_null()) return {};
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!it->is_number_integer()) return Failf("campo {} com tipo {}", chave, it->type_name());
    } else {
        if (!it->is_string()) return Failf("campo {} com tipo {}", chave, it->type_name());
    }
    destino = it->get<T>();
    return {};
}

// One JSON value from the start of the body; whatever follows it is not looked at.
Result<latestInfo> decodificar(const std::string& corpo) {
    auto parsed = ParseFirstJson(corpo);
    if (!parsed) return Fail(parsed.error());
    const Json& j = *parsed;
    if (!j.is_object()) return Failf("esperado um objeto, veio {}", j.type_name());
    latestInfo info;
    // The braces run all five reads in order before the loop starts, and the loop returns the
    // first error, so a partly filled info is not handed out.
    for (auto res : {campo(j, "version", info.Version), campo(j, "sha256", info.SHA256),
                     campo(j, "signature", info.Signature), campo(j, "size_bytes", info.SizeBytes),
                     campo(j, "notes", info.Notes)}) {
        if (!res) return Fail(res.error());
    }
    return info;
}

// A piece that is wholly an integer (one optional sign, then digits, within 64 bits), else 0.
std::int64_t inteiroOuZero(std::string_view peca) {
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed here. A
    // second sign is refused, otherwise "+-5" would be read as -5.
    if (peca.starts_with('+')) {
        peca.remove_prefix(1);
        if (peca.starts_with('+') || peca.starts_with('-')) return 0;
    }
    std::int64_t n = 0;
    const auto [fim, erro] = std::from_chars(peca.data(), peca.data() + peca.size(), n);
    // Covers empty text, overflow beyond 64 bits and trailing characters: "3-rc1" stops at the
    // dash, so the result is 0 and not 3.
    if (erro != std::errc() || fim != peca.data() + peca.size()) return 0;
    return n;
}

}  // namespace

// The length is checked before the copy, because std::copy into the 32-byte array would write past
// its end with a longer key.
Result<std::array<std::uint8_t, 32>> mustDecodePublicKey(std::string_view base64) {
    auto bytes = Base64Decode(base64);
    if (!bytes || bytes->size() != 32) return Failf("update: chave pública de release embutida é inválida");
    std::array<std::uint8_t, 32> chave{};
    std::copy(bytes->begin(), bytes->end(), chave.begin());
    return chave;
}

// The empty data directory is enough, since only the built-in key of the Ambiente is used.
Result<void> CheckReleaseKey() {
    auto chave = mustDecodePublicKey(AmbientePadrao({}).chavePublica);
    if (!chave) return Fail(chave.error());
    return {};
}

Result<latestInfo> fetchLatest(const Context& ctx, const transport::HttpClient& http,
                               std::string_view baseURL, std::string_view apiKey) {
    // Read through the larger cap whatever the status; an error reply is then cut to its own cap, and a
    // longer answer is cut too and so fails to decode.
    auto resp = http.Do(ctx, pedido(baseURL, "/v1/agent/latest", apiKey),
                        {.max = kMaxLatest, .overCap = transport::OverCap::kTruncate});
    if (!resp) return Fail(resp.error());
    // Mapped to a shared error value so that CheckAndApply can tell "nothing published" from a
    // real failure and end quietly.
    if (resp->status == 404) return Fail(ErrNenhumaRelease);
    if (resp->status != 200) return Fail(erroDeStatus(*resp));
    return decodificar(resp->body);
}

Result<std::string> downloadBinary(const Context& ctx, const transport::HttpClient& http,
                                   std::string_view baseURL, std::string_view apiKey,
                                   std::string_view version) {
    // The version is the server's text: escaped, it stays one segment of the address whatever it holds.
    auto resp = http.Do(ctx, pedido(baseURL, "/v1/agent/download/" + transport::PathEscape(version), apiKey),
                        {.max = kMaxBinario, .overCap = transport::OverCap::kTruncate});
    if (!resp) return Fail(resp.error());
    // A program above the cap arrives cut with status 200 and is returned as such; the hash
    // comparison in CheckAndApply is what rejects it.
    if (resp->status != 200) return Fail(erroDeStatus(*resp));
    // Moved because the body is a member of resp and would otherwise be copied, up to 200 MiB.
    return std::move(resp->body);
}

// Reads up to three numbers and leaves missing ones at 0: "v1.12" gives {1, 12, 0}. Text that is
// not a number also becomes 0, so parsing has no failure case.
std::array<std::int64_t, 3> parseVersion(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    std::array<std::int64_t, 3> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t ponto = i + 1 < out.size() ? version.find('.') : std::string_view::npos;
        out[i] = inteiroOuZero(version.substr(0, ponto));
        if (ponto == std::string_view::npos) break;
        version.remove_prefix(ponto + 1);
    }
    return out;
}

// Arrays compare element by element from the left and as numbers, so 1.10.0 is newer than 1.9.9,
// which a text comparison would get wrong. Equal versions are not newer.
bool isNewer(std::string_view candidate, std::string_view current) {
    return parseVersion(candidate) > parseVersion(current);
}

Result<void> CheckAndApply(const Context& ctx, const transport::HttpClient& http, std::string_view baseURL,
                           std::string_view apiKey, logging::Logger& logger, const Ambiente& ambiente) {
    auto latest = fetchLatest(ctx, http, baseURL, apiKey);
    if (!latest) {
        if (Is(latest.error(), ErrNenhumaRelease)) return {};
        return Fail(Wrap(latest.error(), "update: consultar versão mais nova: "));
    }
    // A reply without a version parses as 0.0.0 and so ends here for any ordinary running version,
    // before anything is downloaded.
    if (!isNewer(latest->Version, ambiente.versaoAtual)) return {};
    // Compared with the rolled-back version as well: after 1.5.0 was undone, 1.5.0 is skipped
    // while 1.5.1 goes on.
    if (auto revertida = versaoRevertida(ambiente); revertida && !isNewer(latest->Version, *revertida)) {
        logger.Logf("update: versão {} ignorada: a versão {} foi revertida nesta máquina", latest->Version,
                    *revertida);
        return {};
    }
    logger.Logf("update: nova versão disponível: {} (atual: {})", latest->Version, ambiente.versaoAtual);

    auto binario = downloadBinary(ctx, http, baseURL, apiKey, latest->Version);
    if (!binario) return Fail(Wrap(binario.error(), "update: baixar versão {}: ", latest->Version));

    const std::string obtido = HexEncode(Sha256(AsBytes(*binario)));
    // Plain text comparison, so letter case counts and an absent hash fails.
    if (obtido != latest->SHA256) {
        return Failf("update: hash não confere (esperado {}, obtido {}) — atualização descartada",
                     latest->SHA256, obtido);
    }
    auto assinatura = Base64Decode(latest->Signature);
    if (!assinatura) return Fail(Wrap(assinatura.error(), "update: assinatura em formato inválido: "));
    auto chave = mustDecodePublicKey(ambiente.chavePublica);
    if (!chave) return Fail(chave.error());
    // The signed text is the version, one newline and the hash, exactly as the server sent them;
    // any change to this layout makes existing signatures fail. Signing both ties the number to
    // the program, so an old release's signature does not hold under a higher version. Since the
    // hash already matched the download, the signature covers those bytes too.
    const std::string mensagem = latest->Version + "\n" + latest->SHA256;
    if (!Ed25519Verify(*chave, AsBytes(mensagem), *assinatura)) {
        return Failf("update: assinatura inválida — atualização rejeitada, binário descartado");
    }
    logger.Logf("update: versão {} verificada (hash e assinatura conferem), aplicando", latest->Version);
    // Passes the same in-memory bytes that were hashed, with no file in between that could differ.
    return applyUpdate(*binario, latest->Version, logger, ambiente);
}

}  // namespace vorn::update
