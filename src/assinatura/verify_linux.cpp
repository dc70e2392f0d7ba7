// Linux: Authenticode verification of PE files with OpenSSL, reporting the result codes WinVerifyTrust
// would. OpenSSL checks the PKCS#7 signature over the SpcIndirectDataContent, but that content only names a
// digest of the image: PKCS7_verify passes on a file altered after signing, so the image digest is computed
// here (pe_image) and compared with the signed one. The chain is checked against the configured roots (the
// system's by default); a chain ending in an unknown root is reported as CERT_E_UNTRUSTEDROOT, as Windows
// does, and the pin decides. Revocation is not checked, as on Windows with cache-only retrieval.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "assinatura/openssl_linux.hpp"
#include "assinatura/pe_image.hpp"
#include "assinatura/verificacao.hpp"
#include "base/files.hpp"

namespace vorn::assinatura {
namespace detail {

std::string textoOpenSsl() {
    const unsigned long e = ERR_peek_last_error();
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return e == 0 ? std::string("erro desconhecido do OpenSSL") : std::string(buf);
}

}  // namespace detail

namespace {

using detail::BioPtr;
using detail::Liberador;
using detail::StorePtr;
using detail::textoOpenSsl;
using detail::X509Ptr;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Liberador<PKCS7_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Liberador<X509_SIG_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Liberador<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Liberador<EVP_MD_CTX_free>>;

void liberarSequencia(STACK_OF(ASN1_TYPE) * s) {
    sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
}
void liberarPilhaX509(STACK_OF(X509) * s) {
    sk_X509_free(s);
}  // get0 stacks: the certificates are borrowed
using SequenciaPtr = std::unique_ptr<STACK_OF(ASN1_TYPE), Liberador<liberarSequencia>>;
using SignatariosPtr = std::unique_ptr<STACK_OF(X509), Liberador<liberarPilhaX509>>;

constexpr const char* kOidSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kOidSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";

std::string oidTexto(const ASN1_OBJECT* obj) {
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, static_cast<std::size_t>(n))
                                                             : "";
}

// A SEQUENCE held in an ASN1_TYPE, decoded into its elements.
SequenciaPtr elementos(const ASN1_TYPE* t) {
    if (t == nullptr || t->type != V_ASN1_SEQUENCE) return nullptr;
    const unsigned char* p = t->value.sequence->data;
    return SequenciaPtr(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, t->value.sequence->length));
}

// The Win32 error in an HRESULT, as WinVerifyTrust reports a file it cannot open.
std::uint32_t codigoDeErrno(int e) {
    switch (e) {
        case ENOENT:
            return 0x80070002;  // ERROR_FILE_NOT_FOUND
        case ENOTDIR:
            return 0x80070003;  // ERROR_PATH_NOT_FOUND
        case EACCES:
        case EPERM:
        case EISDIR:
            return 0x80070005;  // ERROR_ACCESS_DENIED
        default:
            return 0x80004005;  // E_FAIL
    }
}

// The SpcIndirectDataContent names the digest algorithm and value of the image.
struct ConteudoIndireto {
    std::span<const std::uint8_t> semCabecalho;  // what the signature's messageDigest attribute covers
    X509SigPtr digestInfo;
};

std::uint32_t lerConteudo(PKCS7* p7, ConteudoIndireto& out) {
    if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) {
        return kAsn1Invalido;
    }
    PKCS7* conteudo = p7->d.sign->contents;
    if (oidTexto(conteudo->type) != kOidSpcIndirectData || conteudo->d.other == nullptr ||
        conteudo->d.other->type != V_ASN1_SEQUENCE) {
        return kAsn1Invalido;
    }
    const ASN1_STRING* seq = conteudo->d.other->value.sequence;

    // The signed bytes are the SEQUENCE's contents, without its tag and length.
    const unsigned char* p = seq->data;
    long tamanho = 0;
    int tag = 0;
    int classe = 0;
    if (ASN1_get_object(&p, &tamanho, &tag, &classe, seq->length) & 0x80) return kAsn1Invalido;
    out.semCabecalho = {p, static_cast<std::size_t>(tamanho)};

    SequenciaPtr partes = elementos(conteudo->d.other);
    if (!partes || sk_ASN1_TYPE_num(partes.get()) < 2) return kAsn1Invalido;
    SequenciaPtr dados = elementos(sk_ASN1_TYPE_value(partes.get(), 0));
    if (!dados || sk_ASN1_TYPE_num(dados.get()) < 1) return kAsn1Invalido;
    const ASN1_TYPE* tipo = sk_ASN1_TYPE_value(dados.get(), 0);
    if (tipo->type != V_ASN1_OBJECT || oidTexto(tipo->value.object) != kOidSpcPeImageData) {
        return kFormatoDesconhecido;  // signed content of another kind of file
    }
    const ASN1_TYPE* digest = sk_ASN1_TYPE_value(partes.get(), 1);
    if (digest->type != V_ASN1_SEQUENCE) return kAsn1Invalido;
    const unsigned char* d = digest->value.sequence->data;
    out.digestInfo.reset(d2i_X509_SIG(nullptr, &d, digest->value.sequence->length));
    return out.digestInfo ? kConfiavel : kAsn1Invalido;
}

