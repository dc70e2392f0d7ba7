// PE files as the Authenticode check reads them before any signature is looked at: the headers, the
// bytes the image digest covers and the PKCS#7 entry of the certificate table. Input: the file.
#include "assinatura/pe_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> arquivo(data, size);
    auto imagem = assinatura::LerImagemPe(arquivo);
    if (!imagem) return 0;
    // Every piece the digest walk gives must lie inside the file; ASan checks the reads.
    std::size_t coberto = 0;
    assinatura::PercorrerDigest(arquivo, *imagem, [&](std::span<const std::uint8_t> trecho) {
        for (const std::uint8_t b : trecho) coberto += b;
    });
    (void)assinatura::DigestSha256(arquivo, *imagem);
    (void)assinatura::AssinaturaPkcs7(arquivo, *imagem);
    return coberto == SIZE_MAX ? 1 : 0;
}
