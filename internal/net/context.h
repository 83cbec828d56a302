// Context: cancellation and deadline for one piece of work, passed down to
// every blocking operation. Cancelling a parent cancels its children; a
// child's deadline is the earlier of its own and its parent's. A detached
// child ignores its parent entirely and carries only its own deadline (used to
// sign out after the run itself was cancelled).
//
//   auto [ctx, cancel] = net::WithTimeout(net::Background(), 5s);
//   auto conn = net::DefaultDial(ctx, "tcp", "127.0.0.1:443");
//   // another thread: cancel();  -> the dial returns Canceled at once
//
// Thread-safe. Waiting never spins: waiters block on a condition variable or
// poll on Fd() (platform::Poll), which becomes readable when the context is cancelled
// (deadlines are honoured by the waiter's own poll time-out, see Remaining()).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/net/error.h"

namespace tqr::net {

using Clock = std::chrono::steady_clock;

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;  // idempotent; safe from any thread

class Context {
 public:
  virtual ~Context() = default;

  // The effective deadline (own or inherited), if any.
  virtual std::optional<Clock::time_point> Deadline() const = 0;
  // Empty while the work may go on; Canceled or DeadlineExceeded afterwards.
  virtual std::optional<Error> Err() const = 0;
  bool Done() const { return Err().has_value(); }
  // Time left until the deadline (zero when passed), or nullopt without one.
  std::optional<Clock::duration> Remaining() const;
  // Remaining() as a poll time-out: milliseconds rounded up (waking before
  // the deadline would only wait once more), at most `cap`; `cap` without a
  // deadline (-1: wait for good).
  int PollTimeoutMs(int cap = -1) const;
  // Blocks until the context is done or `until` passes; true when done.
  virtual bool WaitUntil(Clock::time_point until) const = 0;
  // A descriptor that becomes readable once the context is cancelled (also
  // through a parent). Owned by the context; never read from it.
  virtual int Fd() const = 0;
};

// The root: never cancelled, no deadline.
ContextPtr Background();
std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                               Clock::time_point deadline);
std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout);
// Ignores the parent's cancellation and deadline; bounded by `timeout` only.
std::pair<ContextPtr, CancelFunc> Detached(const ContextPtr& parent, Clock::duration timeout);

// A context that is cancelled, releasing what it holds, when the handle goes
// out of scope; passes wherever a ContextPtr is expected.
//
//   net::ScopedContext req_ctx(net::WithTimeout(ctx, 5s));
//   client.Do(req_ctx, req);
class ScopedContext {
 public:
  explicit ScopedContext(std::pair<ContextPtr, CancelFunc> made)
      : ctx_(std::move(made.first)), cancel_(std::move(made.second)) {}
  // `ctx` as it is, cancelled by nothing here when `cancel` is empty.
  ScopedContext(ContextPtr ctx, CancelFunc cancel)
      : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  ~ScopedContext() {
    if (cancel_) cancel_();
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  const ContextPtr& get() const { return ctx_; }
  operator const ContextPtr&() const { return ctx_; }  // NOLINT: used as a ContextPtr
  const Context* operator->() const { return ctx_.get(); }
  // The cancel function, for whoever must cancel before the scope ends
  // (another thread, a signal handler's helper).
  const CancelFunc& Canceller() const { return cancel_; }

 private:
  ContextPtr ctx_;
  CancelFunc cancel_;
};

// Blocks until `fd` reports one of `events` (platform::kPollIn, kPollOut;
// errors and hang-ups count as ready) or the context is done, whichever comes
// first. Returns the context's error in the second case. Never spins: one
// platform::Poll on `fd` and ctx->Fd() with the time left as its time-out.
std::expected<void, Error> WaitFd(const ContextPtr& ctx, int fd, short events);

}  // namespace tqr::net
