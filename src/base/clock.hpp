// The one clock every module reads time through. Wall time (`Now`) is what goes into records and files;
// monotonic time (`Monotonic`) is what intervals, timers and back-offs are measured on, so setting the
// system's date back or forth never stretches or stops them. Waits end at a monotonic instant, or earlier
// when their context ends. Modules take a Clock& from the program's entry; tests give them one fake clock
// (tests/support/fake_clock.hpp) whose wall and monotonic times can be moved apart and whose waits pass at
// once.
#pragma once

#include "base/context.hpp"
#include "base/time.hpp"

namespace vorn {

class Clock {
  public:
    virtual ~Clock() = default;

    // The wall clock, in UTC.
    [[nodiscard]] virtual Time Now() = 0;
    // The monotonic clock: never set back, unrelated to the date.
    [[nodiscard]] virtual SteadyClock::time_point Monotonic() = 0;
    // Waits until `t` on the monotonic clock. True when it came, false when `ctx` ended first (also when
    // it had ended already).
    virtual bool WaitUntil(const Context& ctx, SteadyClock::time_point t) = 0;
};

// This machine's clocks.
[[nodiscard]] Clock& SystemClock();

}  // namespace vorn
