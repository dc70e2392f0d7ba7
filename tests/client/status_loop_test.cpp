/*
 * Runs statusLoop with callbacks that take the place of the service query, the display and the
 * wait. All three append to one list, so the test checks the order across them as well as the
 * texts.
 */
#include "client/status_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(StatusLoop, PrimeiraPassadaJaEDepoisACada10s) {
    std::vector<std::string> eventos;
    // One answer per pass: the failed query must show "não instalado" and let the loop go on, then
    // 2 shows Iniciando, 4 Rodando, 7 Desconhecido and 1 Parado.
    std::vector<Result<int>> respostas = {Failf("svcstatus: abrir serviço VornAgent: x"), 2, 4, 7, 1};
    std::size_t proxima = 0;
    const LacoDeStatus laco{
        .consultar =
            [&](std::string_view nome) {
                eventos.push_back("query " + std::string(nome));
                return respostas.at(proxima++);
            },
        .mostrar = [&](const std::string& linha,
                       const std::string& dica) { eventos.push_back(linha + " | " + dica); },
        .esperar =
            [&](std::chrono::milliseconds d) {
                eventos.push_back("wait " + std::to_string(d.count()));
                // False ends the loop. After the fifth query proxima is 5, equal to the size, so
                // the fifth wait is the last event and at() never runs past the end.
                return proxima < respostas.size();
            },
    };
    statusLoop(laco);
    EXPECT_THAT(
        eventos,
        ElementsAre("query VornAgent",
                    "Monitoramento: não instalado | Vorn Suporte \u2014 Monitoramento: não instalado",
                    "wait 10000", "query VornAgent",
                    "Monitoramento: Iniciando... | Vorn Suporte \u2014 Monitoramento: Iniciando...",
                    "wait 10000", "query VornAgent",
                    "Monitoramento: Rodando | Vorn Suporte \u2014 Monitoramento: Rodando", "wait 10000",
                    "query VornAgent",
                    "Monitoramento: Desconhecido | Vorn Suporte \u2014 Monitoramento: Desconhecido",
                    "wait 10000", "query VornAgent",
                    "Monitoramento: Parado | Vorn Suporte \u2014 Monitoramento: Parado", "wait 10000"));
}

}  // namespace
}  // namespace vorn::client
