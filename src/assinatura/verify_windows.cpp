// Windows: WinVerifyTrust with the generic Authenticode action, and the signer certificate read from the
// verification state through the WTHelper functions. wintrust.dll is loaded from the system directory only,
// never from the program's folder or the search path, because a planted copy there could approve anything.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <string>

#include "assinatura/verificacao.hpp"
#include "base/winstr.hpp"

namespace vorn::assinatura {
namespace {

// WINTRUST_DATA as Windows 8 and later define it. mingw-w64's header stops before pSignatureSettings, so the
// record is declared here, field for field, and its size checked against the system's 88 bytes.
struct DadosDeConfianca {
    DWORD cbStruct;
    void* pPolicyCallbackData;
    void* pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
static_assert(sizeof(void*) != 8 || sizeof(DadosDeConfianca) == 88);
static_assert(sizeof(void*) != 8 || offsetof(DadosDeConfianca, dwProvFlags) == 72);
static_assert(sizeof(void*) != 8 || sizeof(WINTRUST_FILE_INFO) == 32);

constexpr DWORD kSemInterface = 2;            // WTD_UI_NONE
constexpr DWORD kSemRevogacao = 0;            // WTD_REVOKE_NONE
constexpr DWORD kArquivo = 1;                 // WTD_CHOICE_FILE
constexpr DWORD kVerificar = 1;               // WTD_STATEACTION_VERIFY
constexpr DWORD kFechar = 2;                  // WTD_STATEACTION_CLOSE
constexpr DWORD kSaferSomenteCache = 0x1100;  // WTD_SAFER_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL

// WINTRUST_ACTION_GENERIC_VERIFY_V2, {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}.
GUID acaoGenerica() {
    return GUID{0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
}

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, void*);
using ProvDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using SignerFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
using CertFn = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);

struct Wintrust {
    WinVerifyTrustFn verificar = nullptr;
    ProvDataFn dadosDoProvedor = nullptr;
    SignerFn signatario = nullptr;
    CertFn certificado = nullptr;
};

template <typename F>
F funcao(HMODULE m, const char* nome) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, nome)));
}

// Loaded once per process and kept: the functions are needed for as long as the process verifies files.
Result<Wintrust> carregarWintrust() {
    HMODULE m = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return Failf("assinatura: carregar wintrust.dll: {}", WindowsErrorText(GetLastError()));
    Wintrust w;
    w.verificar = funcao<WinVerifyTrustFn>(m, "WinVerifyTrust");
    w.dadosDoProvedor = funcao<ProvDataFn>(m, "WTHelperProvDataFromStateData");
    w.signatario = funcao<SignerFn>(m, "WTHelperGetProvSignerFromChain");
    w.certificado = funcao<CertFn>(m, "WTHelperGetProvCertFromChain");
    if (!w.verificar || !w.dadosDoProvedor || !w.signatario || !w.certificado) {
        return Failf("assinatura: wintrust.dll sem as funções de verificação");
    }
    return w;
}

const Result<Wintrust>& wintrust() {
    static const Result<Wintrust> w = carregarWintrust();
    return w;
}

// One verification request and its state. The state is closed exactly once: by fecharEstado, or on
// destruction when a path returns before that.
class Verificacao {
  public:
    Verificacao(const Wintrust& w, std::wstring caminho) : w_(w), caminho_(std::move(caminho)) {
        arquivo_.cbStruct = sizeof(WINTRUST_FILE_INFO);
        arquivo_.pcwszFilePath = caminho_.c_str();
        dados_.cbStruct = sizeof(DadosDeConfianca);
        dados_.dwUIChoice = kSemInterface;
        dados_.fdwRevocationChecks = kSemRevogacao;
        dados_.dwUnionChoice = kArquivo;
        dados_.pFile = &arquivo_;
        dados_.dwProvFlags = kSaferSomenteCache;
    }
    Verificacao(const Verificacao&) = delete;
    Verificacao& operator=(const Verificacao&) = delete;
    ~Verificacao() { fecharEstado(); }

    std::uint32_t verificar() {
        dados_.dwStateAction = kVerificar;
        aberto_ = true;
        GUID acao = acaoGenerica();
        return static_cast<std::uint32_t>(w_.verificar(nullptr, &acao, &dados_));
    }

