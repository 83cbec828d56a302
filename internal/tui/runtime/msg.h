// msg: messages and commands of the message loop.
//
// A message is any copyable value; a model recognises the kinds it handles:
//
//   if (const auto* k = msg.As<KeyMsg>()) { ... }
//
// A command is work that runs on a worker thread and answers with exactly one
// message (or none). It never touches the model or the terminal: it gets
// copies of what it needs when it is made.
//
//   Cmd save = [dir, report] { return reportSavedMsg{Save(dir, report)}; };
//   return Batch({save, spin.Tick()});
//   return Sequence({save, Quit()});     // quits only after the save answered
//
// A command that may wait long takes a std::stop_token: the loop asks it to
// stop when it ends, and waits (bounded) for every command it started, so no
// worker is left running while the process exits.
//
//   Cmd listen = [q](std::stop_token st) -> Msg { return q->Next(st); };
#pragma once

#include <any>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqr::tui::rt {

class Msg {
 public:
  Msg() = default;  // no message
  template <class T>
  requires(!std::same_as<std::decay_t<T>, Msg> && std::copy_constructible<std::decay_t<T>>)
      Msg(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  bool empty() const { return !value_.has_value(); }
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }

 private:
  std::any value_;
};

// Ends the loop. Posted by Quit(), or by any command that answers with it.
struct QuitMsg {};

// The terminal's size in cells; sent once when the loop starts and after
// every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSizeMsg&, const WindowSizeMsg&) = default;
};

class Cmd {
 public:
  Cmd() = default;  // no command: nothing runs
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Cmd> && std::is_invocable_r_v<Msg, F&>) Cmd(F&& fn)
      : fn_([f = std::forward<F>(fn)](std::stop_token) mutable -> Msg { return f(); }) {
  }  // NOLINT(google-explicit-constructor)
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Cmd> && !std::is_invocable_r_v<Msg, F&> &&
           std::is_invocable_r_v<Msg, F&, std::stop_token>) Cmd(F&& fn)
      : fn_(std::forward<F>(fn)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return fn_ || !batch_.empty() || !sequence_.empty() || quit_; }

  // Runs the work on the calling thread (the loop runs it on a worker). A
  // batch or sequence runs its members one after another here.
  Msg operator()(std::stop_token st = {}) const;

  bool is_quit() const { return quit_; }
  const std::vector<Cmd>& batch() const { return batch_; }
  const std::vector<Cmd>& sequence() const { return sequence_; }

 private:
  friend Cmd Quit();
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Sequence(std::vector<Cmd> cmds);

  std::function<Msg(std::stop_token)> fn_;
  std::vector<Cmd> batch_;     // a batch: these run at once, each on its own
  std::vector<Cmd> sequence_;  // a sequence: one after another, in order
  bool quit_ = false;
};

// Ends the loop as soon as the command is returned (no worker involved).
Cmd Quit();

// Runs several commands at once; empty commands are left out, and a batch of
// one is that command.
Cmd Batch(std::vector<Cmd> cmds);

// Runs commands one after another on one worker: each answer is handed to
// the loop before the next command starts, and a Quit() member ends the loop
// only after everything before it has answered. A batch member runs its own
// members one after another too. Empty commands are left out; a sequence of
// one is that command.
Cmd Sequence(std::vector<Cmd> cmds);

// A command that waits `d` on its worker and answers fn(the time it woke);
// when the loop asks it to stop first, it answers nothing at once.
Cmd Tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::steady_clock::time_point)> fn);

}  // namespace tqr::tui::rt
