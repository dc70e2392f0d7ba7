// A temporary installation for the update tests: an old agent file, a data directory, the stub program as
// restart helper and as the watchdog over a swap, and an exit that only records its status.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "logging/logging.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "update/passos.hpp"

namespace vorn::update::teste {

inline const std::string kStub = vorn::test::kUpdateStub;
inline const std::string kAntigo = "agente antigo 0.3.0\n";

inline std::string chaveDeTeste() {
    auto chave = ReadFile(std::string(vorn::test::kFixtures) + "/update/release-test.pub.b64");
    return chave ? std::string(TrimSpace(*chave)) : std::string();
}

class Instalacao : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(pasta_);
        ASSERT_TRUE(WriteFileInPlace(executavel_, kAntigo));
        registroEnv_.emplace("VORN_STUB_REGISTRO", PathToUTF8(registro_).c_str());
        ambiente_ = AmbientePadrao(dir_.Path() / "dados");
        ambiente_.versaoAtual = "0.3.0";
        ambiente_.chavePublica = chaveDeTeste();
        ambiente_.executavel = executavel_;
        ambiente_.reinicio.program = kStub;
        ambiente_.vigia = [](const fs::path& anterior, const fs::path& dados, std::chrono::seconds) {
            return ProcessSpec{.program = kStub,
                               .args = {"rollback-check", PathToUTF8(anterior), PathToUTF8(dados)},
                               .rawCommandLine = {}};
        };
        ambiente_.encerrar = [this](int status) { saidas_.push_back(status); };
    }

    [[nodiscard]] std::string conteudo(const fs::path& p) const {
        auto c = ReadFile(p);
        return c ? *c : std::string("<ausente>");
    }
    // Lines the stub wrote, one per run: the watchdog's runs (first argument "rollback-check") or the others.
    [[nodiscard]] std::vector<std::string> linhas(bool daVigia) const {
        auto c = ReadFile(registro_);
        if (!c) return {};
        std::vector<std::string> escolhidas;
        for (auto& linha : Split(*c, '\n')) {
            if (!linha.empty() && linha.starts_with("rollback-check|") == daVigia)
                escolhidas.push_back(linha);
        }
        return escolhidas;
    }
    [[nodiscard]] std::vector<std::string> registro() const { return linhas(false); }
    [[nodiscard]] std::vector<std::string> vigias() const { return linhas(true); }
    // The restart helper and the watchdog may run detached: waits (bounded) until `n` such lines are there.
    [[nodiscard]] std::vector<std::string> linhasCom(bool daVigia, std::size_t n) const {
        const CancelScope prazo = WithTimeout(Context::Background(), std::chrono::seconds(20));
        while (linhas(daVigia).size() < n && prazo.Ctx().WaitFor(std::chrono::milliseconds(10))) {
        }
        return linhas(daVigia);
    }
    [[nodiscard]] std::vector<std::string> registroCom(std::size_t n) const { return linhasCom(false, n); }
    [[nodiscard]] std::vector<std::string> vigiasCom(std::size_t n) const { return linhasCom(true, n); }
    [[nodiscard]] std::vector<std::string> mensagens() const { return log_->Messages(); }
    // The restart helper's arguments as the stub records them.
    [[nodiscard]] static std::string argumentosDoReinicio() {
        const ProcessSpec helper = AmbientePadrao({}).reinicio;
        if (!helper.rawCommandLine.empty()) {
            return "/C|timeout /t 2 >NUL & sc stop VornAgent & sc start VornAgent";
        }
        std::string linha;
        for (const auto& a : helper.args) linha += (linha.empty() ? "" : "|") + a;
        return linha;
    }

    test::TempDir dir_;
    fs::path pasta_ = dir_.Path() / "instalacao";
    fs::path executavel_ = pasta_ / test::kAgentName;
    fs::path registro_ = dir_.Path() / "registro.txt";
    std::optional<test::EnvGuard> registroEnv_;
    Ambiente ambiente_;
    std::vector<int> saidas_;
    std::shared_ptr<logging::MemoryWriter> log_ = std::make_shared<logging::MemoryWriter>();
    logging::Logger logger_{log_};
};

}  // namespace vorn::update::teste