std::uint32_t conferirDigest(std::span<const std::uint8_t> arquivo, const ImagemPe& imagem,
                             const X509_SIG* digestInfo) {
    const X509_ALGOR* algoritmo = nullptr;
    const ASN1_OCTET_STRING* assinado = nullptr;
    X509_SIG_get0(digestInfo, &algoritmo, &assinado);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algoritmo);
    const EVP_MD* md = EVP_get_digestbyobj(oid);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return kDigestDiverge;
    PercorrerDigest(arquivo, imagem, [&](std::span<const std::uint8_t> trecho) {
        EVP_DigestUpdate(ctx.get(), trecho.data(), trecho.size());
    });
    unsigned char calculado[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), calculado, &n) != 1) return kDigestDiverge;
    if (static_cast<int>(n) != ASN1_STRING_length(assinado) ||
        CRYPTO_memcmp(calculado, ASN1_STRING_get0_data(assinado), n) != 0) {
        return kDigestDiverge;
    }
    return kConfiavel;
}

std::uint32_t conferirPkcs7(PKCS7* p7, std::span<const std::uint8_t> conteudo) {
    // Behind a null filter: given a memory BIO, OpenSSL 3.0's PKCS7_verify makes a copy of it that it
    // leaks when the signature's digest algorithms cannot be set up.
    BioPtr memoria(BIO_new_mem_buf(conteudo.data(), static_cast<int>(conteudo.size())));
    BioPtr dados(BIO_new(BIO_f_null()));
    if (!memoria || !dados) return kAssinaturaNaoConfere;
    BIO_push(dados.get(), memoria.get());
    // The chain is checked below with our own store and policy; here only the signatures and the signed
    // attributes' digest of the content.
    const int ok = PKCS7_verify(p7, nullptr, nullptr, dados.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY);
    BIO_pop(dados.get());  // each BIO is freed by its own owner
    if (ok == 1) return kConfiavel;
    const unsigned long erro = ERR_peek_last_error();
    ERR_clear_error();
    switch (ERR_GET_LIB(erro) == ERR_LIB_PKCS7 ? ERR_GET_REASON(erro) : 0) {
        case PKCS7_R_DIGEST_FAILURE:
            return kHashDosAtributos;
        case PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND:
        case PKCS7_R_NO_SIGNATURES_ON_DATA:
            return kSemCertificadoDoSignatario;
        default:
            return kAssinaturaNaoConfere;
    }
}

}  // namespace

namespace detail {

namespace {

struct EstadoCadeia {
    bool raizNaoConfiavel = false;
    int erro = X509_V_OK;
};

int aoVerificar(int ok, X509_STORE_CTX* ctx) {
    if (ok == 1) return 1;
    auto* estado = static_cast<EstadoCadeia*>(X509_STORE_CTX_get_app_data(ctx));
    const int erro = X509_STORE_CTX_get_error(ctx);
    switch (erro) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            // A complete chain to a root this machine does not trust: go on checking the rest.
            estado->raizNaoConfiavel = true;
            return 1;
        default:
            if (estado->erro == X509_V_OK) estado->erro = erro;
            return 0;
    }
}

std::uint32_t codigoDaCadeia(int erro) {
    switch (erro) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return kExpirado;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return kAssinaturaDoCertificado;
        case X509_V_ERR_INVALID_PURPOSE:
            return kUsoIndevido;
        default:
            return kCadeiaIncompleta;
    }
}

}  // namespace

// Verifies the chain of `signatario`, with the signature's certificates as intermediates.
std::uint32_t conferirCadeia(X509_STORE* raizes, X509* signatario, STACK_OF(X509) * intermediarios) {
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), raizes, signatario, intermediarios) != 1)
        return kCadeiaIncompleta;
    EstadoCadeia estado;
    X509_STORE_CTX_set_app_data(ctx.get(), &estado);
    X509_STORE_CTX_set_verify_cb(ctx.get(), aoVerificar);
    const int ok = X509_verify_cert(ctx.get());
    ERR_clear_error();
    if (ok != 1)
        return codigoDaCadeia(estado.erro != X509_V_OK ? estado.erro : X509_STORE_CTX_get_error(ctx.get()));
    return estado.raizNaoConfiavel ? kRaizNaoConfiavel : kConfiavel;
}