    void fecharEstado() {
        if (!aberto_) return;
        aberto_ = false;
        dados_.dwStateAction = kFechar;
        GUID acao = acaoGenerica();
        w_.verificar(nullptr, &acao, &dados_);
    }

    // The DER bytes of the first signer's own certificate, or empty when the state has none.
    Bytes certificadoDoEstado() const {
        CRYPT_PROVIDER_DATA* prov = w_.dadosDoProvedor(dados_.hWVTStateData);
        if (prov == nullptr) return {};
        CRYPT_PROVIDER_SGNR* signatario = w_.signatario(prov, 0, FALSE, 0);
        if (signatario == nullptr) return {};
        CRYPT_PROVIDER_CERT* cert = w_.certificado(signatario, 0);
        if (cert == nullptr || cert->pCert == nullptr || cert->pCert->pbCertEncoded == nullptr) return {};
        const BYTE* der = cert->pCert->pbCertEncoded;
        return Bytes(der, der + cert->pCert->cbCertEncoded);
    }

  private:
    const Wintrust& w_;
    std::wstring caminho_;
    WINTRUST_FILE_INFO arquivo_{};
    DadosDeConfianca dados_{};
    bool aberto_ = false;
};

struct LiberarLocal {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

Error erroDoWindows(const char* passo) {
    return Errorf("{}: {}", passo, WindowsErrorText(GetLastError()));
}

}  // namespace

Result<Verificado> verificarConfianca(const std::string& caminho, const Politica&) {
    const auto& w = wintrust();
    if (!w) return Fail(w.error());

    Verificacao v(*w, Widen(caminho));
    auto confiavel = interpretarCodigo(v.verificar());
    if (!confiavel) return Fail(confiavel.error());
    Bytes certificado = v.certificadoDoEstado();
    v.fecharEstado();
    if (certificado.empty()) return Fail(ErrAssinaturaInvalida);
    return Verificado{std::move(certificado), *confiavel};
}

Result<std::vector<Rdn>> assuntoDe(std::span<const std::uint8_t> der) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (cert == nullptr) return Fail(erroDoWindows("CertCreateCertificateContext"));
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> guarda(
        cert, &CertFreeCertificateContext);

    CERT_NAME_INFO* info = nullptr;
    DWORD tamanho = 0;
    const CERT_NAME_BLOB& assunto = cert->pCertInfo->Subject;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, assunto.pbData, assunto.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &tamanho)) {
        return Fail(erroDoWindows("CryptDecodeObjectEx"));
    }
    std::unique_ptr<void, LiberarLocal> liberar(info);

    std::vector<Rdn> rdns;
    for (DWORD i = 0; i < info->cRDN; ++i) {
        Rdn& rdn = rdns.emplace_back();
        for (DWORD j = 0; j < info->rgRDN[i].cRDNAttr; ++j) {
            CERT_RDN_ATTR& attr = info->rgRDN[i].rgRDNAttr[j];
            Atributo a;
            a.oid = attr.pszObjId;
            const DWORD tipo = attr.dwValueType & CERT_RDN_TYPE_MASK;
            if (tipo >= CERT_RDN_NUMERIC_STRING && tipo <= CERT_RDN_UTF8_STRING) {
                const DWORD n = CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
                std::wstring texto(n, L'\0');
                CertRDNValueToStrW(attr.dwValueType, &attr.Value, texto.data(), n);
                if (!texto.empty()) texto.pop_back();  // the terminating NUL
                a.texto = Narrow(texto);
            }
            CERT_NAME_VALUE valor{attr.dwValueType, attr.Value};
            BYTE* out = nullptr;
            DWORD n = 0;
            if (CryptEncodeObjectEx(X509_ASN_ENCODING, X509_NAME_VALUE, &valor, CRYPT_ENCODE_ALLOC_FLAG,
                                    nullptr, &out, &n)) {
                a.der.assign(out, out + n);
                LocalFree(out);
            }
            rdn.push_back(std::move(a));
        }
    }
    return rdns;
}

}  // namespace vorn::assinatura
