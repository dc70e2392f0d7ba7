// The signed and unsigned files made by tests/fixtures/assinatura/make-fixtures.sh, and what the script
// recorded about them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "assinatura/pe_image.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "tests/support/paths.hpp"

namespace vorn::assinatura::test {

inline std::string Fixture(const std::string& nome) {
    return std::string(vorn::test::kFixtures) + "/assinatura/" + nome;
}

inline Bytes LerFixture(const std::string& nome) {
    auto conteudo = ReadFile(PathFromUTF8(Fixture(nome)));
    EXPECT_TRUE(conteudo.has_value()) << nome;
    return conteudo ? Bytes(conteudo->begin(), conteudo->end()) : Bytes{};
}

// Lines "<name> <value>" or "<name> <algorithm> <value>" of a recorded file: name -> last word.
inline std::map<std::string, std::string> Registro(const std::string& arquivo) {
    std::map<std::string, std::string> out;
    auto texto = ReadFile(PathFromUTF8(Fixture(arquivo)));
    EXPECT_TRUE(texto.has_value()) << arquivo;
    std::istringstream linhas(texto.value_or(""));
    std::string linha;
    while (std::getline(linhas, linha)) {
        std::istringstream palavras(linha);
        std::string nome;
        std::string valor;
        palavras >> nome;
        for (std::string w; palavras >> w;) valor = w;
        if (!nome.empty()) out[nome] = valor;
    }
    return out;
}

inline std::string Impressao(const std::string& certificado) {
    return Registro("fingerprints.txt").at(certificado);
}

// signed.exe with one byte of the signer's signature value changed: the image digest still matches the signed
// content, but the signature over it no longer verifies.
inline Bytes ComAssinaturaAlterada() {
    Bytes b = LerFixture("signed.exe");
    auto imagem = LerImagemPe(b);
    EXPECT_TRUE(imagem.has_value());
    if (!imagem) return b;
    auto blob = AssinaturaPkcs7(b, *imagem);
    EXPECT_TRUE(blob.has_value() && blob->size() > 4 && (*blob)[1] == 0x82);
    if (!blob || blob->size() <= 4) return b;
    // The SignedData ends with the SignerInfo's signature value; the DER length says where.
    const std::size_t fim = imagem->inicioTabela + 8 + 4 + (((*blob)[2] << 8) | (*blob)[3]);
    b[fim - 5] ^= 0x01;
    return b;
}

// A file in the temporary folder, removed at the end of the test.
class ArquivoTemporario {
  public:
    ArquivoTemporario(const std::string& nome, const Bytes& conteudo)
        : caminho_(std::filesystem::temp_directory_path() / ("vorn-assinatura-" + nome)) {
        auto ok = WriteFileInPlace(caminho_, std::string(conteudo.begin(), conteudo.end()));
        EXPECT_TRUE(ok.has_value());
    }
    ~ArquivoTemporario() {
        std::error_code ec;
        std::filesystem::remove(caminho_, ec);
    }
    ArquivoTemporario(const ArquivoTemporario&) = delete;
    ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;
    [[nodiscard]] std::string Caminho() const { return PathToUTF8(caminho_); }

  private:
    std::filesystem::path caminho_;
};

}  // namespace vorn::assinatura::test
