// spinner: an animation of text frames advanced by tick messages.
//
//   Spinner spin({"|", "/", "-", "\\"}, 100ms, accent);
//   Cmd start = spin.Tick();               // first step, posted at once
//   // in Update:
//   if (const auto* t = msg.As<SpinnerTickMsg>()) return spin.Update(msg);
//   // in View:
//   spin.View();
//
// Every spinner has its own id, and each tick carries the spinner's tag at
// the time it was scheduled: a tick of another spinner, or a stale tick of a
// chain that has since been replaced, is ignored, so two chains never make
// the animation run faster.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/tui/runtime/msg.h"
#include "internal/tui/runtime/style.h"

namespace tqr::tui::rt {

struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
  std::chrono::steady_clock::time_point time;
};

class Spinner {
 public:
  Spinner();  // "|", "/", "-", "\" at 10 frames per second, unstyled
  Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval, Style style = {});

  // A command that posts the first tick at once (it starts the chain).
  Cmd Tick() const;
  // On this spinner's current tick: the next frame, and the command for the
  // next tick one interval later. Anything else: nothing.
  Cmd Update(const Msg& msg);
  // The current frame in the spinner's style.
  std::string View() const;

  int id() const { return id_; }
  const std::vector<std::string>& frames() const { return frames_; }
  std::chrono::nanoseconds interval() const { return interval_; }
  const Style& style() const { return style_; }
  std::size_t frame() const { return frame_; }

 private:
  std::vector<std::string> frames_;
  std::chrono::nanoseconds interval_;
  Style style_;
  int id_;
  int tag_ = 0;
  std::size_t frame_ = 0;
};

}  // namespace tqr::tui::rt
