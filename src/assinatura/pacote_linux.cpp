// Linux: the detached CMS signature of the client's Debian package. OpenSSL's CMS_verify checks the signer
// infos and the package's digest, streaming the package from disk; the chain and the code-signing usage are
// then checked with the same store and rules as the program check (openssl_linux.hpp), and the pin and
// expected name by the same portable code, so a package is accepted exactly when a program signed with the
// same certificate would be.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cerrno>
#include <string>

#include "assinatura/assinatura.hpp"
#include "assinatura/openssl_linux.hpp"
#include "assinatura/verificacao.hpp"
#include "base/files.hpp"

namespace vorn::assinatura {
namespace {

using detail::BioPtr;
using detail::Liberador;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Liberador<CMS_ContentInfo_free>>;

void liberarEmprestados(STACK_OF(X509) * s) {
    sk_X509_free(s);
}
void liberarCertificados(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
using EmprestadosPtr = std::unique_ptr<STACK_OF(X509), Liberador<liberarEmprestados>>;
using CertificadosPtr = std::unique_ptr<STACK_OF(X509), Liberador<liberarCertificados>>;

constexpr std::uint32_t kArquivoNaoEncontrado = 0x80070002;  // ERROR_FILE_NOT_FOUND as an HRESULT
constexpr std::uint32_t kFalha = 0x80004005;                 // E_FAIL

std::uint32_t codigoDoCms(unsigned long erro) {
    if (ERR_GET_LIB(erro) != ERR_LIB_CMS) return kAssinaturaNaoConfere;
    switch (ERR_GET_REASON(erro)) {
        case CMS_R_CONTENT_VERIFY_ERROR:
        case CMS_R_MESSAGEDIGEST_WRONG_LENGTH:
            return kHashDosAtributos;  // the package is not the signed one
        case CMS_R_SIGNER_CERTIFICATE_NOT_FOUND:
        case CMS_R_NO_SIGNERS:
            return kSemCertificadoDoSignatario;
        default:
            return kAssinaturaNaoConfere;
    }
}

// The check of the signature bytes over the package read from `conteudo`; fills `certificado` when the
// signer passes.
std::uint32_t verificarSeparada(const std::string& der, BIO* conteudo, X509_STORE* raizes,
                                Bytes& certificado) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return kAsn1Invalido;
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return kAsn1Invalido;
    // A signature that carries its own content signs that content, not the package beside it.
    if (CMS_is_detached(cms.get()) != 1) return kFormatoDesconhecido;
    ERR_clear_error();
    if (CMS_verify(cms.get(), nullptr, nullptr, conteudo, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) !=
        1) {
        const unsigned long erro = ERR_peek_last_error();
        ERR_clear_error();
        return codigoDoCms(erro);
    }
    EmprestadosPtr signatarios(CMS_get0_signers(cms.get()));
    if (!signatarios || sk_X509_num(signatarios.get()) < 1) return kSemCertificadoDoSignatario;
    CertificadosPtr intermediarios(CMS_get1_certs(cms.get()));
    ERR_clear_error();
    return detail::conferirSignatario(raizes, sk_X509_value(signatarios.get(), 0), intermediarios.get(),
                                      certificado);
}

std::uint32_t verificarArquivos(const std::string& caminho, X509_STORE* raizes, Bytes& certificado) {
    const fs::path assinatura = PathFromUTF8(caminho + std::string(kSufixoAssinaturaSeparada));
    std::error_code ec;
    if (!fs::exists(assinatura, ec)) return ec ? kFalha : kSemAssinatura;
    auto der = ReadFileCapped(assinatura, kMaxAssinaturaSeparada);
    if (!der) return kFalha;
    if (der->empty()) return kSemAssinatura;
    BioPtr conteudo(BIO_new_file(caminho.c_str(), "rb"));
    if (!conteudo) {
        const int erro = errno;
        ERR_clear_error();
        return erro == ENOENT ? kArquivoNaoEncontrado : kFalha;
    }
    return verificarSeparada(*der, conteudo.get(), raizes, certificado);
}

}  // namespace

Result<Assinante> ConferirPacoteDe(std::string_view caminho, std::string_view esperado,
                                   const Politica& politica) {
    if (auto ok = caminhoValido(caminho); !ok) return Fail(ok.error());
    auto raizes = detail::carregarRaizes(politica.raizesConfiaveis);
    if (!raizes) return Fail(raizes.error());
    Bytes certificado;
    auto confiavel = interpretarCodigo(verificarArquivos(std::string(caminho), raizes->get(), certificado));
    if (!confiavel) return Fail(confiavel.error());
    return doEsperado(assinanteFixado(Verificado{std::move(certificado), *confiavel}, politica), esperado);
}

}  // namespace vorn::assinatura
