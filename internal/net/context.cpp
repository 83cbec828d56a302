#include "internal/net/context.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

Error CanceledError() {
  return Error{ErrorKind::Canceled, "context canceled"};
}
Error DeadlineError() {
  return Error{ErrorKind::DeadlineExceeded, "context deadline exceeded"};
}

// Becomes readable once and stays readable (an eventfd, a pipe or, on
// Windows, a socket); nobody ever reads from it.
using Signal = platform::WakeUp;

// The root context: never done. Its descriptor never becomes readable.
class BackgroundContext final : public Context {
 public:
  std::optional<Clock::time_point> Deadline() const override { return std::nullopt; }
  std::optional<Error> Err() const override { return std::nullopt; }
  bool WaitUntil(Clock::time_point until) const override {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, until, [] { return false; });
    return false;
  }
  int Fd() const override {
    std::lock_guard lock(mu_);
    return signal_.Fd();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable Signal signal_;
};

// A context that can be cancelled, optionally with a deadline, optionally
// linked to a parent whose cancellation it inherits.
//
// Locking: a cancellation walks from a context to its children, each step
// taking the child's lock while holding the parent's; nothing ever locks a
// parent while holding a child's lock, so the order is always top-down.
class CancelContext final : public Context, public std::enable_shared_from_this<CancelContext> {
 public:
  CancelContext(ContextPtr parent, std::optional<Clock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}

  std::optional<Clock::time_point> Deadline() const override { return deadline_; }

  std::optional<Error> Err() const override {
    std::lock_guard lock(mu_);
    return ErrLocked();
  }

  bool WaitUntil(Clock::time_point until) const override {
    std::unique_lock lock(mu_);
    const auto limit = deadline_ ? std::min(until, *deadline_) : until;
    cv_.wait_until(lock, limit, [this] { return err_.has_value(); });
    return ErrLocked().has_value();
  }

  int Fd() const override {
    std::lock_guard lock(mu_);
    const bool fresh = !signal_.opened();
    const int fd = signal_.Fd();
    if (fresh && err_) signal_.Raise();
    return fd;
  }

  // Links this context under `parent` (a CancelContext or not), so that the
  // parent's cancellation reaches it. Called once, right after construction.
  void Attach();

  // Cancels this context and its descendants with `err`, unless it is
  // already done. Own cancellation after the deadline keeps the deadline's
  // error, so the first cause wins.
  void Cancel(Error err) {
    std::lock_guard lock(mu_);
    if (err_) return;
    if (err.kind == ErrorKind::Canceled && DeadlinePassed()) err = DeadlineError();
    err_ = err;
    signal_.Raise();
    cv_.notify_all();
    for (auto& weak : children_) {
      if (auto child = weak.lock()) child->Cancel(err);
    }
    children_.clear();
  }

 private:
  bool DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }

  std::optional<Error> ErrLocked() const {
    if (err_) return err_;
    if (DeadlinePassed()) return DeadlineError();
    return std::nullopt;
  }

  // Adds a child, or cancels it at once when this context is already done.
  // Returns false in the second case.
  bool AddChild(const std::shared_ptr<CancelContext>& child, Error* done_err) {
    std::lock_guard lock(mu_);
    if (auto err = ErrLocked()) {
      *done_err = *err;
      return false;
    }
    std::erase_if(children_, [](const auto& w) { return w.expired(); });
    children_.push_back(child);
    return true;
  }

  friend void AttachTo(const std::shared_ptr<CancelContext>&, const ContextPtr&);

  const ContextPtr parent_;                          // keeps the chain alive while a child lives
  const std::optional<Clock::time_point> deadline_;  // effective: min(own, parent's)

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable Signal signal_;
  std::optional<Error> err_;
  std::vector<std::weak_ptr<CancelContext>> children_;
};

void AttachTo(const std::shared_ptr<CancelContext>& child, const ContextPtr& parent) {
  if (!parent) return;
  if (auto p = std::dynamic_pointer_cast<CancelContext>(parent)) {
    Error err;
    if (!p->AddChild(child, &err)) child->Cancel(err);
    return;
  }
  // A parent of another kind (Background, or a caller's own Context) has no
  // child list; the only way to learn of its end is to ask it.
  if (auto err = parent->Err()) child->Cancel(*err);
}

void CancelContext::Attach() {
  AttachTo(shared_from_this(), parent_);
}

std::optional<Clock::time_point> EarlierOf(std::optional<Clock::time_point> a,
                                           std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::pair<ContextPtr, CancelFunc> Make(const ContextPtr& parent,
                                       std::optional<Clock::time_point> deadline) {
  auto ctx = std::make_shared<CancelContext>(parent, deadline);
  ctx->Attach();
  CancelFunc cancel = [weak = std::weak_ptr<CancelContext>(ctx)] {
    if (auto c = weak.lock()) c->Cancel(CanceledError());
  };
  return {ctx, cancel};
}

}  // namespace

std::optional<Clock::duration> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = *deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

int Context::PollTimeoutMs(int cap) const {
  const auto left = Remaining();
  if (!left) return cap;
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
  return static_cast<int>(std::min<long long>(ms, cap < 0 ? INT_MAX : cap));
}

std::expected<void, Error> WaitFd(const ContextPtr& ctx, int fd, short events) {
  for (;;) {
    if (auto err = ctx->Err()) return std::unexpected(*err);
    platform::PollFd fds[2] = {{fd, events, 0}, {ctx->Fd(), platform::kPollIn, 0}};
    const std::size_t count = fds[1].fd >= 0 ? 2 : 1;
    const auto n = platform::Poll(fds, count, ctx->PollTimeoutMs());
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(Error{ErrorKind::Other, "poll failed"});
    }
    if (fds[0].revents != 0) return {};
    // The context's descriptor fired or the time-out passed: the check at the
    // top of the loop tells which.
  }
}

ContextPtr Background() {
  static const ContextPtr root = std::make_shared<BackgroundContext>();
  return root;
}

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent) {
  return Make(parent, parent ? parent->Deadline() : std::nullopt);
}

std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                               Clock::time_point deadline) {
  return Make(parent, EarlierOf(parent ? parent->Deadline() : std::nullopt, deadline));
}

std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

std::pair<ContextPtr, CancelFunc> Detached(const ContextPtr& /*parent*/, Clock::duration timeout) {
  return Make(nullptr, Clock::now() + timeout);
}

}  // namespace tqr::net
