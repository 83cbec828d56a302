// Plain-text mode internals: the seams runText reaches through (the engine
// and the clock) and the guard that turns the interrupt and termination
// signals into the cancellation of a run.
//
//   auto [ctx, cancel] = net::WithCancel(net::Background());
//   {
//     SignalCancel signals(cancel);   // Ctrl+C now cancels ctx
//     work(ctx);
//   }                                 // previous dispositions restored
#pragma once

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "internal/connectors/sapb1/discover.h"
#include "internal/i18n/i18n.h"
#include "internal/net/context.h"
#include "internal/report/text_report.h"

namespace tqr::cmd {

struct TextSeams {
  std::function<sapb1::DiscoverResult(const net::ContextPtr&, std::string_view version,
                                      sapb1::DiscoverConfig)>
      discover = sapb1::Discover;
  std::function<report::Moment()> now = report::Now;
};

// runText with its outside world replaced.
int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams);

// While alive, SIGINT and SIGTERM (Windows: Ctrl+C, Ctrl+Break and closing
// the console) do not end the process but call `cancel`, from a thread of its
// own. The signal handler only writes a byte to a pipe, which is all that is
// safe inside a handler. The constructing thread blocks both signals until
// destruction, so it and every thread it starts meanwhile leave them to that
// watcher thread; construct and destroy on the same thread. Destruction
// restores the mask and the dispositions found at construction (a signal that
// was ignored before is ignored again). One instance at a time: a second,
// concurrent one does nothing. Closing the console window cannot be refused:
// Windows ends the process a few seconds later, and the handler holds it
// that long (platform::kConsoleCloseHold) unless the program exits first.
class SignalCancel {
 public:
  explicit SignalCancel(net::CancelFunc cancel);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

  // False when the signals could not be caught (another instance is active,
  // or the pipe or thread could not be made); the run then goes on uncaught.
  bool active() const { return active_; }

 private:
  net::CancelFunc cancel_;
  bool active_ = false;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread watcher_;
#ifndef _WIN32
  sigset_t oldMask_{};
#endif
};

}  // namespace tqr::cmd
