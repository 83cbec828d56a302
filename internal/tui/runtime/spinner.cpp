/*
 * Animates text frames through a chain of tick messages. Update accepts only a tick whose id and
 * tag both match, advances the frame, bumps the tag and schedules one next tick, so a second chain
 * started by Tick dies at its first mismatched tick.
 */
#include "internal/tui/runtime/spinner.h"

#include <atomic>

namespace tqr::tui::rt {
namespace {

std::atomic<int> g_next_id{1};

}  // namespace

Spinner::Spinner() : Spinner({"|", "/", "-", "\\"}, std::chrono::milliseconds(100)) {}

Spinner::Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval, Style style)
    : frames_(std::move(frames)),
      interval_(interval),
      style_(std::move(style)),
      id_(g_next_id.fetch_add(1)) {
  // One empty frame keeps the modulo in Update and the index in View valid.
  if (frames_.empty()) frames_.emplace_back();
}

Cmd Spinner::Tick() const {
  return [id = id_, tag = tag_]() -> Msg {
    return SpinnerTickMsg{id, tag, std::chrono::steady_clock::now()};
  };
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* t = msg.As<SpinnerTickMsg>();
  if (t == nullptr || t->id != id_ || t->tag != tag_) return {};
  frame_ = (frame_ + 1) % frames_.size();
  ++tag_;
  return rt::Tick(interval_,
                  [id = id_, tag = tag_](std::chrono::steady_clock::time_point when) -> Msg {
                    return SpinnerTickMsg{id, tag, when};
                  });
}

std::string Spinner::View() const {
  return style_.Render(frames_[frame_]);
}

}  // namespace tqr::tui::rt
