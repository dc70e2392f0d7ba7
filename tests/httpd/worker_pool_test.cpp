/*
 * Exercises a worker pool's admission by places: a ticket is reserved first, then handed over with
 * a job, and a full pool refuses the reservation. Promises and futures hold jobs at known points,
 * so the counts are checked while places are taken. The last test covers what stopping does to
 * running and waiting jobs.
 */
#include "httpd/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace vorn::httpd {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, PlacesAreWorkersPlusQueueAndComeBackWhenTheirJobHasRun) {
    WorkerPool pool(2, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    std::vector<WorkerPool::Ticket> tickets;
    for (int i = 0; i < 3; ++i) {
        auto t = pool.Reserve();
        ASSERT_TRUE(t.has_value()) << i;
        tickets.push_back(std::move(*t));
    }
    // 2 workers + 1 queue slot = 3 places, and unsubmitted tickets already hold them all.
    EXPECT_FALSE(pool.Reserve().has_value());
    std::vector<std::future<void>> done;
    for (auto& t : tickets) {
        // Shared with the job, so the promise outlives this loop pass.
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        ASSERT_TRUE(pool.Submit(std::move(t), [&, finished] {
            released.wait();
            ++ran;
            finished->set_value();
        }));
    }
    EXPECT_FALSE(pool.Reserve().has_value());
    EXPECT_LE(pool.Threads(), 2u);
    release.set_value();
    for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_LE(pool.Threads(), 2u);
    // Every place is free again once the jobs are done (given back just after each job returns).
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::vector<WorkerPool::Ticket> again;
    // A job signals its future before it returns, so its place may come back slightly later; hence
    // the polling. Keeping the tickets stops one place from being counted twice.
    while (again.size() < 3 && std::chrono::steady_clock::now() < until) {
        if (auto t = pool.Reserve()) again.push_back(std::move(*t));
    }
    EXPECT_EQ(again.size(), 3u);
}

TEST(WorkerPool, DroppedTicketGivesItsPlaceBack) {
    WorkerPool pool(1, 0);
    {
        auto t = pool.Reserve();
        ASSERT_TRUE(t.has_value());
        EXPECT_FALSE(pool.Reserve().has_value());
    }
    EXPECT_TRUE(pool.Reserve().has_value());
    EXPECT_EQ(pool.Threads(), 0u);  // no thread until there is work
}

TEST(WorkerPool, StopDropsWaitingJobsAndWaitsForRunningOnes) {
    WorkerPool pool(1, 1);
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<bool> queuedRan{false};
    // Dereferenced unchecked: 1 + 1 places cover both submissions.
    ASSERT_TRUE(pool.Submit(*pool.Reserve(), [&] {
        started.set_value();
        std::this_thread::sleep_for(50ms);  // still running when Stop is called
        finished = true;
    }));
    ASSERT_TRUE(pool.Submit(*pool.Reserve(), [&] { queuedRan = true; }));
    // Without this wait, Stop could find the first job still queued and drop it, leaving
    // `finished` false.
    started.get_future().wait();
    pool.Stop();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_FALSE(pool.Reserve().has_value());
}

}  // namespace
}  // namespace vorn::httpd
