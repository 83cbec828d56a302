// FanOut: one task per item, all at once, and a wait for all of them before
// returning. The last item's task runs on the calling thread, which would
// otherwise only wait: one thread fewer to start, none for a single item.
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
  // Each item's task is held until the next item shows that it is not the
  // last (the range need not know its size).
  std::function<void()> held;
  for (auto&& item : items) {
    if (held) {
      try {
        threads.emplace_back(held);  // a copy: `held` stays whole if this fails
      } catch (const std::system_error&) {
        held();
      }
    }
    if constexpr (std::is_lvalue_reference_v<decltype(item)>) {
      held = [&task, &item] { std::invoke(task, item); };
    } else {
      held = [&task, copy = std::move(item)]() mutable { std::invoke(task, copy); };
    }
  }
  if (held) held();
}  // joins every thread

}  // namespace tqr::base
