// A clock for the service's tests: waits return at once after moving the time forward, so hours of timers
// pass in milliseconds. The wall clock moves with the monotonic one.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "svc/agenda.hpp"

namespace vorn::test {

class FakeRelogio final : public svc::Relogio {
  public:
    Time Agora() override {
        std::lock_guard lock(mu_);
        return inicio_.Add(std::chrono::duration_cast<Duration>(agora_ - Clock::time_point{}));
    }
    Clock::time_point Monotono() override {
        std::lock_guard lock(mu_);
        return agora_;
    }
    bool EsperarAte(const Context& ctx, Clock::time_point t) override {
        {
            std::lock_guard lock(mu_);
            esperas_.push_back(t - agora_);
            if (t > agora_) agora_ = t;
        }
        if (aoEsperar) aoEsperar(ctx);
        return !ctx.Done();
    }
    void Avancar(Duration d) {
        std::lock_guard lock(mu_);
        agora_ += d;
    }
    std::vector<Duration> Esperas() {
        std::lock_guard lock(mu_);
        return esperas_;
    }
    // Runs after every wait, with the waiting context; tests end the run from here.
    std::function<void(const Context&)> aoEsperar;

  private:
    std::mutex mu_;
    Time inicio_ = Time::FromUnix(1'767'225'600, 0);  // 2026-01-01T00:00:00Z
    Clock::time_point agora_{};
    std::vector<Duration> esperas_;
};

}  // namespace vorn::test
