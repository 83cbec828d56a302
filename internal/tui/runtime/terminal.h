// terminal: the platform backend under the message loop. It only sets the
// terminal up and restores it, reads input bytes and window sizes, wakes the
// loop, and writes strings. It never asks the terminal anything (no queries,
// no replies to parse): sizes come from the OS, keys from the shared decoder.
//
//   auto term = NewSystemTerminal(0, 1);   // POSIX or Windows console
//   if (auto r = term->Setup({}); !r) return r;
//   ... term->Wait(timeout), term->Write(bytes) ...
//   term->Restore();                        // on every way out
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/tui/runtime/msg.h"

namespace tqr::tui::rt {

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// Wakes a Wait from any thread. Shared with worker threads, so it outlives the
// terminal when needed.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void Wake() = 0;
};

struct TerminalOptions {
  bool alt_screen = true;       // draw on the alternate screen
  bool bracketed_paste = true;  // pasted text arrives marked, as one key
};

// What one Wait saw; several things can arrive together.
struct WaitResult {
  std::string input;          // bytes read from the terminal
  bool resized = false;       // the window changed size
  bool woken = false;         // Waker::Wake was called
  bool interrupt = false;     // an interrupt signal from outside (not the key)
  bool input_closed = false;  // end of input or hang-up
  int terminate_signal = 0;   // a termination request (SIGTERM, SIGHUP, SIGQUIT)
  // The process was stopped and continued (SIGCONT): raw mode and the
  // screen are back, but what the screen shows is unknown.
  bool redraw = false;
  // The console window is being closed (Windows): the process has a few
  // seconds left, which the backend holds open for the loop to wind down.
  bool console_closing = false;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Raw input (Ctrl+C is a key, not a signal), alternate screen, hidden
  // cursor, bracketed paste, and the handlers that restore the terminal when
  // the process is ended or stopped (and set it up again when continued). When the input is not a
  // terminal (a pipe in tests) only the output sequences are written.
  virtual std::expected<void, Error> Setup(const TerminalOptions& opts) = 0;
  // Undoes Setup: paste mode off, cursor shown, main screen back, input modes
  // as they were. Safe to call more than once and without Setup.
  virtual void Restore() = 0;
  // Window size in cells (80x24 when the OS cannot tell).
  virtual WindowSizeMsg Size() const = 0;
  // Blocks until input, a resize, a wake-up or a signal arrives, or until the
  // timeout (none: no timeout) has passed.
  virtual std::expected<WaitResult, Error> Wait(
      std::optional<std::chrono::nanoseconds> timeout) = 0;
  virtual std::shared_ptr<Waker> waker() const = 0;
  // Writes all bytes.
  virtual std::expected<void, Error> Write(std::string_view bytes) = 0;
};

// The backend of this platform on the given input and output descriptors
// (POSIX file descriptors; on Windows C runtime descriptors of the console).
std::expected<std::unique_ptr<Terminal>, Error> NewSystemTerminal(int in_fd, int out_fd);

}  // namespace tqr::tui::rt
