// Linux: the client's package is a Debian package; its signature is a file of its own beside it on the
// portal.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "atualizacao/arquivo.hpp"
#include "atualizacao/atualizacao.hpp"
#include "base/text.hpp"

namespace vorn::atualizacao {
namespace {

// The suffix follows the whole name, extension included: "x.deb" becomes "x.deb.p7s".
fs::path comSufixo(const fs::path& p) {
    return PathFromUTF8(PathToUTF8(p) + std::string(assinatura::kSufixoAssinaturaSeparada));
}

// Holds the whole signature in memory before creating `destino`, so a refused status or an
// oversized reply leaves no file there.
Result<void> baixarAssinatura(const Context& ctx, const ClientePortal& cliente, std::string_view base,
                              const fs::path& destino, const Artefato& artefato) {
    auto url = artefato.enderecoEm(base);
    if (!url) return Fail(url.error());
    // Added after enderecoEm has checked and trimmed the path, so "/baixar/a.deb" is requested as
    // "/baixar/a.deb.p7s" on the same base.
    const std::string endereco = *url + std::string(assinatura::kSufixoAssinaturaSeparada);
    auto resp = cliente.Get(ctx, endereco, {},
                            transport::BodyLimit{.max = assinatura::kMaxAssinaturaSeparada,
                                                 .overCap = transport::OverCap::kTruncate});
    if (!resp) return Fail(resp.error());
    if (resp->status == 404) {
        return Fail(Error::Wrapping(
            assinatura::ErrSemAssinatura,
            fmt::format("{} (o portal não tem {})", assinatura::ErrSemAssinatura, Quote(endereco))));
    }
    if (resp->status != 200) return Failf("atualizacao: download da assinatura respondeu {}", resp->status);
    // With kTruncate an oversized body arrives cut and flagged instead of failing the request.
    // Testing the status first means a long error page is reported by its status, not as an
    // invalid signature.
    if (resp->truncated) {
        return Fail(Error::Wrapping(
            assinatura::ErrAssinaturaInvalida,
            fmt::format("{} (arquivo de assinatura maior que {} bytes)", assinatura::ErrAssinaturaInvalida,
                        assinatura::kMaxAssinaturaSeparada)));
    }
    auto arquivo = detail::criarSoDoDono(destino);
    if (!arquivo) return Fail(Wrap(arquivo.error(), "atualizacao: criar arquivo temporário: "));
    const bool escrito =
        std::fwrite(resp->body.data(), 1, resp->body.size(), arquivo->get()) == resp->body.size();
    // fclose stands first in the condition so that the stream is closed even after a short write.
    // It also flushes buffered bytes, so a full disk may show up only here.
    if (std::fclose(arquivo->release()) != 0 || !escrito) {
        const Error erro(std::generic_category().message(errno));
        std::error_code ignored;
        fs::remove(destino, ignored);
        return Fail(Wrap(erro, "atualizacao: gravar assinatura: "));
    }
    return {};
}

}  // namespace

std::string_view NomeDoPacote() {
    return "VornClientSetup.deb";
}

Result<void> BaixarPacote(const Context& ctx, const ClientePortal& cliente, std::string_view base,
                          const fs::path& destino, const Artefato& artefato) {
    if (auto r = Baixar(ctx, cliente, base, destino, artefato); !r) return r;
    // Baixar deletes its own file when it fails, but by now it has accepted the package and kept
    // it. A failed signature download must therefore remove the package here, or it would stay
    // without its signature.
    if (auto r = baixarAssinatura(ctx, cliente, base, comSufixo(destino), artefato); !r) {
        std::error_code ignored;
        fs::remove(destino, ignored);
        return r;
    }
    return {};
}

}  // namespace vorn::atualizacao
