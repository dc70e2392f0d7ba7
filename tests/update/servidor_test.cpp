// The monitoring-server way: latest release, download, exact hash, Ed25519 over version + "\n" + hash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/paths.hpp"
#include "tests/update/ambiente.hpp"

namespace vorn::update {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::RecordedRequest;

// Covers a server release from the version comparison and the key format to the download, the
// hash, the signature and the installed file. The parsing functions are called directly;
// ServidorTest sets the fake server's replies first, runs CheckAndApply through checar, then reads
// the outcome from the files, the requests, the log and the stub's record. Refusals end in
// esperarIntacto, which expects the old agent still in place and no restart.
TEST(IsNewer, ComparaPecasInteirasComoInteiros) {
    struct Caso {
        const char* candidata;
        const char* atual;
        bool nova;
    };
    // Pieces compare as numbers, so 0.10.0 is above 0.9.9 although it sorts below it as text. An
    // unreadable piece counts as 0 and leaves the others alone: "0.4.0\n" is 0.4.0, still above
    // 0.3.9, while "V1.0.0" is 0.0.0 and below 0.9.0.
    const Caso casos[] = {
        {"0.3.1", "0.3.0", true},
        {"v0.4", "0.3.9", true},
        {"0.3.0", "0.3.0", false},
        {"1.2.3-rc1", "1.2.2", false},  // "3-rc1" is not a plain integer: 1.2.0 (the portal reads 1.2.3)
        {"1.2.3.9", "1.2.2", false},    // the third piece "3.9" is not an integer either
        {"0.10.0", "0.9.9", true},
        {" 1.0.0", "0.3.0", false},  // no trimming: " 1" is not an integer
        {"0.4.0\n", "0.3.9", true},  // only the third piece is spoiled
        {"1.+2.0", "1.1.9", true},   // a sign is part of a plain integer
        {"1.-2.0", "1.0.0", false},
        {"V1.0.0", "0.9.0", false},                    // only a lowercase "v" is dropped
        {"99999999999999999999.0.0", "1.0.0", false},  // out of range reads as 0
    };
    for (const auto& c : casos) {
        EXPECT_EQ(isNewer(c.candidata, c.atual), c.nova) << c.candidata << " sobre " << c.atual;
    }
    EXPECT_EQ(parseVersion("v1.2.3-rc1"), (std::array<std::int64_t, 3>{1, 2, 0}));
    // Missing pieces count as 0.
    EXPECT_EQ(parseVersion("7"), (std::array<std::int64_t, 3>{7, 0, 0}));
}

// Decoding is strict: surrounding spaces, text after the padding and any length other than 32
// bytes are refused with one and the same error. "AAAA" is valid base64 but gives only three
// bytes.
TEST(ChaveDeRelease, SoBase64DeTrintaEDoisBytes) {
    for (const char* ruim : {"", "abc", "mIX7KMzKDM6LiQxFH4BdZXVJ6kwIisV3Lra75OiQ0a=", "AAAA",
                             "mIX7KMzKDM6LiQxFH4BdZXVJ6kwIisV3Lra75OiQ0aM=AAAA",
                             " mIX7KMzKDM6LiQxFH4BdZXVJ6kwIisV3Lra75OiQ0aM="}) {
        auto r = mustDecodePublicKey(ruim);
        ASSERT_FALSE(r) << ruim;
        EXPECT_EQ(r.error().Text(), "update: chave pública de release embutida é inválida");
    }
    EXPECT_TRUE(mustDecodePublicKey(teste::chaveDeTeste()));
    // This build's own key, which the agent checks when it starts.
    EXPECT_TRUE(CheckReleaseKey());
}

// One published release as the fixture script signed it.
struct Release {
    // The first four follow the order of the fields in release.txt, which the positional
    // initialization in releaseDeTeste depends on.
    std::string versao, sha256, assinatura, assinaturaCrlf, bytes;
};

// Returns an empty Release when a fixture is missing or the line does not have four fields. Tests
// that first assert the version "0.4.0" then stop there instead of failing later for an unclear
// reason.
Release releaseDeTeste() {
    const std::string pasta = std::string(vorn::test::kFixtures) + "/update/";
    Release r;
    auto linha = ReadFile(pasta + "release.txt");
    auto bytes = ReadFile(pasta + "novo-agente.bin");
    if (!linha || !bytes) return r;
    const auto campos = Split(TrimSpace(*linha), ' ');
    if (campos.size() != 4) return r;
    return Release{campos[0], campos[1], campos[2], campos[3], *bytes};
}

class ServidorTest : public teste::Instalacao {
  protected:
    // Hash and signature are passed apart from the release, so a test can announce a wrong one
    // while the server still delivers the right bytes.
    void publicar(const Release& r, const std::string& sha256, const std::string& assinatura) {
        servidor_.Reply(
            "GET", "/v1/agent/latest",
            {.status = 200,
             .body = fmt::format(
                 R"({{"version":"{}","sha256":"{}","signature":"{}","size_bytes":{},"notes":"n"}})", r.versao,
                 sha256, assinatura, r.bytes.size())});
        servidor_.Reply("GET", "/v1/agent/download/" + r.versao, {.status = 200, .body = r.bytes});
    }
    Result<void> checar() {
        // The added slash checks that a base address ending in one still gives "/v1/agent/latest"
        // and not a double slash.
        return CheckAndApply(Context::Background(), *http_, servidor_.BaseUrl() + "/", "chave-123", logger_,
                             ambiente_);
    }
    void esperarIntacto() {
        EXPECT_EQ(conteudo(executavel_), teste::kAntigo);
        EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
        EXPECT_FALSE(fs::exists(pasta_ / nomeAntigo()));
        EXPECT_TRUE(saidas_.empty());
        EXPECT_TRUE(registro().empty());
    }

