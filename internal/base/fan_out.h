// FanOut: one task per item, all at once, and a wait for all of them before
// returning. The first item's task runs on the calling thread, which would
// otherwise only wait, once the others have their threads: one thread fewer
// to start, none for a single item, and the item listed first (callers list
// the likeliest first) never waits for a thread to start.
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
  std::vector<std::function<void()>> tasks;
  if constexpr (std::ranges::sized_range<R>) tasks.reserve(std::ranges::size(items));
  for (auto&& item : items) {
    if constexpr (std::is_lvalue_reference_v<decltype(item)>) {
      tasks.emplace_back([&task, &item] { std::invoke(task, item); });
    } else {
      tasks.emplace_back([&task, copy = std::move(item)]() mutable { std::invoke(task, copy); });
    }
  }
  if (tasks.empty()) return;
  std::vector<std::jthread> threads;
  threads.reserve(tasks.size() - 1);
  for (size_t i = 1; i < tasks.size(); ++i) {
    try {
      threads.emplace_back(tasks[i]);  // a copy: the task stays whole if this fails
    } catch (const std::system_error&) {
      tasks[i]();
    }
  }
  tasks.front()();
}  // joins every thread

}  // namespace tqr::base
