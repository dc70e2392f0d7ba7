// The bounded pool that runs the server's blocking handlers: at most `workers` threads, made when work
// arrives and kept until the pool stops, and at most `queue` jobs waiting for one of them. A job first takes
// a place (a Ticket) and is submitted later, so the server can refuse a request before it reads its body; a
// place is given back when its job has run, or when the ticket is dropped unused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::httpd {

class WorkerPool {
  public:
    WorkerPool(std::size_t workers, std::size_t queue);
    // Stop().
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // One place in the pool, held from Reserve until its job has run. Move-only; dropping an unused ticket
    // gives its place back.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

      private:
        friend class WorkerPool;
        explicit Ticket(WorkerPool* pool) : pool_(pool) {}
        void release() noexcept;
        WorkerPool* pool_;
    };

    // A place for one job, or nullopt when `workers + queue` jobs already hold one (or the pool stopped).
    [[nodiscard]] std::optional<Ticket> Reserve();
    // Queues the job; a worker runs it as soon as one is free. False when no thread could be made to run it
    // (then nothing ran and the place is given back), or when the pool has stopped.
    [[nodiscard]] bool Submit(Ticket ticket, std::move_only_function<void()> job);
    // Drops the jobs still waiting, waits for the running ones and joins every thread. Idempotent.
    void Stop();

    // Threads made so far (never more than `workers`), and places held now.
    [[nodiscard]] std::size_t Threads() const;
    [[nodiscard]] std::size_t Taken() const;

  private:
    void run(std::stop_token stop);
    void giveBack() noexcept;

    const std::size_t workers_;
    const std::size_t places_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::vector<std::jthread> threads_;
    std::size_t taken_ = 0;  // places held: jobs waiting, running, or reserved and not submitted yet
    std::size_t idle_ = 0;   // threads waiting for a job
    bool stopped_ = false;
};

}  // namespace vorn::httpd
