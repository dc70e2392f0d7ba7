#include "assinatura/pe_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "tests/assinatura/fixtures.hpp"

namespace vorn::assinatura {
namespace {

using test::LerFixture;

std::uint32_t Ler32(const Bytes& b, std::size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
void Gravar32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Offsets in the fixture (a PE32+ image): the optional header and its security directory entry.
std::size_t Opcional(const Bytes& b) {
    return Ler32(b, 0x3C) + 24;
}
std::size_t Seguranca(const Bytes& b) {
    return Opcional(b) + 112 + 4 * 8;
}

std::string Digest(const Bytes& arquivo) {
    auto imagem = LerImagemPe(arquivo);
    EXPECT_TRUE(imagem.has_value()) << (imagem ? "" : imagem.error().Text());
    return imagem ? HexEncode(DigestSha256(arquivo, *imagem)) : "";
}

TEST(ImagemPe, DigestIsTheOneOsslsigncodeComputed) {
    const auto registro = test::Registro("digests.txt");
    ASSERT_EQ(registro.size(), 4u);
    for (const auto& [arquivo, digest] : registro) {
        EXPECT_EQ(Digest(LerFixture(arquivo)), digest) << arquivo;
    }
    // One changed byte of code is a different image.
    EXPECT_NE(registro.at("tampered.exe"), registro.at("signed.exe"));
}

TEST(ImagemPe, UnsignedFileHasTheDigestItsSignatureCarries) {
    // Signing changes the checksum and the security directory entry and appends the table: none of them
    // count.
    const Bytes unsigned_ = LerFixture("unsigned.exe");
    EXPECT_EQ(Digest(unsigned_), test::Registro("digests.txt").at("signed.exe"));
    auto imagem = LerImagemPe(unsigned_);
    ASSERT_TRUE(imagem.has_value());
    EXPECT_EQ(imagem->tamanhoTabela, 0u);

    // An unsigned file whose size is not a multiple of 8 is hashed as if padded with zeros.
    Bytes impar = unsigned_;
    impar.insert(impar.end(), {'a', 'b', 'c'});
    Bytes preenchido = impar;
    preenchido.resize(preenchido.size() + 5, 0);
    EXPECT_EQ(Digest(impar), Digest(preenchido));
    EXPECT_NE(Digest(impar), Digest(unsigned_));
}

TEST(ImagemPe, FindsTheSignatureInTheCertificateTable) {
    const Bytes signed_ = LerFixture("signed.exe");
    auto imagem = LerImagemPe(signed_);
    ASSERT_TRUE(imagem.has_value());
    EXPECT_EQ(imagem->inicioTabela + imagem->tamanhoTabela, signed_.size());
    auto blob = AssinaturaPkcs7(signed_, *imagem);
    ASSERT_TRUE(blob.has_value());
    ASSERT_GT(blob->size(), 2u);
    EXPECT_EQ((*blob)[0], 0x30);  // a DER SEQUENCE: the ContentInfo
    EXPECT_EQ(blob->data(), signed_.data() + imagem->inicioTabela + 8);
}

TEST(ImagemPe, MalformedHeadersAreErrors) {
    const Bytes unsigned_ = LerFixture("unsigned.exe");
    const Bytes signed_ = LerFixture("signed.exe");
    ASSERT_GT(unsigned_.size(), 0x200u);
    struct Caso {
        const char* nome;
        std::function<Bytes()> fazer;
    };
    const std::vector<Caso> casos = {
        {"vazio", [] { return Bytes{}; }},
        {"so MZ",
         [] {
             return Bytes{'M', 'Z', 0, 0};
         }},
        {"sem MZ",
         [&] {
             Bytes b = unsigned_;
             b[0] = 'X';
             return b;
         }},
        {"cabecalho DOS truncado", [&] { return Bytes(unsigned_.begin(), unsigned_.begin() + 0x3E); }},
        {"e_lfanew apos o fim",
         [&] {
             Bytes b = unsigned_;
             Gravar32(b, 0x3C, 0xFFFFFFF0);
             return b;
         }},
        {"cabecalho PE truncado",
         [&] { return Bytes(unsigned_.begin(), unsigned_.begin() + Ler32(unsigned_, 0x3C) + 10); }},
        {"cabecalho opcional truncado",
         [&] {
             return Bytes(unsigned_.begin(),
                          unsigned_.begin() + static_cast<std::ptrdiff_t>(Opcional(unsigned_) + 100));
         }},
        {"sem assinatura PE",
         [&] {
             Bytes b = unsigned_;
             b[Ler32(b, 0x3C)] = 'X';
             return b;
         }},
        {"tamanho do opcional enorme",
         [&] {
             Bytes b = unsigned_;
             b[Ler32(b, 0x3C) + 20] = 0xFF;
             b[Ler32(b, 0x3C) + 21] = 0xFF;
             return b;
         }},
        {"magic desconhecido",
         [&] {
             Bytes b = unsigned_;
             b[Opcional(b)] = 0x07;
             return b;
         }},
        {"sem diretorio de seguranca",
         [&] {
             Bytes b = unsigned_;
             Gravar32(b, Opcional(b) + 108, 4);
             return b;
         }},
        {"tabela apos o fim",
         [&] {
             Bytes b = unsigned_;
             Gravar32(b, Seguranca(b), static_cast<std::uint32_t>(b.size() - 8));
             Gravar32(b, Seguranca(b) + 4, 0x1000);
             return b;
         }},
        {"tabela com soma que transborda",
         [&] {
             Bytes b = unsigned_;
             Gravar32(b, Seguranca(b), 0xFFFFFFF0);
             Gravar32(b, Seguranca(b) + 4, 0x20);
             return b;
         }},
        {"tabela sobre os cabecalhos",
         [&] {
             Bytes b = signed_;
             Gravar32(b, Seguranca(b), 0x40);
             return b;
         }},
        {"assinado e truncado", [&] { return Bytes(signed_.begin(), signed_.end() - 1); }},
    };
    for (const auto& c : casos) {
        const Bytes b = c.fazer();
        auto imagem = LerImagemPe(b);
        EXPECT_FALSE(imagem.has_value()) << c.nome;
        if (!imagem) {
            EXPECT_TRUE(imagem.error().Text().starts_with("assinatura: pe: ")) << imagem.error().Text();
        }
    }
}

TEST(ImagemPe, CertificateEntryLengthMustStayInsideTheTable) {
    const Bytes signed_ = LerFixture("signed.exe");
    auto imagem = LerImagemPe(signed_);
    ASSERT_TRUE(imagem.has_value());
    for (std::uint32_t comprimento :
         {0u, 7u, static_cast<std::uint32_t>(imagem->tamanhoTabela + 1), 0xFFFFFFFFu}) {
        Bytes b = signed_;
        Gravar32(b, imagem->inicioTabela, comprimento);
        auto blob = AssinaturaPkcs7(b, *imagem);
        EXPECT_FALSE(blob.has_value()) << comprimento;
    }
    // A table holding only an entry of another type carries no signature.
    Bytes b = signed_;
    b[imagem->inicioTabela + 6] = 0x01;  // WIN_CERT_TYPE_X509
    auto blob = AssinaturaPkcs7(b, *imagem);
    ASSERT_TRUE(blob.has_value());
    EXPECT_TRUE(blob->empty());
}

}  // namespace
}  // namespace vorn::assinatura
