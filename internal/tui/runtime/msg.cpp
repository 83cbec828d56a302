#include "internal/tui/runtime/msg.h"

#include <thread>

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

Cmd Tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::steady_clock::time_point)> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    std::this_thread::sleep_for(d);
    return fn(std::chrono::steady_clock::now());
  };
}

}  // namespace tqr::tui::rt
