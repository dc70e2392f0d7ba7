// The seam between the portable pinning logic and each platform's verification. Each platform runs its
// system's check and reports the same Windows trust result codes, which one portable function interprets,
// so both builds fail the same files with the same errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assinatura/assinatura.hpp"
#include "base/crypto.hpp"

namespace vorn::assinatura {

// Windows trust result codes that the verification reports on both platforms.
inline constexpr std::uint32_t kConfiavel = 0;                            // ERROR_SUCCESS
inline constexpr std::uint32_t kSemAssinatura = 0x800B0100;               // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kRaizNaoConfiavel = 0x800B0109;            // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kDigestDiverge = 0x80096010;               // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kFormatoDesconhecido = 0x800B0003;         // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kExpirado = 0x800B0101;                    // CERT_E_EXPIRED
inline constexpr std::uint32_t kCadeiaIncompleta = 0x800B010A;            // CERT_E_CHAINING
inline constexpr std::uint32_t kUsoIndevido = 0x800B0110;                 // CERT_E_WRONG_USAGE
inline constexpr std::uint32_t kAssinaturaDoCertificado = 0x80096004;     // TRUST_E_CERT_SIGNATURE
inline constexpr std::uint32_t kAsn1Invalido = 0x8009310B;                // CRYPT_E_ASN1_BADTAG
inline constexpr std::uint32_t kHashDosAtributos = 0x80091007;            // CRYPT_E_HASH_VALUE
inline constexpr std::uint32_t kAssinaturaNaoConfere = 0x80090006;        // NTE_BAD_SIGNATURE
inline constexpr std::uint32_t kSemCertificadoDoSignatario = 0x80096002;  // TRUST_E_NO_SIGNER_CERT

// What a verification that kept its state reports: the signer certificate and whether its chain is trusted.
struct Verificado {
    Bytes certificado;  // DER
    bool cadeiaConfiavel = false;
};

// Platform: verifies the file and reads the signer certificate (verificarConfianca, certificadoDoEstado and
// fecharEstado; the state is closed before it returns). Signature errors wrap a sentinel.
[[nodiscard]] Result<Verificado> verificarConfianca(const std::string& caminho, const Politica& politica);

// Portable: the pin. The signer's record when the certificate's fingerprint is accepted; "%w (%s)" around
// ErrCertificadoNaoAceito with the first 16 hex digits of the fingerprint otherwise.
[[nodiscard]] Result<Assinante> assinanteFixado(const Verificado& verificado, const Politica& politica);
// Portable: the expected common name. `assinante` unchanged when it is an error or carries `esperado`;
// "%w: %q" around ErrOutroAssinante with the actual name otherwise.
[[nodiscard]] Result<Assinante> doEsperado(Result<Assinante> assinante, std::string_view esperado);
// Portable: "assinatura: caminho inválido: %w" for a path holding a NUL character.
[[nodiscard]] Result<void> caminhoValido(std::string_view caminho);

// Portable: the result code's meaning. True for a trusted chain, false for an untrusted root (the pin
// decides), ErrSemAssinatura for no signature, and "%w (código 0x%X)" around ErrAssinaturaInvalida for
// anything else.
[[nodiscard]] Result<bool> interpretarCodigo(std::uint32_t codigo);

// One attribute of a distinguished name, as each platform's X.509 parser gives it.
struct Atributo {
    std::string oid;                   // dotted decimal
    std::optional<std::string> texto;  // the value as UTF-8 when it is a string type
    Bytes der;                         // the value's DER encoding, for types without a text form
};
using Rdn = std::vector<Atributo>;  // one relative distinguished name (usually one attribute)

// Platform: the subject of a DER certificate, RDNs in certificate order. Fails when the bytes are no
// certificate.
[[nodiscard]] Result<std::vector<Rdn>> assuntoDe(std::span<const std::uint8_t> der);

// Portable: RFC 2253 text of a name (last RDN first, "," between RDNs, "+" inside one).
[[nodiscard]] std::string nomeRfc2253(const std::vector<Rdn>& nome);
// Portable: the text of the first attribute with `oid`, empty when there is none.
[[nodiscard]] std::string primeiroValor(const std::vector<Rdn>& nome, std::string_view oid);

inline constexpr std::string_view kOidNomeComum = "2.5.4.3";
inline constexpr std::string_view kOidOrganizacao = "2.5.4.10";

}  // namespace vorn::assinatura
