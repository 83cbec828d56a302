/*
 * Tests the context tree built from Background() with WithCancel, WithTimeout, WithDeadline and
 * Detached. They cover how a context ends (cancel or deadline), how that passes down to children
 * but never up to a parent, the earlier-of-two deadline rule, and the descriptor a context exposes
 * for poll. Each test acts on a context and then reads its state back through Err(), Deadline(),
 * Remaining(), WaitUntil(), PollTimeoutMs() or Fd(). The error kind and message are what the tests
 * compare, and the first cause to end a context is the one it keeps.
 */
#include "internal/net/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

using namespace std::chrono_literals;

// With no deadline and no cancel, WaitUntil can only run out its own 5 ms limit, so it returns
// false rather than reporting the context done.
TEST(ContextTest, BackgroundIsNeverDone) {
  auto bg = Background();
  EXPECT_FALSE(bg->Err());
  EXPECT_FALSE(bg->Deadline());
  EXPECT_FALSE(bg->Remaining());
  EXPECT_FALSE(bg->WaitUntil(Clock::now() + 5ms));
}

// A second cancel must leave the same Canceled error in place, and a cancel is not a timeout.
TEST(ContextTest, CancelGivesCanceledAndIsIdempotent) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_FALSE(ctx->Done());
  cancel();
  cancel();
  ASSERT_TRUE(ctx->Err());
  EXPECT_EQ(ctx->Err()->kind, ErrorKind::Canceled);
  EXPECT_EQ(ctx->Err()->message, "context canceled");
  EXPECT_FALSE(ctx->Err()->IsTimeout());
}

TEST(ContextTest, DeadlineGivesDeadlineExceededAndKeepsItAfterCancel) {
  auto [ctx, cancel] = WithTimeout(Background(), 1ms);
  // A 1 ms deadline ends the wait long before its 5 s cap, and WaitUntil returns true to say the
  // context ended.
  EXPECT_TRUE(ctx->WaitUntil(Clock::now() + 5s));  // returns at the deadline
  ASSERT_TRUE(ctx->Err());
  EXPECT_EQ(ctx->Err()->kind, ErrorKind::DeadlineExceeded);
  EXPECT_EQ(ctx->Err()->message, "context deadline exceeded");
  EXPECT_TRUE(ctx->Err()->IsTimeout());
  // Once the deadline has passed, Remaining() is clamped at zero rather than negative.
  EXPECT_EQ(ctx->Remaining(), Clock::duration::zero());
  cancel();  // the first cause wins
  EXPECT_EQ(ctx->Err()->kind, ErrorKind::DeadlineExceeded);
}

// The chain runs parent, then a child with an hour's timeout, then a grandchild, with a sibling
// under the parent. The child's own deadline is far off, so its Canceled can only have come from
// the parent.
TEST(ContextTest, ParentCancelReachesEveryDescendant) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  cancel_sibling();  // a child's cancel does not touch its parent
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(grandchild->Done());

  cancel_parent();
  for (const auto& c : {child, grandchild}) {
    ASSERT_TRUE(c->Err());
    EXPECT_EQ(c->Err()->kind, ErrorKind::Canceled);
  }
}

TEST(ContextTest, ChildOfDoneParentIsBornDone) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  ASSERT_TRUE(child->Err());
  EXPECT_EQ(child->Err()->kind, ErrorKind::Canceled);
  // A poll timeout of 0 means the descriptor must already be readable when the child is created.
  platform::PollFd p{child->Fd(), platform::kPollIn, 0};
  EXPECT_EQ(platform::Poll(&p, 1, 0), 1);  // born done: its descriptor is readable at once
}

TEST(ContextTest, ChildDeadlineIsTheEarlierOfOwnAndParents) {
  // One `now` is shared by every deadline, so the comparisons can be exact. The child deadlines
  // work out as min(+10s, +20s) = +10s and min(+10s, +5s) = +5s, and a plain child inherits +10s.
  const auto now = Clock::now();
  auto [parent, c1] = WithDeadline(Background(), now + 10s);
  auto [later, c2] = WithDeadline(parent, now + 20s);
  auto [earlier, c3] = WithDeadline(parent, now + 5s);
  auto [plain, c4] = WithCancel(parent);
  EXPECT_EQ(*later->Deadline(), now + 10s);
  EXPECT_EQ(*earlier->Deadline(), now + 5s);
  EXPECT_EQ(*plain->Deadline(), now + 10s);

  // A passed parent deadline shows in the child as DeadlineExceeded too.
  auto [short_parent, c5] = WithTimeout(Background(), 1ms);
  // The child asks for an hour, but it ends at its parent's 1 ms deadline, and it reports
  // DeadlineExceeded rather than Canceled.
  auto [child, c6] = WithTimeout(short_parent, 1h);
  EXPECT_TRUE(child->WaitUntil(Clock::now() + 5s));
  EXPECT_EQ(child->Err()->kind, ErrorKind::DeadlineExceeded);
}

