// The monitoring loop's four timers on the monotonic clock, so tests with a fake clock run hours of the loop
// in milliseconds and a wall clock set back or forth does not move them.
//
// The three periodic timers behave like tickers that hold at most one pending tick: when a job runs longer
// than a period, the ticks it missed are dropped, not replayed, and the next one falls on the period's
// grid. The update timer fires once after its first delay and is re-armed for one full period each time its
// job is launched.
#pragma once

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "base/context.hpp"

namespace vorn::svc {

// `t + d`, or the clock's end when that does not fit.
[[nodiscard]] SteadyClock::time_point Depois(SteadyClock::time_point t, Duration d);

enum class Tarefa { Metricas, Eventos, Reenvio, Atualizacao };

struct Periodos {
    Duration metricas;
    Duration eventos;
    Duration reenvio;
    Duration atualizacao;
    Duration primeiraAtualizacao;  // from zero (inclusive) to one update period (exclusive)
};

class Agenda {
  public:
    Agenda(SteadyClock::time_point inicio, const Periodos& p);

    // The timers due at `agora`, pending ticks included, in a fixed order. A timer stays in the list until
    // it is served.
    [[nodiscard]] std::vector<Tarefa> Prontas(SteadyClock::time_point agora);
    // The job of `t` is being run at `agora`: its pending tick is consumed and the update timer re-armed.
    void Servida(Tarefa t, SteadyClock::time_point agora);
    // When the next timer fires (the clock's end when none is armed); pending ticks are not counted.
    [[nodiscard]] SteadyClock::time_point Proxima() const;

  private:
    struct Timer {
        Duration periodo;
        SteadyClock::time_point
            proxima;  // next firing; the clock's end while the update timer waits to be served
        bool pendente = false;
        bool periodico = true;
    };
    std::array<Timer, 4> timers_;
};

// The update timer's first delay, drawn uniformly from [0, periodo).
[[nodiscard]] Duration PrimeiroAtraso(Duration periodo, std::mt19937_64& rng);

}  // namespace vorn::svc
