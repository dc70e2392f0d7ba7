// The PKCS#7 SignedData of an Authenticode signature as the Linux check reads it (OpenSSL's DER parser,
// then our reading of the SpcIndirectDataContent, the image digest comparison, the signature, the chain and
// the signer's name). Input: the DER blob. It is put in the certificate table of the test program
// tests/fixtures/assinatura/signed.exe, so the image digest of a seed still matches and mutations reach the
// signature's own parsing; the file is written to a private temporary folder and checked against the
// test root and the test signer's pin.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "assinatura/assinatura.hpp"
#include "assinatura/pe_image.hpp"
#include "base/files.hpp"

using namespace vorn;

namespace {

struct Ambiente {
    std::vector<std::uint8_t> imagem;  // signed.exe up to its certificate table
    std::size_t entradaSeguranca = 0;
    assinatura::Politica politica;
    std::filesystem::path pasta;
    std::string arquivo;

    Ambiente() {
        const std::string fixtures = std::string(VORN_FIXTURES) + "/assinatura/";
        auto exe = ReadFile(fixtures + "signed.exe");
        if (!exe) std::abort();
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(exe->data()),
                                                  exe->size());
        auto pe = assinatura::LerImagemPe(bytes);
        if (!pe || pe->inicioTabela == 0) std::abort();
        imagem.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pe->inicioTabela));
        entradaSeguranca = pe->offsetSeguranca;
        politica.impressoesAceitas = {"b84750f1f310caec0a74357f6d36d528543f33fecd8dbec011fc30e7e8b07434"};
        politica.raizesConfiaveis = fixtures + "ca.pem";
        std::string modelo =
            (std::filesystem::temp_directory_path() / "vorn-fuzz-authenticode.XXXXXX").string();
        if (mkdtemp(modelo.data()) == nullptr) std::abort();
        pasta = modelo;
        arquivo = (pasta / "assinado.exe").string();
    }
    ~Ambiente() {
        std::error_code ec;
        std::filesystem::remove_all(pasta, ec);
    }
};

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Ambiente amb;
    if (size > 1 << 20) return 0;

    // WIN_CERTIFICATE: dwLength, wRevision 0x0200, wCertificateType 2 (PKCS#7 SignedData), the blob, then
    // zero bytes up to a multiple of 8, as signing tools write it.
    std::vector<std::uint8_t> arquivo = amb.imagem;
    const std::size_t entrada = 8 + size;
    const std::size_t tabela = (entrada + 7) / 8 * 8;
    arquivo.resize(amb.imagem.size() + tabela, 0);
    Put32(arquivo, amb.imagem.size(), static_cast<std::uint32_t>(entrada));
    arquivo[amb.imagem.size() + 4] = 0x00;
    arquivo[amb.imagem.size() + 5] = 0x02;
    arquivo[amb.imagem.size() + 6] = 0x02;
    if (size > 0) std::memcpy(arquivo.data() + amb.imagem.size() + 8, data, size);
    Put32(arquivo, amb.entradaSeguranca, static_cast<std::uint32_t>(amb.imagem.size()));
    Put32(arquivo, amb.entradaSeguranca + 4, static_cast<std::uint32_t>(tabela));

    {
        std::ofstream out(amb.arquivo, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(arquivo.data()),
                  static_cast<std::streamsize>(arquivo.size()));
        if (!out) std::abort();
    }
    (void)assinatura::Conferir(amb.arquivo, amb.politica);
    return 0;
}
