// WarmUp: starts `task` on a thread of its own and returns that thread,
// which joins when it goes away.
//
//   std::jthread prepare = base::WarmUp([] { LoadTables(); });
//
// Only for work that whoever needs its result also does on first need (a
// cache filled ahead of time, under std::call_once or a function-local
// static): when no thread can be had, the task does not run at all and the
// returned thread is empty.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace tqr::base {

template <typename F>
std::jthread WarmUp(F&& task) {
  try {
    return std::jthread(std::forward<F>(task));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace tqr::base
