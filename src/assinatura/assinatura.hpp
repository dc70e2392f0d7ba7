// Authenticode checks of downloaded program files, pinned to the provider's own certificate. The system's
// verification (WinVerifyTrust on Windows, our OpenSSL check of the PE image on Linux) decides whether the
// signature is intact; the pinned SHA-256 fingerprint of the signing certificate decides whether it is ours,
// so a privately issued chain passes when pinned and a publicly trusted one fails when not. Both programs
// link this module and turn the four sentinel errors into their own messages; every error about the
// signature itself wraps exactly one of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::assinatura {

// "assinatura: arquivo sem assinatura digital"
extern const Error ErrSemAssinatura;
// "assinatura: assinatura inválida ou de origem não confiável" — broken, tampered, expired without timestamp
// or otherwise rejected signature, or no readable signer.
extern const Error ErrAssinaturaInvalida;
// "assinatura: assinado por outra entidade" — pinned certificate, but not the expected common name.
extern const Error ErrOutroAssinante;
// "assinatura: certificado não é um dos aceitos pela Vorn" — valid signature by a certificate not pinned.
extern const Error ErrCertificadoNaoAceito;

// The signer of a file that passed.
struct Assinante {
    std::string Assunto;           // subject distinguished name, RFC 2253 order and escaping
    std::string NomeComum;         // the subject's common name
    std::string Organizacao;       // the subject's first organisation, empty if none
    std::string Impressao;         // SHA-256 of the certificate's DER encoding, 64 lowercase hex digits
    bool CadeiaConfiavel = false;  // the chain ends in a root the machine trusts
};

// What a check accepts. PoliticaPadrao() is the build's; tests pass their own.
struct Politica {
    // Fingerprints as 64 lowercase hex digits, compared as exact text.
    std::vector<std::string> impressoesAceitas;
    // Linux: a PEM file or a folder of hashed PEM certificates holding the roots that make CadeiaConfiavel
    // true; empty means the system's store. Windows ignores it: trust is the machine's own.
    std::string raizesConfiaveis;
};

// The build settings VORN_ACCEPTED_FINGERPRINTS (comma separated) and the system's roots.
[[nodiscard]] const Politica& PoliticaPadrao();
// The build setting VORN_EXPECTED_SIGNER, the common name callers pass to ConferirDe.
[[nodiscard]] std::string_view AssinanteEsperado();

// Verifies the signature of the file at `caminho` (UTF-8) and that its signer certificate is pinned.
[[nodiscard]] Result<Assinante> Conferir(std::string_view caminho);
[[nodiscard]] Result<Assinante> Conferir(std::string_view caminho, const Politica& politica);

// As Conferir, and the signer's common name must equal `esperado` byte for byte.
[[nodiscard]] Result<Assinante> ConferirDe(std::string_view caminho, std::string_view esperado);
[[nodiscard]] Result<Assinante> ConferirDe(std::string_view caminho, std::string_view esperado,
                                           const Politica& politica);

// The desktop client's installation package, checked against the same pin, expected name and sentinels.
// Windows: the package is a program with its own Authenticode signature (ConferirDe). Linux: it is a Debian
// package, which cannot carry one; its signature is a detached CMS (PKCS#7 signed-data) signature in DER
// form, made with the same code-signing certificate, in the file beside it named as the package plus ".p7s".
// A missing signature file is ErrSemAssinatura; one that does not parse or verify over the package's bytes,
// or whose chain is broken, wraps ErrAssinaturaInvalida with the same result codes as the program check.
inline constexpr std::string_view kSufixoAssinaturaSeparada = ".p7s";
// Largest signature file read (a signature with its certificate chain takes a few KiB).
inline constexpr std::size_t kMaxAssinaturaSeparada = 64 * 1024;
[[nodiscard]] Result<Assinante> ConferirPacoteDe(std::string_view caminho, std::string_view esperado,
                                                 const Politica& politica);

}  // namespace vorn::assinatura
