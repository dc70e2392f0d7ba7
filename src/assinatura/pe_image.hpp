// The parts of a PE file that Authenticode needs: where the checksum, the security directory entry and the
// certificate table are, which bytes the image digest covers, and the PKCS#7 blob in the table. Written by
// hand because no library here computes the Authenticode image digest (OpenSSL only checks the PKCS#7 part),
// and kept portable so the digest is tested on every platform. Every offset read from the file is checked
// against its size before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/crypto.hpp"
#include "base/error.hpp"

namespace vorn::assinatura {

struct ImagemPe {
    std::size_t tamanho = 0;          // file size
    std::size_t offsetChecksum = 0;   // CheckSum in the optional header (4 bytes)
    std::size_t offsetSeguranca = 0;  // the security directory entry (8 bytes)
    std::size_t inicioTabela = 0;     // the certificate table; 0 with tamanhoTabela 0 when there is none
    std::size_t tamanhoTabela = 0;
};

// Reads the headers. Fails for anything that is not a PE32 or PE32+ image with a security directory entry,
// or whose certificate table does not lie inside the file after the headers.
[[nodiscard]] Result<ImagemPe> LerImagemPe(std::span<const std::uint8_t> arquivo);

// Feeds the bytes the image digest covers, in file order, to `alimentar`: everything but the checksum, the
// security directory entry and the certificate table. An unsigned file is padded with zero bytes to a
// multiple of 8, as signing tools do before they append the table, so its digest is the one its signature
// will carry.
void PercorrerDigest(std::span<const std::uint8_t> arquivo, const ImagemPe& imagem,
                     const std::function<void(std::span<const std::uint8_t>)>& alimentar);

// The SHA-256 image digest.
[[nodiscard]] Sha256Digest DigestSha256(std::span<const std::uint8_t> arquivo, const ImagemPe& imagem);

// The first PKCS#7 SignedData entry (WIN_CERT_TYPE_PKCS_SIGNED_DATA) of the certificate table; empty when the
// table holds none. Fails when an entry's length runs outside the table.
[[nodiscard]] Result<std::span<const std::uint8_t>> AssinaturaPkcs7(std::span<const std::uint8_t> arquivo,
                                                                    const ImagemPe& imagem);

}  // namespace vorn::assinatura