TEST(ContextTest, DetachedIgnoresParentButKeepsOwnDeadline) {
  // The parent has already been cancelled before either detached context is made, so any error a
  // detached context shows comes only from its own deadline or its own cancel.
  auto [parent, cancel] = WithTimeout(Background(), 1ms);
  cancel();
  auto [detached, cancel_detached] = Detached(parent, 30ms);
  EXPECT_FALSE(detached->Err());
  ASSERT_TRUE(detached->Deadline());
  // Only a loose lower bound is checked, because some of the 30 ms may already be spent by the
  // time Remaining() is read.
  EXPECT_GT(*detached->Remaining(), 10ms);
  EXPECT_TRUE(detached->WaitUntil(Clock::now() + 5s));
  EXPECT_EQ(detached->Err()->kind, ErrorKind::DeadlineExceeded);

  auto [detached2, cancel2] = Detached(parent, 1h);
  cancel2();
  EXPECT_EQ(detached2->Err()->kind, ErrorKind::Canceled);
}

// A cancel from another thread must wake both kinds of waiter: a
// WaitUntil sleeper and a poll() on Fd() (through a parent, too).
TEST(ContextTest, CancelFromAnotherThreadWakesWaiters) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<bool> cv_woke{false}, fd_woke{false};
  // One waiter sleeps on WaitUntil and the other polls Fd() for 60,000 ms. Both watch the child
  // while only the parent is cancelled.
  std::thread cv_waiter([&, c = child] { cv_woke = c->WaitUntil(Clock::now() + 60s); });
  std::thread fd_waiter([&, c = child] {
    platform::PollFd p{c->Fd(), platform::kPollIn, 0};
    fd_woke = platform::Poll(&p, 1, 60'000) == 1;
  });
  // The sleep gives both threads time to block before the cancel, so the wake-up path runs rather
  // than the path of a context that is already done.
  std::this_thread::sleep_for(20ms);
  cancel();
  cv_waiter.join();  // a missed wake-up would hang here for a minute
  fd_waiter.join();
  EXPECT_TRUE(cv_woke);
  EXPECT_TRUE(fd_woke);
}

TEST(ContextTest, PollTimeoutIsTheTimeLeftWithinItsCap) {
  // Without a deadline or a cap the result is -1, poll's wait-forever value. A cap is returned as
  // it stands when less time is left on the context.
  EXPECT_EQ(Background()->PollTimeoutMs(), -1);
  EXPECT_EQ(Background()->PollTimeoutMs(1000), 1000);
  auto [hour, c1] = WithTimeout(Background(), 1h);
  EXPECT_EQ(hour->PollTimeoutMs(1000), 1000);
  // An hour is 3,600,000 ms; only a little of that may have passed.
  EXPECT_GT(hour->PollTimeoutMs(), 3'590'000);
  auto [past, c3] = WithDeadline(Background(), Clock::now() - 1s);
  // A deadline already in the past gives 0, not a negative wait.
  EXPECT_EQ(past->PollTimeoutMs(), 0);
}

TEST(ContextTest, WaitFdReturnsOnReadinessOrContext) {
  // The WakeUp is not raised yet, so the first two waits can end only through their contexts.
  platform::WakeUp ready;  // readable once raised, like a pipe written to
  const int fd = ready.Fd();
  ASSERT_GE(fd, 0);
  {
    auto [ctx, cancel] = WithTimeout(Background(), 20ms);
    auto r = WaitFd(ctx, fd, platform::kPollIn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::DeadlineExceeded);
  }
  {
    auto [ctx, cancel] = WithCancel(Background());
    // The cancel comes after 10 ms, from another thread, while WaitFd is blocked.
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(10ms);
      c();
    });
    auto r = WaitFd(ctx, fd, platform::kPollIn);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Canceled);
  }
  ready.Raise();
  // Once the descriptor is readable, even a context that never ends lets WaitFd succeed.
  EXPECT_TRUE(WaitFd(Background(), fd, platform::kPollIn));
}

TEST(ContextTest, ScopedContextCancelsWhenItsScopeEnds) {
  ContextPtr kept;
  {
    ScopedContext scoped(WithTimeout(Background(), 1h));
    kept = scoped;  // converts to the ContextPtr it holds
    EXPECT_FALSE(scoped->Done());
  }
  ASSERT_TRUE(kept->Err());
  EXPECT_EQ(kept->Err()->kind, ErrorKind::Canceled);

  // Without a cancel function the context is only passed through.
  auto [parent, cancel] = WithCancel(Background());
  { ScopedContext passed(parent, nullptr); }
  EXPECT_FALSE(parent->Done());
  {
    ScopedContext child(WithCancel(parent));
    // The child is cancelled twice, early and again at the end of its scope, and neither cancel
    // reaches the parent.
    child.Canceller()();  // cancelling early is allowed; the end cancels again
    EXPECT_TRUE(child->Done());
  }
  EXPECT_FALSE(parent->Done());
  cancel();
}

}  // namespace
}  // namespace tqr::net
