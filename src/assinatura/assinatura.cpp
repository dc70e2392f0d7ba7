/*
 * Decides whether a signed file is accepted, on top of the platform's own signature verification.
 * A check runs in a fixed order: the path, the signature, the pinned certificate and, for
 * ConferirDe, the signer's common name. Each step runs only if the one before it passed, and the
 * first failure is what the caller gets. The overloads without a policy use the one compiled into
 * the build.
 */
#include "assinatura/assinatura.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "assinatura/verificacao.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

#ifndef VORN_ACCEPTED_FINGERPRINTS
#error "VORN_ACCEPTED_FINGERPRINTS is a build setting"
#endif
#ifndef VORN_EXPECTED_SIGNER
#error "VORN_EXPECTED_SIGNER is a build setting"
#endif

namespace vorn::assinatura {

const Error ErrSemAssinatura("assinatura: arquivo sem assinatura digital");
const Error ErrAssinaturaInvalida("assinatura: assinatura inválida ou de origem não confiável");
const Error ErrOutroAssinante("assinatura: assinado por outra entidade");
const Error ErrCertificadoNaoAceito("assinatura: certificado não é um dos aceitos pela Vorn");

namespace {

// The build checks each entry's form (64 lowercase hex digits) when it configures.
Politica politicaDaConfiguracao() {
    Politica p;
    for (const std::string& item : Split(VORN_ACCEPTED_FINGERPRINTS, ',')) {
        // Blank entries are skipped, so a stray comma adds no empty pin: "a, ,b" gives two
        // entries.
        if (auto impressao = TrimSpace(item); !impressao.empty()) p.impressoesAceitas.emplace_back(impressao);
    }
    return p;
}

std::string impressaoDe(std::span<const std::uint8_t> der) {
    return HexEncode(Sha256(der));
}

bool aceito(const Politica& politica, const std::string& impressao) {
    // Exact text comparison, so a pin must be written as HexEncode writes it. An empty list
    // accepts no certificate.
    return std::ranges::find(politica.impressoesAceitas, impressao) != politica.impressoesAceitas.end();
}

}  // namespace

const Politica& PoliticaPadrao() {
    // Built on the first call and shared from then on; C++ makes this initialisation thread-safe.
    // Only the pins are set, which leaves raizesConfiaveis empty and so selects the system's
    // roots.
    static const Politica politica = politicaDaConfiguracao();
    return politica;
}

std::string_view AssinanteEsperado() {
    return VORN_EXPECTED_SIGNER;
}

// Both true and false are successes: false means the signature is intact but its root is not
// trusted here. Callers must test for an error first and read the value separately.
Result<bool> interpretarCodigo(std::uint32_t codigo) {
    switch (codigo) {
        case kConfiavel:
            return true;
        case kRaizNaoConfiavel:
            return false;  // a private root: the pin decides
        case kSemAssinatura:
            return Fail(ErrSemAssinatura);
        default:
            // The wrapped sentinel lets callers recognise the kind of error, while the text keeps
            // the code for diagnosis: an unlisted 0x80004005 ends in "(código 0x80004005)".
            return Fail(
                Error::Wrapping(ErrAssinaturaInvalida,
                                fmt::format("{} (código 0x{:X})", ErrAssinaturaInvalida.Text(), codigo)));
    }
}

Result<Assinante> assinanteFixado(const Verificado& verificado, const Politica& politica) {
    auto nome = assuntoDe(verificado.certificado);
    if (!nome) return Fail(Wrap(nome.error(), "assinatura: não foi possível ler o certificado: "));

    std::string impressao = impressaoDe(verificado.certificado);
    // The pin is required whatever cadeiaConfiavel says; that flag is only reported in the result.
    // The message shows the first 16 of the fingerprint's 64 digits.
    if (!aceito(politica, impressao)) {
        return Fail(
            Error::Wrapping(ErrCertificadoNaoAceito,
                            fmt::format("{} ({})", ErrCertificadoNaoAceito.Text(), impressao.substr(0, 16))));
    }
    return Assinante{
        .Assunto = nomeRfc2253(*nome),
        .NomeComum = primeiroValor(*nome, kOidNomeComum),
        .Organizacao = primeiroValor(*nome, kOidOrganizacao),
        .Impressao = std::move(impressao),
        .CadeiaConfiavel = verificado.cadeiaConfiavel,
    };
}

// An earlier failure passes through unchanged, so the name is compared only for a signer whose
// certificate is pinned.
Result<Assinante> doEsperado(Result<Assinante> assinante, std::string_view esperado) {
    if (!assinante) return assinante;
    if (assinante->NomeComum != esperado) {
        return Fail(Error::Wrapping(
            ErrOutroAssinante, fmt::format("{}: {}", ErrOutroAssinante.Text(), Quote(assinante->NomeComum))));
    }
    return assinante;
}

Result<void> caminhoValido(std::string_view caminho) {
    // A C string ends at the first NUL, so "a.exe", NUL, "b" would be opened as "a.exe", a
    // different path from the one the caller named.
    if (caminho.find('\0') != std::string_view::npos) {
        return Fail(Wrap(Error("o caminho contém o caractere NUL"), "assinatura: caminho inválido: "));
    }
    return {};
}

Result<Assinante> Conferir(std::string_view caminho, const Politica& politica) {
    if (auto ok = caminhoValido(caminho); !ok) return Fail(ok.error());
    auto verificado = verificarConfianca(std::string(caminho), politica);
    if (!verificado) return Fail(verificado.error());
    return assinanteFixado(*verificado, politica);
}

Result<Assinante> Conferir(std::string_view caminho) {
    return Conferir(caminho, PoliticaPadrao());
}

Result<Assinante> ConferirDe(std::string_view caminho, std::string_view esperado, const Politica& politica) {
    return doEsperado(Conferir(caminho, politica), esperado);
}

Result<Assinante> ConferirDe(std::string_view caminho, std::string_view esperado) {
    return ConferirDe(caminho, esperado, PoliticaPadrao());
}

}  // namespace vorn::assinatura
