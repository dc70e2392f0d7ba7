/*
 * Provides one shared system clock whose waits turn a monotonic deadline into a remaining time for
 * the context.
 */
#include "base/clock.hpp"

namespace vorn {
namespace {

class System final : public Clock {
  public:
    Time Now() override { return Time::Now(); }
    SteadyClock::time_point Monotonic() override { return SteadyClock::now(); }
    bool WaitUntil(const Context& ctx, SteadyClock::time_point t) override {
        const auto left = t - SteadyClock::now();
        // A deadline already reached returns at once, true unless the context is done.
        if (left <= SteadyClock::duration::zero()) return !ctx.Done();
        return ctx.WaitFor(std::chrono::duration_cast<Duration>(left));
    }
};

}  // namespace

Clock& SystemClock() {
    static System clock;
    return clock;
}

}  // namespace vorn
