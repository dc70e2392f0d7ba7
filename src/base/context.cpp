/*
 * Implements cancellation trees as shared states, each with its own mutex, condition variable and
 * fixed deadline. WithDeadline builds every derived state and registers it with its parent, which
 * holds it only weakly. Cancelling stores an error, wakes the waiters and recurses into the
 * children, while an expired deadline is never stored but worked out from the clock whenever a
 * state is checked.
 */
#include "base/context.hpp"

#include <algorithm>

namespace vorn {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

namespace detail {

struct ContextState {
    std::optional<SteadyClock::time_point> deadline;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::optional<Error> err;  // set once, by cancellation
    std::vector<std::weak_ptr<ContextState>> children;

    // The error if the context has ended, looking at the deadline too. Requires mu.
    std::optional<Error> endedLocked() const {
        // A stored cancellation wins, even when the deadline has passed too.
        if (err) return err;
        if (deadline && SteadyClock::now() >= *deadline) return ErrDeadlineExceeded;
        return std::nullopt;
    }

    void cancel(const Error& why) {
        std::vector<std::weak_ptr<ContextState>> kids;
        {
            std::lock_guard lock(mu);
            if (err) return;
            err = why;
            // Taking the list out lets the children be cancelled after mu is released, so no two
            // states' locks are held together.
            kids.swap(children);
        }
        cv.notify_all();
        for (auto& k : kids) {
            if (auto c = k.lock()) c->cancel(why);
        }
    }
};

}  // namespace detail

Context Context::Background() {
    static const auto root = std::make_shared<detail::ContextState>();
    return Context(root);
}

bool Context::Done() const {
    return Err().has_value();
}

std::optional<Error> Context::Err() const {
    std::lock_guard lock(s_->mu);
    return s_->endedLocked();
}

std::optional<SteadyClock::time_point> Context::Deadline() const {
    // Needs no lock, since the deadline is set before the state is shared and never changes.
    return s_->deadline;
}

std::optional<Duration> Context::Remaining() const {
    if (!s_->deadline) return std::nullopt;
    return std::chrono::duration_cast<Duration>(*s_->deadline - SteadyClock::now());
}

bool Context::WaitFor(Duration d) const {
    const auto until = SteadyClock::now() + d;
    std::unique_lock lock(s_->mu);
    while (true) {
        if (s_->endedLocked()) return false;
        const auto now = SteadyClock::now();
        if (now >= until) return true;
        // With d of 5 s and a deadline 2 s away, this sleeps 2 s, then the loop finds the context
        // ended and returns false.
        const auto wake = s_->deadline ? std::min(until, *s_->deadline) : until;
        s_->cv.wait_until(lock, wake);
    }
}

void Context::Wait() const {
    std::unique_lock lock(s_->mu);
    while (!s_->endedLocked()) {
        if (s_->deadline) {
            s_->cv.wait_until(lock, *s_->deadline);
        } else {
            s_->cv.wait(lock);
        }
    }
}

CancelScope& CancelScope::operator=(CancelScope&& other) noexcept {
    if (this != &other) {
        Cancel();
        ctx_ = std::move(other.ctx_);
    }
    return *this;
}

CancelScope::~CancelScope() {
    Cancel();
}

void CancelScope::Cancel() const {
    // A moved-from scope has a null state, so its destructor does nothing here.
    if (ctx_.s_) ctx_.s_->cancel(ErrCanceled);
}

CancelScope WithDeadline(const Context& parent, SteadyClock::time_point deadline) {
    auto s = std::make_shared<detail::ContextState>();
    if (parent.s_->deadline) {
        s->deadline = std::min(*parent.s_->deadline, deadline);
    } else if (deadline != SteadyClock::time_point::max()) {
        s->deadline = deadline;
    }
    std::optional<Error> parentErr;
    {
        // Checking err and registering under one lock means a concurrent cancel is either seen
        // here or finds the child in the list.
        std::lock_guard lock(parent.s_->mu);
        parentErr = parent.s_->err;
        if (!parentErr) {
            auto& kids = parent.s_->children;
            // Drop entries of children that are gone, so a long-lived parent does not grow without bound.
            std::erase_if(kids, [](const std::weak_ptr<detail::ContextState>& w) { return w.expired(); });
            kids.push_back(s);
        }
    }
    // Unlocked because a child of a cancelled parent was never registered, so no other thread can
    // reach it.
    if (parentErr) s->err = parentErr;
    return CancelScope(Context(std::move(s)));
}

CancelScope WithCancel(const Context& parent) {
    // The maximum time point stands for no deadline, leaving just the parent's, if it has one.
    return WithDeadline(parent, SteadyClock::time_point::max());
}

CancelScope WithTimeout(const Context& parent, Duration timeout) {
    return WithDeadline(parent, SteadyClock::now() + timeout);
}

}  // namespace vorn
