// The tests' clock. Waits return at once after moving time forward to the instant waited for, so hours of
// timers and back-offs pass in milliseconds. Wall and monotonic time move together on Advance and on waits;
// SetWall and ShiftWall move the wall clock alone, as a person or a time server setting the date does.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace vorn::test {

class FakeClock final : public Clock {
  public:
    // 2026-01-01T00:00:00Z on the wall; the monotonic clock starts at its epoch.
    FakeClock() = default;
    explicit FakeClock(Time wall) : wall_(wall) {}

    Time Now() override {
        std::lock_guard lock(mu_);
        if (step_ > Duration::zero()) advanceLocked(step_);
        return wall_;
    }
    SteadyClock::time_point Monotonic() override {
        std::lock_guard lock(mu_);
        return mono_;
    }
    bool WaitUntil(const Context& ctx, SteadyClock::time_point t) override {
        {
            std::lock_guard lock(mu_);
            waits_.push_back(std::chrono::duration_cast<Duration>(t - mono_));
            if (t > mono_) advanceLocked(std::chrono::duration_cast<Duration>(t - mono_));
        }
        if (onWait) onWait(ctx);
        return !ctx.Done();
    }

    // Both clocks move forward by `d`.
    void Advance(Duration d) {
        std::lock_guard lock(mu_);
        advanceLocked(d);
    }
    // The wall clock alone jumps to `t` (or by `d`); the monotonic clock does not move.
    void SetWall(Time t) {
        std::lock_guard lock(mu_);
        wall_ = t;
    }
    void ShiftWall(Duration d) {
        std::lock_guard lock(mu_);
        wall_ = wall_.Add(d);
    }
    // Every reading of the wall clock first moves both clocks by `d` (zero: readings do not move them), for
    // code that needs each reading to differ, as the queue's file names do.
    void StepOnRead(Duration d) {
        std::lock_guard lock(mu_);
        step_ = d;
    }
    // How far ahead each wait asked for, in order (zero or negative for an instant already past).
    std::vector<Duration> Waits() {
        std::lock_guard lock(mu_);
        return waits_;
    }

    // Runs after every wait, with the waiting context; tests end the run from here.
    std::function<void(const Context&)> onWait;

  private:
    void advanceLocked(Duration d) {
        mono_ += std::chrono::duration_cast<SteadyClock::duration>(d);
        wall_ = wall_.Add(d);
    }

    std::mutex mu_;
    Time wall_ = Time::FromUnix(1'767'225'600, 0);  // 2026-01-01T00:00:00Z
    SteadyClock::time_point mono_{};
    Duration step_{};
    std::vector<Duration> waits_;
};

}  // namespace vorn::test
