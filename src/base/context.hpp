// Cancellation and deadlines for blocking work. A Context is a cheap shared handle; children derived
// with WithCancel/WithTimeout end when their parent ends. Deadlines are fixed at creation, so a child
// simply inherits the earlier of its own and its parent's; explicit cancellation is pushed down to the
// children. Waiting is done on the context's condition variable, which wakes on cancellation and at the
// deadline; work that cannot block on it (a socket poll, a child process) polls Done() at a short interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace vorn {

using SteadyClock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

namespace detail {
struct ContextState;
}

class Context;
class CancelScope;
CancelScope WithCancel(const Context& parent);
CancelScope WithDeadline(const Context& parent, SteadyClock::time_point deadline);

class Context {
  public:
    // The empty root context: never ends.
    static Context Background();

    [[nodiscard]] bool Done() const;
    // ErrCanceled or ErrDeadlineExceeded once the context has ended; nullopt while it is live.
    [[nodiscard]] std::optional<Error> Err() const;
    [[nodiscard]] std::optional<SteadyClock::time_point> Deadline() const;
    // Time left before the deadline (may be zero or negative), or nullopt without a deadline.
    [[nodiscard]] std::optional<Duration> Remaining() const;

    // Waits for `d`. True when the whole duration elapsed, false when the context ended first.
    bool WaitFor(Duration d) const;
    // Blocks until the context ends.
    void Wait() const;

  private:
    friend class CancelScope;
    friend CancelScope WithDeadline(const Context& parent, SteadyClock::time_point deadline);
    explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::ContextState> s_;
};

// Owns a derived context and its cancel function. Destroying the scope cancels the context, which releases
// it from its parent; Cancel() does the same earlier. Move-only.
class CancelScope {
  public:
    CancelScope(CancelScope&&) noexcept = default;
    CancelScope& operator=(CancelScope&& other) noexcept;
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    ~CancelScope();

    [[nodiscard]] const Context& Ctx() const noexcept { return ctx_; }
    void Cancel() const;

  private:
    friend CancelScope WithDeadline(const Context& parent, SteadyClock::time_point deadline);
    explicit CancelScope(Context ctx) : ctx_(std::move(ctx)) {}
    Context ctx_;
};

[[nodiscard]] CancelScope WithCancel(const Context& parent);
[[nodiscard]] CancelScope WithDeadline(const Context& parent, SteadyClock::time_point deadline);
[[nodiscard]] CancelScope WithTimeout(const Context& parent, Duration timeout);

}  // namespace vorn
