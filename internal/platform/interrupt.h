// interrupt: turns the requests to stop a console program (Ctrl+C, a
// termination request, closing its console) into a call, so that work in
// progress is cancelled and wound down instead of being cut off.
//
//   auto [ctx, cancel] = net::WithCancel(net::Background());
//   {
//     platform::InterruptWatcher interrupts(cancel);   // Ctrl+C now cancels ctx
//     work(ctx);
//   }                                                  // the old handling is back
#pragma once

#include <functional>
#include <memory>

namespace tqr::platform {

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows: Ctrl+C,
// Ctrl+Break and closing the console, their counterparts) do not end the
// process but call `onInterrupt`, from a thread
// that is not the interrupted one, once per request (it must be idempotent;
// requests close together may be merged).
//
// POSIX: the signal handler only writes a byte to a pipe, which is all that
// is safe inside a handler, and a watcher thread calls `onInterrupt`. The
// constructing thread blocks these signals until destruction, so it and every
// thread it starts meanwhile leave them to the watcher; construct and destroy
// on the same thread. Destruction restores the mask and the dispositions
// found at construction (a signal that was ignored before is ignored again).
//
// Windows: a console control handler, which the system runs on a thread of
// its own, calls `onInterrupt`. Closing the console window cannot be refused:
// Windows ends the process a few seconds later, and the handler holds it that
// long (kConsoleCloseHold) unless the program exits first.
//
// One instance at a time: a second, concurrent one does nothing.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // False when the requests could not be caught (another instance is active,
  // or the pipe, thread or handler could not be set up); they then keep
  // their usual effect.
  bool active() const { return impl_ != nullptr; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tqr::platform
