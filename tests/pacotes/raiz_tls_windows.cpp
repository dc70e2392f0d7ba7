// Makes the machine trust the test portal's certificate authority, as an administrator would with a
// private CA, and takes that trust back: the client's HTTPS (WinHTTP) trusts only the machine's store.
//   raiz-tls adicionar|remover CA.pem
// Exit 0 when done; the error on standard error with exit 1.
#include <windows.h>
// windows.h first: wincrypt.h uses its types.
#include <wincrypt.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct FecharRepositorio {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
struct LiberarCertificado {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};

int falha(const std::string& o_que) {
    std::cerr << o_que << ": erro " << GetLastError() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string acao = argc == 3 ? argv[1] : "";
    if (acao != "adicionar" && acao != "remover") {
        std::cerr << "uso: raiz-tls adicionar|remover CA.pem\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string texto = pem.str();
    DWORD tamanho = 0;
    if (!CryptStringToBinaryA(texto.c_str(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &tamanho, nullptr, nullptr)) {
        return falha("PEM ilegível");
    }
    std::vector<BYTE> der(tamanho);
    if (!CryptStringToBinaryA(texto.c_str(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &tamanho, nullptr, nullptr)) {
        return falha("PEM ilegível");
    }
    const std::unique_ptr<void, FecharRepositorio> raiz(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!raiz) return falha("CertOpenStore Root");
    const std::unique_ptr<const CERT_CONTEXT, LiberarCertificado> cert(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), tamanho));
    if (!cert) return falha("certificado ilegível");
    if (acao == "adicionar") {
        if (!CertAddCertificateContextToStore(raiz.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr)) {
            return falha("CertAddCertificateContextToStore");
        }
        return 0;
    }
    PCCERT_CONTEXT achado =
        CertFindCertificateInStore(raiz.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr);
    if (achado == nullptr) return 0;
    // CertDeleteCertificateFromStore frees the context it is given, even on failure.
    if (!CertDeleteCertificateFromStore(achado)) return falha("CertDeleteCertificateFromStore");
    return 0;
}
