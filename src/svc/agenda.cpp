#include "svc/agenda.hpp"

namespace vorn::svc {

namespace {

class Sistema final : public Relogio {
  public:
    Time Agora() override { return Time::Now(); }
    Clock::time_point Monotono() override { return Clock::now(); }
    bool EsperarAte(const Context& ctx, Clock::time_point t) override {
        const auto falta = t - Clock::now();
        if (falta <= Duration::zero()) return !ctx.Done();
        return ctx.WaitFor(falta);
    }
};

}  // namespace

Relogio& RelogioDoSistema() {
    static Sistema sistema;
    return sistema;
}

Clock::time_point Depois(Clock::time_point t, Duration d) {
    if (d > Duration::zero() && Clock::time_point::max() - t < d) return Clock::time_point::max();
    return t + d;
}

Agenda::Agenda(Clock::time_point inicio, const Periodos& p)
    : timers_{{
          {p.metricas, Depois(inicio, p.metricas)},
          {p.eventos, Depois(inicio, p.eventos)},
          {p.reenvio, Depois(inicio, p.reenvio)},
          {p.atualizacao, Depois(inicio, p.primeiraAtualizacao), false, false},
      }} {}

std::vector<Tarefa> Agenda::Prontas(Clock::time_point agora) {
    std::vector<Tarefa> prontas;
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        Timer& t = timers_[i];
        if (t.proxima <= agora && t.proxima != Clock::time_point::max()) {
            t.pendente = true;
            if (t.periodico) {
                // Skip to the first firing after now: missed ticks are dropped.
                const auto atraso = agora - t.proxima;
                t.proxima = Depois(t.proxima, t.periodo * (atraso / t.periodo + 1));
            } else {
                t.proxima = Clock::time_point::max();
            }
        }
        if (t.pendente) prontas.push_back(static_cast<Tarefa>(i));
    }
    return prontas;
}

void Agenda::Servida(Tarefa tarefa, Clock::time_point agora) {
    Timer& t = timers_[static_cast<std::size_t>(tarefa)];
    t.pendente = false;
    if (!t.periodico) t.proxima = Depois(agora, t.periodo);
}

Clock::time_point Agenda::Proxima() const {
    Clock::time_point proxima = Clock::time_point::max();
    for (const Timer& t : timers_) proxima = std::min(proxima, t.proxima);
    return proxima;
}

Duration PrimeiroAtraso(Duration periodo, std::mt19937_64& rng) {
    if (periodo <= Duration::zero()) return Duration::zero();
    std::uniform_int_distribution<Duration::rep> sorteio(0, periodo.count() - 1);
    return Duration(sorteio(rng));
}

}  // namespace vorn::svc
