#include "internal/tui/runtime/msg.h"

#include <condition_variable>
#include <mutex>

namespace tqr::tui::rt {

Cmd Quit() {
  Cmd c;
  c.quit_ = true;
  return c;
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  Cmd c;
  c.batch_ = std::move(cmds);
  return c;
}

Cmd Sequence(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  Cmd c;
  c.sequence_ = std::move(cmds);
  return c;
}

Msg Cmd::operator()(std::stop_token st) const {
  if (fn_) return fn_(st);
  // Only the loop knows how to post several answers; run directly (tests),
  // a batch or a sequence gives the last non-empty answer.
  Msg last;
  for (const auto* list : {&batch_, &sequence_}) {
    for (const Cmd& c : *list) {
      if (Msg m = c(st); !m.empty()) last = std::move(m);
    }
  }
  return last;
}

Cmd Tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::steady_clock::time_point)> fn) {
  return [d, fn = std::move(fn)](std::stop_token st) -> Msg {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Wakes early only when asked to stop; the predicate is the stop itself.
    cv.wait_for(lock, st, d, [] { return false; });
    if (st.stop_requested()) return {};
    return fn(std::chrono::steady_clock::now());
  };
}

}  // namespace tqr::tui::rt
