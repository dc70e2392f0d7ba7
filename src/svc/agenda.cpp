/*
 * Turns four deadlines on the monotonic clock into a list of due jobs. Prontas moves a due
 * deadline on and marks its timer pending, Servida clears that mark, and Proxima gives the
 * earliest deadline to sleep until. A caller that does not serve a task gets it again from the
 * next Prontas.
 */
#include "svc/agenda.hpp"

namespace vorn::svc {

SteadyClock::time_point Depois(SteadyClock::time_point t, Duration d) {
    // Compares the room left instead of the sum, since t + d itself could overflow.
    if (d > Duration::zero() && SteadyClock::time_point::max() - t < d) return SteadyClock::time_point::max();
    return t + d;
}

Agenda::Agenda(SteadyClock::time_point inicio, const Periodos& p)
    : timers_{{
          {p.metricas, Depois(inicio, p.metricas)},
          {p.eventos, Depois(inicio, p.eventos)},
          {p.reenvio, Depois(inicio, p.reenvio)},
          {p.atualizacao, Depois(inicio, p.primeiraAtualizacao), false, false},
      }} {}

std::vector<Tarefa> Agenda::Prontas(SteadyClock::time_point agora) {
    std::vector<Tarefa> prontas;
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        Timer& t = timers_[i];
        if (t.proxima <= agora && t.proxima != SteadyClock::time_point::max()) {
            t.pendente = true;
            if (t.periodico) {
                // Skip to the first firing after now: missed ticks are dropped.
                const auto atraso = agora - t.proxima;
                // With a 5 s period and a deadline 12 s late, 12 / 5 + 1 = 3 periods are added, so
                // the next firing is 3 s ahead. The period is a divisor here and must not be zero.
                t.proxima = Depois(t.proxima, t.periodo * (atraso / t.periodo + 1));
            } else {
                t.proxima = SteadyClock::time_point::max();
            }
        }
        // The index becomes the task, so the constructor must fill timers_ in the order of
        // Tarefa's enumerators.
        if (t.pendente) prontas.push_back(static_cast<Tarefa>(i));
    }
    return prontas;
}

void Agenda::Servida(Tarefa tarefa, SteadyClock::time_point agora) {
    Timer& t = timers_[static_cast<std::size_t>(tarefa)];
    t.pendente = false;
    if (!t.periodico) t.proxima = Depois(agora, t.periodo);
}

SteadyClock::time_point Agenda::Proxima() const {
    SteadyClock::time_point proxima = SteadyClock::time_point::max();
    for (const Timer& t : timers_) proxima = std::min(proxima, t.proxima);
    return proxima;
}

Duration PrimeiroAtraso(Duration periodo, std::mt19937_64& rng) {
    // The distribution needs an upper bound of at least zero, which a zero period would turn into
    // -1.
    if (periodo <= Duration::zero()) return Duration::zero();
    std::uniform_int_distribution<Duration::rep> sorteio(0, periodo.count() - 1);
    return Duration(sorteio(rng));
}

}  // namespace vorn::svc
