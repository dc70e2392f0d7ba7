// Linux: the OpenSSL pieces that the Authenticode check of program files and the detached check of the
// client's package share, so both accept the same signers: the trust store, the chain walk that reports an
// unknown root the way WinVerifyTrust does, and the code-signing usage rule. Included by *_linux.cpp only.
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/crypto.hpp"
#include "base/error.hpp"

namespace vorn::assinatura::detail {

template <auto Liberar>
struct Liberador {
    template <typename T>
    void operator()(T* p) const noexcept {
        Liberar(p);
    }
};
using X509Ptr = std::unique_ptr<X509, Liberador<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Liberador<X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, Liberador<BIO_free>>;

// The text of OpenSSL's last error, which is cleared.
[[nodiscard]] std::string textoOpenSsl();

// The roots that make a chain trusted: a PEM file, a folder of hashed certificates, or (empty) the system's.
[[nodiscard]] Result<StorePtr> carregarRaizes(const std::string& raizes);

// Checks the signer certificate as WinVerifyTrust would: a certificate whose extended key usage excludes code
// signing is refused (kUsoIndevido), and its chain, with `intermediarios` as helpers, must end in a root;
// kConfiavel for one in `raizes`, kRaizNaoConfiavel for another (the pin decides), any other code refuses.
// On the first two `certificado` receives the signer's DER bytes.
[[nodiscard]] std::uint32_t conferirSignatario(X509_STORE* raizes, X509* signatario,
                                               STACK_OF(X509) * intermediarios, Bytes& certificado);

}  // namespace vorn::assinatura::detail
