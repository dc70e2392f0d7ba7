/*
 * Runs queued jobs on threads made as work arrives, and bounds both by counting places. Reserve
 * takes a place, Submit passes it from the ticket to the queued job, and run gives it back once
 * the job is done. The queue, the threads and the counters are guarded by mu_, which is released
 * while a job runs.
 */
#include "httpd/worker_pool.hpp"

#include <system_error>
#include <utility>

namespace vorn::httpd {

// A pool asked for no workers still gets one, and places_ builds on the adjusted count: 0 and 16
// give 17 places.
WorkerPool::WorkerPool(std::size_t workers, std::size_t queue)
    : workers_(workers == 0 ? 1 : workers), places_(workers_ + queue) {}

WorkerPool::~WorkerPool() {
    Stop();
}

WorkerPool::Ticket& WorkerPool::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
    }
    return *this;
}

void WorkerPool::Ticket::release() noexcept {
    // giveBack locks mu_, so a ticket that still holds a place must not be dropped under that
    // lock.
    if (pool_ != nullptr) std::exchange(pool_, nullptr)->giveBack();
}

std::optional<WorkerPool::Ticket> WorkerPool::Reserve() {
    std::lock_guard lock(mu_);
    if (stopped_ || taken_ >= places_) return std::nullopt;
    ++taken_;
    return Ticket(this);
}

bool WorkerPool::Submit(Ticket ticket, std::move_only_function<void()> job) {
    std::unique_lock lock(mu_);
    if (stopped_) {
        lock.unlock();
        return false;  // the ticket gives its place back
    }
    ticket.pool_ = nullptr;  // the place is now the job's, given back when it has run
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < workers_) {
        try {
            threads_.emplace_back([this](std::stop_token stop) { run(std::move(stop)); });
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                // Nobody could ever run it.
                auto dropped = std::move(jobs_.back());
                jobs_.pop_back();
                // The ticket was emptied above and can no longer give the place back, so it is
                // counted down here.
                --taken_;
                lock.unlock();
                return false;
            }
            // A thread already running gets to it.
        }
    }
    lock.unlock();
    cv_.notify_one();
    return true;
}

void WorkerPool::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return stopped_ || stop.stop_requested() || !jobs_.empty(); });
        --idle_;
        if (stopped_ || stop.stop_requested()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before its place is given back
        giveBack();
        lock.lock();
    }
}

void WorkerPool::giveBack() noexcept {
    std::lock_guard lock(mu_);
    --taken_;
}

void WorkerPool::Stop() {
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        // Covers the waiting jobs only: with 3 running and 5 waiting, taken_ falls from 8 to 3,
        // and run gives back the rest.
        taken_ -= jobs_.size();
        dropped.swap(jobs_);
        threads.swap(threads_);
    }
    cv_.notify_all();
    dropped.clear();
    // Joined without mu_, since a running job needs it for giveBack before its thread can end.
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::size_t WorkerPool::Threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

std::size_t WorkerPool::Taken() const {
    std::lock_guard lock(mu_);
    return taken_;
}

}  // namespace vorn::httpd
