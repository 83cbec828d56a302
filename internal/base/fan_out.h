// FanOut: one task per item, each on a thread of its own, and a wait for all
// of them before returning.
//
//   base::FanOut(ports | std::views::filter(isOpen), [&](PortResult& p) { probe(p); });
//
// Items of the range are passed by reference when the range yields
// references (each task should write only its own item: the caller reads them
// after FanOut returns, which orders every write before the read), by value
// otherwise. `task` is called from several threads at once. When no thread
// can be had, the item's task runs on the calling thread instead.
#pragma once

#include <functional>
#include <ranges>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqr::base {

template <std::ranges::input_range R, typename F>
void FanOut(R&& items, const F& task) {
  std::vector<std::jthread> threads;
  if constexpr (std::ranges::sized_range<R>) threads.reserve(std::ranges::size(items));
  for (auto&& item : items) {
    auto run = [&]() {
      if constexpr (std::is_lvalue_reference_v<decltype(item)>) {
        return [&task, &item] { std::invoke(task, item); };
      } else {
        return [&task, copy = std::move(item)]() mutable { std::invoke(task, copy); };
      }
    }();
    try {
      threads.emplace_back(run);  // a copy: `run` stays whole if this fails
    } catch (const std::system_error&) {
      run();
    }
  }
}  // joins every thread

}  // namespace tqr::base
