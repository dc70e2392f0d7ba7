// Stand-ins for the client update's tests: an elevation that records what it would start (and can refuse
// or hold the caller), a download portal answered from memory behind the real portal client (so its
// redirect rule and caps apply), and the signed fixtures of this platform's package.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "assinatura/assinatura.hpp"
#include "atualizacao/atualizacao.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "elevate/elevate.hpp"
#include "tests/support/paths.hpp"
#include "transport/http.hpp"

namespace vorn::client::dubles {

class ElevadorDeTeste final : public elevate::Elevator {
  public:
    struct Chamada {
        std::string arquivo;
        std::string parametros;
    };

    Result<void> RunElevated(const std::string& file, const std::string& parameters) override {
        std::function<void()> antes;
        {
            std::lock_guard lock(mu_);
            chamadas_.push_back({file, parameters});
            antes = aoIniciar;
        }
        if (antes) antes();
        if (recusar) return Failf("elevate: permissão negada pelo usuário");
        return {};
    }
    Result<void> RunElevatedWait(const std::string&, const std::string&, std::chrono::milliseconds) override {
        return Failf("o fluxo de atualização não espera o pacote");
    }
    std::vector<Chamada> Chamadas() const {
        std::lock_guard lock(mu_);
        return chamadas_;
    }

    bool recusar = false;
    std::function<void()> aoIniciar;  // runs inside RunElevated, before it answers

  private:
    mutable std::mutex mu_;
    std::vector<Chamada> chamadas_;
};

// A portal whose replies are set per address; every request is recorded.
class PortalEmMemoria {
  public:
    struct Resposta {
        int status = 200;
        transport::HttpHeaders headers{};
        std::string body{};
    };

    void Responder(const std::string& url, Resposta r) {
        std::lock_guard lock(estado_->mu);
        estado_->respostas[url] = std::move(r);
    }
    // Requests to `url` wait until their context ends, as a download from a portal that stalls.
    void Segurar(const std::string& url) {
        std::lock_guard lock(estado_->mu);
        estado_->segurados.insert(url);
    }
    void Esquecer(const std::string& url) {
        std::lock_guard lock(estado_->mu);
        estado_->respostas.erase(url);
    }
    std::vector<std::string> Pedidos() const {
        std::lock_guard lock(estado_->mu);
        return estado_->pedidos;
    }
    // A new portal client whose requests this portal answers.
    std::unique_ptr<atualizacao::ClientePortal> Cliente() const {
        return std::make_unique<atualizacao::ClientePortal>(std::make_unique<Http>(estado_));
    }

  private:
    struct Estado {
        mutable std::mutex mu;
        std::map<std::string, Resposta> respostas;
        std::set<std::string> segurados;
        std::vector<std::string> pedidos;
    };

    // Answers with a stored reply, honouring the body limit as the real clients do.
    class Http final : public transport::HttpClient {
      public:
        explicit Http(std::shared_ptr<Estado> e) : e_(std::move(e)) {}

      protected:
        Result<transport::HttpResponse> exchange(const Context& ctx, const transport::HttpRequest& req,
                                                 const transport::BodyLimit& limite) const override {
            if (auto err = ctx.Err()) return Fail(*err);
            Resposta r{.status = 404, .body = "404 page not found\n"};
            bool segurar = false;
            {
                std::lock_guard lock(e_->mu);
                e_->pedidos.push_back(req.url);
                if (auto it = e_->respostas.find(req.url); it != e_->respostas.end()) r = it->second;
                segurar = e_->segurados.contains(req.url);
            }
            if (segurar) {
                ctx.Wait();
                return Fail(*ctx.Err());
            }
            transport::HttpResponse resp{.status = r.status, .headers = r.headers, .body = {}};
            if (limite.sink && limite.sinkFor && !limite.sinkFor(r.status, r.headers)) return resp;
            std::string_view corpo = r.body;
            if (corpo.size() > limite.max) {
                if (limite.overCap == transport::OverCap::kFail) return Fail(transport::ErrBodyTooLarge);
                corpo = corpo.substr(0, limite.max);
                resp.truncated = true;
            }
            if (limite.sink) {
                if (auto ok = limite.sink(corpo); !ok) return Fail(ok.error());
            } else {
                resp.body = std::string(corpo);
            }
            resp.bodyBytes = corpo.size();
            return resp;
        }

      private:
        std::shared_ptr<Estado> e_;
    };

    std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

inline std::string Fixture(const std::string& nome) {
    return std::string(vorn::test::kFixtures) + "/assinatura/" + nome;
}

inline std::string LerFixture(const std::string& nome) {
    auto conteudo = ReadFile(PathFromUTF8(Fixture(nome)));
    EXPECT_TRUE(conteudo.has_value()) << nome;
    return conteudo.value_or("");
}

// The fingerprint fingerprints.txt records for `certificado` ("signer", "other-signer").
inline std::string Impressao(const std::string& certificado) {
    const std::string texto = LerFixture("fingerprints.txt");
    const std::string chave = certificado + " ";
    for (std::size_t at = 0; at < texto.size();) {
        const std::size_t fim = std::min(texto.find('\n', at), texto.size());
        const std::string_view linha(texto.data() + at, fim - at);
        if (linha.starts_with(chave)) return std::string(linha.substr(chave.size()));
        at = fim + 1;
    }
    ADD_FAILURE() << "sem impressão de " << certificado;
    return {};
}

inline assinatura::Politica PoliticaDeTeste() {
    return assinatura::Politica{.impressoesAceitas = {Impressao("signer")},
                                .raizesConfiaveis = Fixture("ca.pem")};
}
inline constexpr const char* kAssinanteDeTeste = "Vorn Test Signer";

// This platform's package in its four forms. `assinatura` is the detached signature beside it (Linux), empty
// when there is none or the package carries its own (Windows).
struct Pacote {
    std::string bytes;
    std::string assinatura;
};
enum class Forma { Assinado, SemAssinatura, OutroAssinante, Adulterado };

inline bool PacoteEhPrograma() {
    return atualizacao::NomeDoPacote().ends_with(".exe");
}

inline Pacote PacoteDeTeste(Forma forma) {
    if (PacoteEhPrograma()) {
        switch (forma) {
            case Forma::Assinado:
                return {LerFixture("signed.exe"), ""};
            case Forma::SemAssinatura:
                return {LerFixture("unsigned.exe"), ""};
            case Forma::OutroAssinante:
                return {LerFixture("other-signer.exe"), ""};
            case Forma::Adulterado:
                return {LerFixture("tampered.exe"), ""};
        }
    }
    Pacote p{LerFixture("pacote.deb"), LerFixture("pacote.deb.p7s")};
    switch (forma) {
        case Forma::Assinado:
            break;
        case Forma::SemAssinatura:
            p.assinatura.clear();
            break;
        case Forma::OutroAssinante:
            p.assinatura = LerFixture("pacote-outro.p7s");
            break;
        case Forma::Adulterado:
            p.bytes[3] ^= 0x20;
            break;
    }
    return p;
}

inline std::string Sha256De(std::string_view s) {
    return HexEncode(Sha256(AsBytes(s)));
}

}  // namespace vorn::client::dubles
