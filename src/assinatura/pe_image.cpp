/*
 * Locates the parts of a PE file that matter to an Authenticode signature, working on the file's
 * bytes in memory. LerImagemPe validates the headers and records offsets; the digest and the
 * signature lookup then rely on those offsets without checking them again. They must therefore be
 * given the same bytes that LerImagemPe accepted. The digest leaves out the checksum, the security
 * directory entry and the certificate table, since signing changes these.
 */
#include "assinatura/pe_image.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorn::assinatura {
namespace {

constexpr std::size_t kTamanhoCabecalhoDos = 64;
constexpr std::size_t kOffsetLfanew = 0x3C;
constexpr std::size_t kTamanhoCabecalhoCoff = 20;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kOffsetChecksum = 64;  // same place in PE32 and PE32+
constexpr std::uint32_t kIndiceSeguranca = 4;
constexpr std::size_t kTamanhoEntradaDiretorio = 8;
constexpr std::size_t kCabecalhoCertificado = 8;  // WIN_CERTIFICATE: dwLength, wRevision, wCertificateType
constexpr std::uint16_t kTipoPkcsSignedData = 2;

std::optional<std::uint16_t> u16(std::span<const std::uint8_t> b, std::size_t off) {
    // Testing `off` first keeps the subtraction from wrapping; `off + 2 > size` could overflow for
    // a huge offset.
    if (off > b.size() || b.size() - off < 2) return std::nullopt;
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::optional<std::uint32_t> u32(std::span<const std::uint8_t> b, std::size_t off) {
    if (off > b.size() || b.size() - off < 4) return std::nullopt;
    // Little-endian whatever the host: the bytes 50 45 00 00 give 0x00004550, the PE mark tested
    // below.
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

}  // namespace

Result<ImagemPe> LerImagemPe(std::span<const std::uint8_t> arquivo) {
    if (arquivo.size() < kTamanhoCabecalhoDos || arquivo[0] != 'M' || arquivo[1] != 'Z') {
        return Failf("assinatura: pe: sem cabeçalho MZ");
    }
    // The dereference holds because the size check guarantees 64 bytes and this field ends at 0x3C
    // + 4 = 64. Its value can be anything, so the next read is checked.
    const std::size_t pe = *u32(arquivo, kOffsetLfanew);
    const auto assinaturaPe = u32(arquivo, pe);
    if (!assinaturaPe || *assinaturaPe != 0x00004550) return Failf("assinatura: pe: sem assinatura PE");

    const std::size_t coff = pe + 4;
    const auto tamanhoOpcional = u16(arquivo, coff + 16);
    const std::size_t opcional = coff + kTamanhoCabecalhoCoff;
    if (!tamanhoOpcional || opcional > arquivo.size() || arquivo.size() - opcional < *tamanhoOpcional) {
        return Failf("assinatura: pe: cabeçalho opcional fora do arquivo");
    }
    const std::size_t fimOpcional = opcional + *tamanhoOpcional;

    const auto magic = u16(arquivo, opcional);
    std::size_t offsetQuantidade = 0;
    // A magic that could not be read compares unequal to both constants and ends in the error
    // branch.
    if (magic == kMagicPe32) {
        offsetQuantidade = 92;
    } else if (magic == kMagicPe32Plus) {
        offsetQuantidade = 108;
    } else {
        return Failf("assinatura: pe: cabeçalho opcional desconhecido");
    }
    const std::size_t diretorios = opcional + offsetQuantidade + 4;
    const auto quantidade = u32(arquivo, opcional + offsetQuantidade);
    // Entry 4 starts 32 bytes into the directories: at 96 + 32 = 128 in a PE32 optional header and
    // 112 + 32 = 144 in PE32+.
    const std::size_t entrada = diretorios + kIndiceSeguranca * kTamanhoEntradaDiretorio;
    // The directory must declare at least five entries, and the whole security entry must lie
    // inside the optional header. That also places the checksum field inside the file and before
    // the entry, which PercorrerDigest needs for its subtractions.
    if (!quantidade || *quantidade <= kIndiceSeguranca || entrada + kTamanhoEntradaDiretorio > fimOpcional) {
        return Failf("assinatura: pe: sem diretório de segurança");
    }

    ImagemPe imagem;
    imagem.tamanho = arquivo.size();
    imagem.offsetChecksum = opcional + kOffsetChecksum;
    imagem.offsetSeguranca = entrada;
    const std::uint32_t inicio = *u32(arquivo, entrada);
    const std::uint32_t tamanho = *u32(arquivo, entrada + 4);
    // Size zero means an unsigned file, which is a valid result here; the address is then ignored.
    if (tamanho == 0) return imagem;
    // The table's address is a file offset. It must not overlap the headers (whose excluded fields come
    // before it) and must end inside the file.
    if (inicio < fimOpcional || inicio > arquivo.size() || arquivo.size() - inicio < tamanho) {
        return Failf("assinatura: pe: tabela de certificados fora do arquivo");
    }
    imagem.inicioTabela = inicio;
    imagem.tamanhoTabela = tamanho;
    return imagem;
}

void PercorrerDigest(std::span<const std::uint8_t> arquivo, const ImagemPe& imagem,
                     const std::function<void(std::span<const std::uint8_t>)>& alimentar) {
    const std::size_t fimSeguranca = imagem.offsetSeguranca + kTamanhoEntradaDiretorio;
    alimentar(arquivo.subspan(0, imagem.offsetChecksum));
    // Resumes after the 4-byte checksum and stops at the security entry: 128 - 64 - 4 = 60 bytes
    // for PE32, 76 for PE32+.
    alimentar(arquivo.subspan(imagem.offsetChecksum + 4, imagem.offsetSeguranca - imagem.offsetChecksum - 4));
    if (imagem.tamanhoTabela == 0) {
        alimentar(arquivo.subspan(fimSeguranca));
        static constexpr std::array<std::uint8_t, 8> kZeros{};
        // Zeros fill the last group of 8, so 1003 bytes get 5 more. The digest then equals that of
        // the same file padded to 8 bytes with a table appended.
        if (const std::size_t resto = arquivo.size() % 8; resto != 0) {
            alimentar(std::span(kZeros).first(8 - resto));
        }
        return;
    }
    alimentar(arquivo.subspan(fimSeguranca, imagem.inicioTabela - fimSeguranca));
    // Bytes after a table that is not at the end are not part of the table: they stay covered.
    alimentar(arquivo.subspan(imagem.inicioTabela + imagem.tamanhoTabela));
}

Sha256Digest DigestSha256(std::span<const std::uint8_t> arquivo, const ImagemPe& imagem) {
    Sha256Stream hash;
    // Hashing piece by piece gives the same digest as hashing the joined ranges, without copying
    // the file.
    PercorrerDigest(arquivo, imagem, [&](std::span<const std::uint8_t> trecho) { hash.Update(trecho); });
    return hash.Final();
}

Result<std::span<const std::uint8_t>> AssinaturaPkcs7(std::span<const std::uint8_t> arquivo,
                                                      const ImagemPe& imagem) {
    const auto tabela = arquivo.subspan(imagem.inicioTabela, imagem.tamanhoTabela);
    std::size_t pos = 0;
    // `pos` stays below the table's size after each step, so the subtraction cannot wrap. An empty
    // table skips the loop.
    while (tabela.size() - pos >= kCabecalhoCertificado) {
        const std::uint32_t comprimento = *u32(tabela, pos);
        const std::uint16_t tipo = *u16(tabela, pos + 6);
        // The length includes the 8-byte header; a smaller one would make the subtraction below
        // wrap.
        if (comprimento < kCabecalhoCertificado || comprimento > tabela.size() - pos) {
            return Failf("assinatura: pe: entrada da tabela de certificados fora da tabela");
        }
        if (tipo == kTipoPkcsSignedData) {
            // The first PKCS#7 entry wins. The span points into `arquivo` and is valid only as
            // long as those bytes are.
            return tabela.subspan(pos + kCabecalhoCertificado, comprimento - kCabecalhoCertificado);
        }
        // Entries are aligned on 8 bytes.
        const std::size_t proximo = (static_cast<std::size_t>(comprimento) + 7) & ~std::size_t{7};
        // Rounding can pass the table's end when the last entry is unpadded: 1005 becomes 1008.
        // That ends the search and is not an error.
        if (proximo >= tabela.size() - pos) break;
        pos += proximo;
    }
    // An empty span is a success meaning that no PKCS#7 entry was found, so callers must test for
    // it.
    return std::span<const std::uint8_t>{};
}

}  // namespace vorn::assinatura
