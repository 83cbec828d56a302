// ScopeGuard: runs a callable when the scope ends, on every way out (return,
// exception). For what must always happen: closing, signing out, restoring.
//
//   base::ScopeGuard closeIdle([&] { client->CloseIdleConnections(); });
//
// Guards end in reverse order of their creation, like any local.
#pragma once

#include <utility>

namespace tqr::base {

template <typename F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() { f_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F f_;
};

}  // namespace tqr::base