    // Each test has its own copy, so changing a field does not affect the others.
    Release release_ = releaseDeTeste();
    FakeServer servidor_;
    std::unique_ptr<transport::HttpClient> http_ = transport::NewHttpClient();
};

TEST_F(ServidorTest, VersaoRevertidaSoEhSuperadaPorUmaMaisNova) {
    ASSERT_EQ(release_.versao, "0.4.0");
    fs::create_directories(ambiente_.dadosDir / "update");
    publicar(release_, release_.sha256, release_.assinatura);

    // The line break is not part of the version: the message below shows the plain 0.4.0.
    ASSERT_TRUE(WriteFileInPlace(ambiente_.dadosDir / "update" / "revertida", "0.4.0\n"));
    ASSERT_TRUE(checar());
    esperarIntacto();
    EXPECT_EQ(servidor_.Requests().size(), 1U);  // the release was not downloaded
    EXPECT_THAT(
        mensagens(),
        testing::Contains("update: versão 0.4.0 ignorada: a versão 0.4.0 foi revertida nesta máquina"));

    // The reverted version acts as a lower bound, not as a ban on updates: 0.4.0 is above 0.3.9,
    // so the same release is now installed.
    ASSERT_TRUE(WriteFileInPlace(ambiente_.dadosDir / "update" / "revertida", "0.3.9\n"));
    ASSERT_TRUE(checar());
    EXPECT_EQ(conteudo(executavel_), release_.bytes);
}

TEST_F(ServidorTest, ReleaseAssinadaEhInstaladaEOServicoReiniciado) {
    ASSERT_EQ(release_.versao, "0.4.0");
    publicar(release_, release_.sha256, release_.assinatura);
    auto r = checar();
    ASSERT_TRUE(r) << r.error().Text();

    EXPECT_EQ(conteudo(executavel_), release_.bytes);
    EXPECT_EQ(conteudo(pasta_ / nomeAntigo()), teste::kAntigo);
    EXPECT_FALSE(fs::exists(pasta_ / nomeNovo()));
    // A single line also shows that the downloaded file is not asked for its version here, as it
    // is in the portal way.
    EXPECT_EQ(registroCom(1), std::vector<std::string>{argumentosDoReinicio()});
    EXPECT_EQ(saidas_, std::vector<int>{0});

    const auto reqs = servidor_.Requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].target, "/v1/agent/latest");
    EXPECT_EQ(reqs[1].target, "/v1/agent/download/0.4.0");
    for (const auto& q : reqs) {
        EXPECT_EQ(q.Header("Authorization"), "Bearer chave-123");
        // The machine identifies itself with the bearer key alone; these requests carry no
        // signature header.
        EXPECT_EQ(q.HeaderCount("X-Vorn-Signature"), 0U);
    }
    const auto m = mensagens();
    ASSERT_EQ(m.size(), 4U);
    EXPECT_EQ(m[0], "update: nova versão disponível: 0.4.0 (atual: 0.3.0)");
    EXPECT_EQ(m[1], "update: versão 0.4.0 verificada (hash e assinatura conferem), aplicando");
    // The log names the resolved path, so the expected folder is resolved too.
    EXPECT_EQ(m[2], fmt::format("update: binário trocado (backup em {}), reiniciando serviço",
                                PathToUTF8(fs::canonical(pasta_) / nomeAntigo())));
    EXPECT_TRUE(m[3].starts_with("update: ") && m[3].ends_with(", encerrando processo atual")) << m[3];
}

// A 404 from the latest-release address means that nothing is published. It counts as success, so
// a routine check leaves no log line.
TEST_F(ServidorTest, SemReleasePublicadaNaoEhErroENadaEhLogado) {
    servidor_.Reply("GET", "/v1/agent/latest", {.status = 404, .body = "404 page not found\n"});
    auto r = checar();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(mensagens().empty());
    EXPECT_EQ(servidor_.Requests().size(), 1U);
    esperarIntacto();
}

