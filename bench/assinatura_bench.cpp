// The Authenticode check of a 20 MiB program, as the agent runs it on each downloaded update.
//
// At start-up the unsigned test program gets a 20 MiB initialised-data section appended (headers updated, so
// it stays a well-formed PE) and is signed with the test signer by osslsigncode, into a temporary folder.
// Without osslsigncode every benchmark here is skipped.
//
// BM_ConferirDe is the whole check with the build's accepted fingerprints and expected signer: reading the
// file, the image digest, the PKCS#7 signature, the chain against the system's roots and the pin.
// BM_DigestImagem is the image digest alone over the bytes in memory, and BM_LerArquivo the read alone, so
// the rest of the check's time is the signature and the chain.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "assinatura/assinatura.hpp"
#include "assinatura/pe_image.hpp"
#include "base/context.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

constexpr std::size_t kTamanhoAlvo = 20u << 20;
const fs::path kFixtures = fs::path(VORN_FIXTURES) / "assinatura";

std::uint32_t ler32(const std::string& b, std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + i])) << (8 * i);
    return v;
}
std::uint16_t ler16(const std::string& b, std::size_t off) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[off]) |
                                      (static_cast<unsigned char>(b[off + 1]) << 8));
}
void escrever32(std::string& b, std::size_t off, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void escrever16(std::string& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
}
std::uint32_t alinhar(std::uint32_t v, std::uint32_t a) {
    return (v + a - 1) / a * a;
}

// The program with one more section of `tamanho` bytes of varied data at its end, or an error text. The
// section headers must have room for one more entry, as the linker's 0x400 bytes of headers leave.
Result<std::string> comSecaoExtra(std::string pe, std::uint32_t tamanho) {
    const std::size_t coff = ler32(pe, 0x3C) + 4;
    const std::uint16_t secoes = ler16(pe, coff + 2);
    const std::size_t opcional = coff + 20;
    const std::size_t tabela = opcional + ler16(pe, coff + 16);
    const std::uint32_t alinhamentoSecao = ler32(pe, opcional + 32);
    const std::uint32_t alinhamentoArquivo = ler32(pe, opcional + 36);
    const std::uint32_t tamanhoCabecalhos = ler32(pe, opcional + 60);
    const std::size_t nova = tabela + std::size_t{secoes} * 40;
    if (nova + 40 > tamanhoCabecalhos) return Failf("no room for another section header");
    for (std::size_t i = nova; i < nova + 40; ++i) {
        if (pe[i] != '\0') return Failf("the bytes after the section headers are in use");
    }
    std::uint32_t fimVirtual = 0;
    for (std::size_t s = 0; s < secoes; ++s) {
        const std::size_t h = tabela + s * 40;
        fimVirtual = std::max(fimVirtual, alinhar(ler32(pe, h + 12) + ler32(pe, h + 8), alinhamentoSecao));
    }

    const std::uint32_t inicioDados = alinhar(static_cast<std::uint32_t>(pe.size()), alinhamentoArquivo);
    const std::uint32_t tamanhoDados = alinhar(tamanho, alinhamentoArquivo);
    pe.resize(inicioDados, '\0');
    pe.reserve(std::size_t{inicioDados} + tamanhoDados);
    std::uint32_t x = 0x9E3779B9;  // xorshift: data that does not compress away, as a real payload's
    for (std::uint32_t i = 0; i < tamanhoDados; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pe += static_cast<char>(x & 0xFF);
    }

    std::copy_n(".payload", 8, pe.begin() + static_cast<std::ptrdiff_t>(nova));
    escrever32(pe, nova + 8, tamanho);
    escrever32(pe, nova + 12, fimVirtual);
    escrever32(pe, nova + 16, tamanhoDados);
    escrever32(pe, nova + 20, inicioDados);
    escrever32(pe, nova + 36, 0x40000040);  // IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
    escrever16(pe, coff + 2, static_cast<std::uint16_t>(secoes + 1));
    escrever32(pe, opcional + 8, ler32(pe, opcional + 8) + tamanhoDados);            // SizeOfInitializedData
    escrever32(pe, opcional + 56, alinhar(fimVirtual + tamanho, alinhamentoSecao));  // SizeOfImage
    return pe;
}

std::optional<fs::path> noPath(std::string_view programa) {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : Split(path != nullptr ? path : "/usr/bin:/bin", ':')) {
        const fs::path p = fs::path(dir) / programa;
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// The signed 20 MiB program, made once; `erro` says why there is none.
struct ProgramaGrande {
    fs::path pasta;
    fs::path assinado;
    std::string erro;

    ProgramaGrande() {
        std::string modelo = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
        if (mkdtemp(modelo.data()) == nullptr) {
            erro = "no temporary folder";
            return;
        }
        pasta = modelo;
        erro = fazer();
    }
    ~ProgramaGrande() {
        std::error_code ec;
        if (!pasta.empty()) fs::remove_all(pasta, ec);
    }
    ProgramaGrande(const ProgramaGrande&) = delete;
    ProgramaGrande& operator=(const ProgramaGrande&) = delete;

  private:
    std::string fazer() {
        const auto osslsigncode = noPath("osslsigncode");
        if (!osslsigncode) {
            return "osslsigncode is not installed (apt-get install osslsigncode): it signs the 20 MiB test "
                   "program";
        }
        auto original = ReadFile(kFixtures / "unsigned.exe");
        if (!original) return original.error().Text();
        auto grande = comSecaoExtra(std::move(*original), static_cast<std::uint32_t>(kTamanhoAlvo - 0x2000));
        if (!grande) return "growing unsigned.exe: " + grande.error().Text();
        const fs::path semAssinatura = pasta / "grande.exe";
        std::ofstream(semAssinatura, std::ios::binary) << *grande;

        auto folha = ReadFile(kFixtures / "signer.pem");
        auto raiz = ReadFile(kFixtures / "ca.pem");
        if (!folha || !raiz) return "reading the test certificates";
        const fs::path cadeia = pasta / "cadeia.pem";
        std::ofstream(cadeia, std::ios::binary) << *folha << *raiz;

        assinado = pasta / "grande-assinado.exe";
        const ProcessSpec assinar{
            osslsigncode->string(),
            {"sign", "-certs", cadeia.string(), "-key", (kFixtures / "signer.key").string(), "-h", "sha256",
             "-n", "Vorn bench", "-time", "1704067200", "-in", semAssinatura.string(), "-out",
             assinado.string()},
            {}};
        auto r = RunProcess(Context::Background(), assinar, std::chrono::minutes(2));
        if (!r) return "osslsigncode: " + r.error().Text();
        if (r->exitCode != 0) return "osslsigncode sign: exit status " + std::to_string(r->exitCode);
        // Checked once here so that no benchmark times a check that fails early.
        auto conferido = assinatura::ConferirDe(PathToUTF8(assinado), assinatura::AssinanteEsperado());
        if (!conferido) return "the signed 20 MiB program does not pass: " + conferido.error().Text();
        return {};
    }
};

const ProgramaGrande& programa() {
    static const ProgramaGrande p;
    return p;
}

void BM_ConferirDe(benchmark::State& state) {
    const auto& p = programa();
    if (!p.erro.empty()) {
        state.SkipWithError(p.erro.c_str());
        return;
    }
    const std::string caminho = PathToUTF8(p.assinado);
    std::string erro;
    for (auto _ : state) {
        auto r = assinatura::ConferirDe(caminho, assinatura::AssinanteEsperado());
        if (!r) {
            erro = r.error().Text();
            state.SkipWithError(erro.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(p.assinado)) / (1 << 20);
}
BENCHMARK(BM_ConferirDe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DigestImagem(benchmark::State& state) {
    const auto& p = programa();
    if (!p.erro.empty()) {
        state.SkipWithError(p.erro.c_str());
        return;
    }
    const auto conteudo = ReadFile(p.assinado);
    if (!conteudo) {
        state.SkipWithError(conteudo.error().Text().c_str());
        return;
    }
    const auto bytes = AsBytes(*conteudo);
    for (auto _ : state) {
        auto imagem = assinatura::LerImagemPe(bytes);
        if (!imagem || imagem->tamanhoTabela == 0) {
            state.SkipWithError("the signed program's headers do not read as a signed PE");
            break;
        }
        auto digest = assinatura::DigestSha256(bytes, *imagem);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DigestImagem)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LerArquivo(benchmark::State& state) {
    const auto& p = programa();
    if (!p.erro.empty()) {
        state.SkipWithError(p.erro.c_str());
        return;
    }
    for (auto _ : state) {
        auto conteudo = ReadFile(p.assinado);
        if (!conteudo) {
            state.SkipWithError(conteudo.error().Text().c_str());
            break;
        }
        benchmark::DoNotOptimize(conteudo);
    }
}
BENCHMARK(BM_LerArquivo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
