// Pending: a value that one thread gives once and others wait for, bounded.
// A background task fills it; the message that tells the loop about it only
// says "ready", so the loop and the shutdown after it read the same value.
//
//   auto p = std::make_shared<Pending<int>>();
//   std::thread([p] { p->Set(42); }).detach();
//   if (p->WaitFor(std::chrono::seconds(1))) use(*p->Get());
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tqr::tui {

template <class T>
class Pending {
 public:
  // Gives the value; later calls are ignored.
  void Set(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
  }
  bool Ready() const {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }
  // True when the value was given before `timeout` passed.
  bool WaitFor(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
  }
  // A copy of the value once given; nothing before.
  std::optional<T> Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace tqr::tui