TEST_F(ServidorTest, VersaoQueNaoEhMaisNovaNaoEhBaixada) {
    // The signature no longer fits this version, but that is never reached: the comparison with
    // 0.3.0 ends the check after one request.
    release_.versao = "0.3.0";
    publicar(release_, release_.sha256, release_.assinatura);
    ASSERT_TRUE(checar());
    EXPECT_EQ(servidor_.Requests().size(), 1U);
    EXPECT_TRUE(mensagens().empty());
    esperarIntacto();
}

// The announced hash is compared as text with the lowercase one computed from the download. The
// signature would not fit the uppercase text either, so the message also shows that the hash is
// compared first.
TEST_F(ServidorTest, HashEmMaiusculasEhRecusadoMesmoComOArquivoCerto) {
    const std::string maiusculas = ToUpperASCII(release_.sha256);
    publicar(release_, maiusculas, release_.assinatura);
    auto r = checar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              fmt::format("update: hash não confere (esperado {}, obtido {}) — atualização descartada",
                          maiusculas, release_.sha256));
    esperarIntacto();
}

TEST_F(ServidorTest, AssinaturaSobreVersaoEHashUnidosPorCrlfNaoConfere) {
    // The hash is right, so the check gets as far as the signature, which was made with "\r\n"
    // between version and hash instead of "\n".
    publicar(release_, release_.sha256, release_.assinaturaCrlf);
    auto r = checar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "update: assinatura inválida — atualização rejeitada, binário descartado");
    esperarIntacto();

    // The same signature checked by another key fails the same way.
    ambiente_.chavePublica = Base64Encode(Bytes(32, 7));
    // Publishes the regular signature again, so only the key is wrong. The replacement key has 32
    // bytes and therefore passes the format check, leaving the signature itself to fail.
    publicar(release_, release_.sha256, release_.assinatura);
    auto outra = checar();
    ASSERT_FALSE(outra);
    EXPECT_EQ(outra.error().Text(),
              "update: assinatura inválida — atualização rejeitada, binário descartado");
    esperarIntacto();
}

TEST_F(ServidorTest, AssinaturaForaDeBase64EhRecusada) {
    // The "!" is outside the base64 alphabet. This gets an error of its own, distinct from a
    // well-formed signature that does not match.
    publicar(release_, release_.sha256, "nao-e-base64!");
    auto r = checar();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("update: assinatura em formato inválido: ")) << r.error().Text();
    esperarIntacto();
}

TEST_F(ServidorTest, OutrosStatusTrazemCodigoECorpo) {
    servidor_.Reply("GET", "/v1/agent/latest", {.status = 500, .body = std::string(3000, 'e')});
    auto r = checar();
    ASSERT_FALSE(r);
    // Only the first 2048 bytes of the 3000 sent appear, which bounds the error text whatever the
    // server answers.
    EXPECT_EQ(r.error().Text(), "update: consultar versão mais nova: status 500: " + std::string(2048, 'e'));

    publicar(release_, release_.sha256, release_.assinatura);
    // Must come after publicar, which sets a good reply for this same address.
    servidor_.Reply("GET", "/v1/agent/download/0.4.0", {.status = 403, .body = "proibido"});
    auto baixar = checar();
    ASSERT_FALSE(baixar);
    EXPECT_EQ(baixar.error().Text(), "update: baixar versão 0.4.0: status 403: proibido");

    // A version of the wrong JSON type is an error and is not taken for the absence of a release.
    servidor_.Reply("GET", "/v1/agent/latest", {.status = 200, .body = R"({"version":4})"});
    auto json = checar();
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().Text().starts_with("update: consultar versão mais nova: "))
        << json.error().Text();
    esperarIntacto();
}

// The version comes from the server: in the download address it is one path segment whatever it holds, so
// it cannot reach another endpoint with the machine's key.
TEST_F(ServidorTest, VersaoVaiNoEnderecoDoDownloadComoUmSoSegmento) {
    // Answers every address, so a wrongly built one shows up in the recorded target instead of as
    // a failed download.
    servidor_.HandleAny([](const RecordedRequest&) { return FakeReply{.status = 200, .body = "bytes"}; });
    // Each slash becomes %2F, so the dots between slashes can stay as they are. A version that is
    // only ".." would itself be a step up the path, so there the dots are encoded too.
    const struct {
        const char* versao;
        const char* alvo;
    } casos[] = {
        {"0.4.0", "/v1/agent/download/0.4.0"},
        {"0.4.0/../../support/tickets", "/v1/agent/download/0.4.0%2F..%2F..%2Fsupport%2Ftickets"},
        {"..", "/v1/agent/download/%2E%2E"},
        {"1.0 beta?x#y", "/v1/agent/download/1.0%20beta%3Fx%23y"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.versao);
        // Called directly because checar would not get this far for "..", which has no readable
        // number and so is not newer than 0.3.0.
        auto r = downloadBinary(Context::Background(), *http_, servidor_.BaseUrl(), "chave-123", c.versao);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, "bytes");
        // Requests pile up over the loop, so the last one belongs to this case.
        EXPECT_EQ(servidor_.Requests().back().target, c.alvo);
    }
}

}  // namespace
}  // namespace vorn::update
