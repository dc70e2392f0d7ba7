#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "atualizacao/arquivo.hpp"
#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace vorn::atualizacao {
namespace {

// Bytes handed to the C library per write: large pieces keep a fast portal from waiting on the disk.
constexpr std::size_t kBufferArquivo = 1 << 20;

Error textoDoErrno() {
    return Error(std::generic_category().message(errno));
}

std::string normalizarHash(std::string_view sha256) {
    return ToLowerASCII(TrimSpace(sha256));
}

// Removes the destination on every way out unless the download was accepted.
class Descartar {
  public:
    explicit Descartar(fs::path caminho) : caminho_(std::move(caminho)) {}
    Descartar(const Descartar&) = delete;
    Descartar& operator=(const Descartar&) = delete;
    ~Descartar() {
        if (manter_) return;
        std::error_code ignored;
        fs::remove(caminho_, ignored);
    }
    void Manter() { manter_ = true; }

  private:
    fs::path caminho_;
    bool manter_ = false;
};

}  // namespace

Result<void> Baixar(const Context& ctx, const ClientePortal& cliente, std::string_view base,
                    const fs::path& destino, const Artefato& artefato) {
    const std::string esperado = normalizarHash(artefato.SHA256);
    if (esperado.size() != 64) return Fail(ErrSemHash);
    auto url = artefato.enderecoEm(base);
    if (!url) return Fail(url.error());

    // The body streams into the file during the exchange, so the file exists before the request is made;
    // every failure from here on deletes it. Declared in this order so the file is closed before it is
    // deleted and before its buffer goes.
    std::vector<char> buffer(kBufferArquivo);
    std::optional<Descartar> descartar;
    auto arquivo = detail::criarSoDoDono(destino);
    if (!arquivo) return Fail(Wrap(arquivo.error(), "atualizacao: criar arquivo temporário: "));
    descartar.emplace(destino);
    std::setvbuf(arquivo->get(), buffer.data(), _IOFBF, buffer.size());

    Sha256Stream hash;
    std::uint64_t copiados = 0;
    std::optional<Error> erroDeGravacao;
    const transport::BodyLimit corpo{
        .max = kMaxDownload,
        .overCap = transport::OverCap::kTruncate,
        .sink = [&](std::string_view parte) -> Result<void> {
            hash.Update(AsBytes(parte));
            copiados += parte.size();
            if (std::fwrite(parte.data(), 1, parte.size(), arquivo->get()) != parte.size()) {
                erroDeGravacao = textoDoErrno();
                return Fail(*erroDeGravacao);
            }
            return {};
        },
        .sinkFor = [](int status, const transport::HttpHeaders&) { return status == 200; },
    };
    auto resp = cliente.Get(ctx, *url, {}, corpo);
    // A failure once the body had begun to arrive is a failed copy, whichever side it came from.
    if (erroDeGravacao) return Fail(Wrap(*erroDeGravacao, "atualizacao: gravar download: "));
    if (!resp && copiados > 0) return Fail(Wrap(resp.error(), "atualizacao: gravar download: "));
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) return Failf("atualizacao: download respondeu {}", resp->status);

    if (std::fclose(arquivo->release()) != 0) {
        return Fail(Wrap(textoDoErrno(), "atualizacao: gravar download: "));
    }

    const auto recebido = static_cast<std::int64_t>(resp->bodyBytes);
    if (artefato.Tamanho >= 1 && artefato.Tamanho != recebido) {
        return Fail(Error::Wrapping(
            ErrTamanhoDiverge,
            fmt::format("{} (esperado {}, recebido {})", ErrTamanhoDiverge, artefato.Tamanho, recebido)));
    }
    const std::string obtido = HexEncode(hash.Final());
    if (obtido != esperado) {
        return Fail(Error::Wrapping(
            ErrHashDiverge, fmt::format("{} (esperado {}, obtido {})", ErrHashDiverge, esperado, obtido)));
    }
    descartar->Manter();
    return {};
}

Result<std::string> ConferirHashEmDisco(const fs::path& caminho, std::string_view sha256) {
    auto conteudo = ReadFile(caminho);
    if (!conteudo) return Fail(conteudo.error());
    if (HexEncode(Sha256(AsBytes(*conteudo))) != normalizarHash(sha256)) return Fail(ErrHashDiverge);
    return conteudo;
}

}  // namespace vorn::atualizacao
