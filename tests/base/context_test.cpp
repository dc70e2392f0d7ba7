/*
 * Exercises how contexts end: by cancellation, by a deadline, or through a parent. WithCancel and
 * WithTimeout return a scope whose Ctx() is polled with Done() and Err(), or waited on with
 * WaitFor(), which gives true if the whole time passed and false if the context ended first.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
    auto bg = Context::Background();
    EXPECT_FALSE(bg.Done());
    EXPECT_FALSE(bg.Err().has_value());
    EXPECT_FALSE(bg.Deadline().has_value());
    EXPECT_TRUE(bg.WaitFor(1ms));
}

TEST(Context, CancelReachesGrandchildrenButNotParent) {
    auto root = WithCancel(Context::Background());
    auto child = WithCancel(root.Ctx());
    auto grandchild = WithTimeout(child.Ctx(), 1h);
    child.Cancel();
    EXPECT_FALSE(root.Ctx().Done());
    ASSERT_TRUE(grandchild.Ctx().Err().has_value());
    // The parent's cancellation is the reported cause, although this scope has its own deadline an
    // hour away.
    EXPECT_TRUE(Is(*grandchild.Ctx().Err(), ErrCanceled));
    EXPECT_EQ(grandchild.Ctx().Err()->Text(), "context canceled");
}

TEST(Context, ChildOfEndedParentStartsEnded) {
    auto root = WithCancel(Context::Background());
    root.Cancel();
    auto child = WithTimeout(root.Ctx(), 1h);
    EXPECT_TRUE(child.Ctx().Done());
    EXPECT_TRUE(Is(*child.Ctx().Err(), ErrCanceled));
}

TEST(Context, DeadlineIsInheritedAndNeverExtended) {
    auto parent = WithTimeout(Context::Background(), 20ms);
    auto child = WithTimeout(parent.Ctx(), 1h);
    ASSERT_TRUE(child.Ctx().Deadline().has_value());
    // The child keeps the earlier of the two deadlines, as the identical time point.
    EXPECT_EQ(*child.Ctx().Deadline(), *parent.Ctx().Deadline());
    EXPECT_FALSE(child.Ctx().WaitFor(1h));  // returns at the parent's deadline
    ASSERT_TRUE(child.Ctx().Err().has_value());
    EXPECT_TRUE(Is(*child.Ctx().Err(), ErrDeadlineExceeded));
    EXPECT_EQ(child.Ctx().Err()->Text(), "context deadline exceeded");
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
    auto scope = WithCancel(Context::Background());
    const auto start = SteadyClock::now();
    // Declared after scope, so the jthread is joined before the scope it refers to is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(10ms);
        scope.Cancel();
    });
    EXPECT_FALSE(scope.Ctx().WaitFor(1h));
    EXPECT_LT(SteadyClock::now() - start, 10s);  // generous: only proves the wait did not run its course
}

TEST(Context, ScopeCancelsOnDestruction) {
    Context ctx = Context::Background();
    {
        auto scope = WithCancel(Context::Background());
        // The copy outlives the scope and must still show that it ended.
        ctx = scope.Ctx();
        EXPECT_FALSE(ctx.Done());
    }
    EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace vorn
