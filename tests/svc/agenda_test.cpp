#include "svc/agenda.hpp"

#include <gtest/gtest.h>

namespace vorn::svc {
namespace {

using namespace std::chrono_literals;

const SteadyClock::time_point t0{};
SteadyClock::time_point em(Duration d) {
    return t0 + d;
}

Agenda nova() {
    return Agenda(t0, Periodos{.metricas = 5s,
                               .eventos = 20s,
                               .reenvio = 60s,
                               .atualizacao = 3600s,
                               .primeiraAtualizacao = 10s});
}

TEST(Agenda, NothingAtTheStartThenEachTimerOnItsPeriod) {
    Agenda a = nova();
    EXPECT_TRUE(a.Prontas(t0).empty());
    EXPECT_EQ(a.Proxima(), em(5s));
    EXPECT_EQ(a.Prontas(em(5s)), std::vector{Tarefa::Metricas});
    a.Servida(Tarefa::Metricas, em(5s));
    EXPECT_EQ(a.Proxima(), em(10s));
    // Metrics and the update are due together: both stay ready until served.
    EXPECT_EQ(a.Prontas(em(10s)), (std::vector{Tarefa::Metricas, Tarefa::Atualizacao}));
    a.Servida(Tarefa::Atualizacao, em(10s));
    EXPECT_EQ(a.Prontas(em(10s)), std::vector{Tarefa::Metricas});
    a.Servida(Tarefa::Metricas, em(10s));
    // The update timer is re-armed one full period after it was served.
    EXPECT_EQ(a.Proxima(), em(15s));
    EXPECT_TRUE(a.Prontas(em(3609s)).size() >= 1);
    for (Tarefa t : a.Prontas(em(3609s))) EXPECT_NE(t, Tarefa::Atualizacao);
    EXPECT_EQ(a.Prontas(em(3610s)).back(), Tarefa::Atualizacao);
}

// A job that runs for 37 s: one pending metrics tick, the missed ones dropped, the next on the 5-s grid.
TEST(Agenda, MissedTicksAreDroppedNotReplayed) {
    Agenda a = nova();
    ASSERT_EQ(a.Prontas(em(5s)), std::vector{Tarefa::Metricas});
    a.Servida(Tarefa::Metricas, em(5s));
    auto prontas = a.Prontas(em(42s));
    EXPECT_EQ(prontas, (std::vector{Tarefa::Metricas, Tarefa::Eventos, Tarefa::Atualizacao}));
    for (Tarefa t : prontas) a.Servida(t, em(42s));
    EXPECT_TRUE(a.Prontas(em(44s)).empty());
    EXPECT_EQ(a.Proxima(), em(45s));
}

TEST(Agenda, PeriodsAtTheClocksEndDoNotWrap) {
    const auto longe = SteadyClock::now() + 1h;
    EXPECT_EQ(Depois(longe, Duration::max()), SteadyClock::time_point::max());
    EXPECT_EQ(Depois(longe, 5s), longe + 5s);
    Agenda a(longe, Periodos{Duration::max(), Duration::max(), 60s, Duration::max(), Duration::max() - 1ns});
    EXPECT_EQ(a.Proxima(), longe + 60s);
    EXPECT_EQ(a.Prontas(longe + 60s), std::vector{Tarefa::Reenvio});
}

TEST(Agenda, FirstUpdateDelayIsWithinOnePeriod) {
    std::mt19937_64 rng(42);
    Duration menor = Duration::max(), maior = Duration::zero();
    for (int i = 0; i < 2000; ++i) {
        const Duration d = PrimeiroAtraso(3600s, rng);
        ASSERT_GE(d, Duration::zero());
        ASSERT_LT(d, Duration(3600s));
        menor = std::min(menor, d);
        maior = std::max(maior, d);
    }
    // Spread over the hour, not clustered at one end.
    EXPECT_LT(menor, Duration(60s));
    EXPECT_GT(maior, Duration(3540s));
}

}  // namespace
}  // namespace vorn::svc