std::uint32_t conferirSignatario(X509_STORE* raizes, X509* signatario, STACK_OF(X509) * intermediarios,
                                 Bytes& certificado) {
    // A certificate limited to other uses may not sign code (an absent extension allows every use).
    if ((X509_get_extension_flags(signatario) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(signatario) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
        return kUsoIndevido;
    }
    const std::uint32_t cadeia = conferirCadeia(raizes, signatario, intermediarios);
    if (cadeia != kConfiavel && cadeia != kRaizNaoConfiavel) return cadeia;

    const int n = i2d_X509(signatario, nullptr);
    if (n <= 0) return kSemCertificadoDoSignatario;
    certificado.resize(static_cast<std::size_t>(n));
    unsigned char* out = certificado.data();
    i2d_X509(signatario, &out);
    return cadeia;
}

Result<StorePtr> carregarRaizes(const std::string& raizes) {
    StorePtr store(X509_STORE_new());
    if (!store) return Failf("assinatura: raízes confiáveis: {}", textoOpenSsl());
    int ok = 0;
    std::error_code ec;
    if (raizes.empty()) {
        ok = X509_STORE_set_default_paths(store.get());
    } else if (std::filesystem::is_directory(PathFromUTF8(raizes), ec)) {
        ok = X509_STORE_load_path(store.get(), raizes.c_str());
    } else {
        ok = X509_STORE_load_file(store.get(), raizes.c_str());
    }
    if (ok != 1) return Failf("assinatura: raízes confiáveis {}: {}", raizes, textoOpenSsl());
    return store;
}

}  // namespace detail

namespace {

// The whole check of one file's bytes; fills `certificado` when the state would be kept.
std::uint32_t verificarImagem(std::span<const std::uint8_t> arquivo, X509_STORE* raizes, Bytes& certificado) {
    auto imagem = LerImagemPe(arquivo);
    if (!imagem) return kFormatoDesconhecido;
    if (imagem->tamanhoTabela == 0) return kSemAssinatura;
    auto blob = AssinaturaPkcs7(arquivo, *imagem);
    if (!blob) return kAsn1Invalido;
    if (blob->empty()) return kSemAssinatura;

    const unsigned char* p = blob->data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(blob->size())));
    if (!p7) return kAsn1Invalido;
    ConteudoIndireto conteudo;
    if (auto c = lerConteudo(p7.get(), conteudo); c != kConfiavel) return c;
    if (auto c = conferirDigest(arquivo, *imagem, conteudo.digestInfo.get()); c != kConfiavel) return c;
    if (auto c = conferirPkcs7(p7.get(), conteudo.semCabecalho); c != kConfiavel) return c;

    SignatariosPtr signatarios(PKCS7_get0_signers(p7.get(), nullptr, 0));
    ERR_clear_error();
    if (!signatarios || sk_X509_num(signatarios.get()) < 1) return kSemCertificadoDoSignatario;
    X509* signatario = sk_X509_value(signatarios.get(), 0);

    return detail::conferirSignatario(raizes, signatario, p7->d.sign->cert, certificado);
}

}  // namespace

Result<Verificado> verificarConfianca(const std::string& caminho, const Politica& politica) {
    auto raizes = detail::carregarRaizes(politica.raizesConfiaveis);
    if (!raizes) return Fail(raizes.error());

    Bytes certificado;
    std::uint32_t codigo = 0;
    const auto path = PathFromUTF8(caminho);
    std::error_code ec;
    (void)std::filesystem::file_size(path, ec);
    if (ec) {
        codigo = codigoDeErrno(ec.value());
    } else if (auto conteudo = ReadFile(path); !conteudo) {
        codigo = 0x80004005;  // E_FAIL: could be opened but not read
    } else {
        ERR_clear_error();
        codigo = verificarImagem(AsBytes(*conteudo), raizes->get(), certificado);
    }
    auto confiavel = interpretarCodigo(codigo);
    if (!confiavel) return Fail(confiavel.error());
    return Verificado{std::move(certificado), *confiavel};
}

Result<std::vector<Rdn>> assuntoDe(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert || p != der.data() + der.size()) return Failf("{}", textoOpenSsl());

    const X509_NAME* nome = X509_get_subject_name(cert.get());
    std::vector<Rdn> rdns;
    int conjuntoAnterior = -1;
    for (int i = 0; i < X509_NAME_entry_count(nome); ++i) {
        const X509_NAME_ENTRY* entrada = X509_NAME_get_entry(nome, i);
        // Entries of one multi-valued RDN share their set number.
        if (const int conjunto = X509_NAME_ENTRY_set(entrada); rdns.empty() || conjunto != conjuntoAnterior) {
            rdns.emplace_back();
            conjuntoAnterior = conjunto;
        }
        const ASN1_STRING* valor = X509_NAME_ENTRY_get_data(entrada);
        Atributo a;
        a.oid = oidTexto(X509_NAME_ENTRY_get_object(entrada));
        unsigned char* utf8 = nullptr;
        if (const int n = ASN1_STRING_to_UTF8(&utf8, valor); n >= 0) {
            a.texto = std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
            OPENSSL_free(utf8);
        }
        std::unique_ptr<ASN1_TYPE, Liberador<ASN1_TYPE_free>> tipo(ASN1_TYPE_new());
        if (tipo && ASN1_TYPE_set1(tipo.get(), ASN1_STRING_type(valor), valor) == 1) {
            unsigned char* out = nullptr;
            if (const int n = i2d_ASN1_TYPE(tipo.get(), &out); n > 0) {
                a.der.assign(out, out + n);
                OPENSSL_free(out);
            }
        }
        rdns.back().push_back(std::move(a));
    }
    ERR_clear_error();
    return rdns;
}

}  // namespace vorn::assinatura
