// The plain-text mode: one discovery without credentials, the text report on
// standard output, the summary's exit code.
#include "cmd/tqr-connect/text_mode.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "cmd/tqr-connect/run.h"
#include "internal/base/warm_up.h"
#include "internal/platform/platform.h"
#include "internal/report/summary.h"

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace tqr::cmd {

using namespace std::chrono_literals;

namespace {

std::atomic<bool> gInstalled{false};

#ifdef _WIN32

std::mutex gCancelMu;
net::CancelFunc gCancel;  // guarded by gCancelMu

// Console control handlers run on a thread the system starts for them, so the
// cancel function may be called directly.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      {
        std::lock_guard lock(gCancelMu);
        if (gCancel) gCancel();
      }
      // After a close event Windows ends the process as soon as this returns:
      // hold it for the seconds Windows allows, so that the cancelled work (a
      // sign-out) can finish; the program's own exit ends it sooner.
      if (event == CTRL_CLOSE_EVENT) Sleep(static_cast<DWORD>(platform::kConsoleCloseHold.count()));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kSignalByte = 's';

// What the handler may touch: lock-free atomics only.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gInHandler{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction gPrevious[2];

extern "C" void onSignal(int) {
  const int savedErrno = errno;
  gInHandler.fetch_add(1);
  if (const int fd = gWakeFd.load(); fd >= 0) {
    const char b = kSignalByte;
    [[maybe_unused]] auto n = ::write(fd, &b, 1);  // a full pipe already holds a wake-up
  }
  gInHandler.fetch_sub(1);
  errno = savedErrno;
}

#endif

}  // namespace

SignalCancel::SignalCancel(net::CancelFunc cancel) : cancel_(std::move(cancel)) {
  if (gInstalled.exchange(true)) return;  // someone else is catching them
#ifdef _WIN32
  {
    std::lock_guard lock(gCancelMu);
    gCancel = cancel_;
  }
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    std::lock_guard lock(gCancelMu);
    gCancel = nullptr;
    gInstalled = false;
    return;
  }
  active_ = true;
#else
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    gInstalled = false;
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);

  sigset_t ours;
  sigemptyset(&ours);
  for (int sig : kSignals) sigaddset(&ours, sig);
  try {
    watcher_ = std::thread([this, ours] {
      // The one thread that takes the signals (see below): its read() is
      // where the handler interrupts, so it is never a thread busy inside a
      // library call that would hold the signal back.
      pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
      for (;;) {
        char b = 0;
        const auto n = ::read(readFd_, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // end of file: the guard is going away
        cancel_();           // idempotent; a second Ctrl+C changes nothing
      }
    });
  } catch (const std::system_error&) {
    ::close(readFd_);
    ::close(writeFd_);
    readFd_ = writeFd_ = -1;
    gInstalled = false;
    return;
  }

  gWakeFd = writeFd_;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: only the watcher takes these signals, and its read()
  // returning EINTR is what lets a handler that was held back (as under
  // ThreadSanitizer) run at once.
  sa.sa_flags = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &gPrevious[i]);
  // Block them here; every thread started from here on (the engine's
  // per-port tasks, the resolver's thread) inherits the block, so the kernel
  // hands a process-wide signal to the watcher.
  pthread_sigmask(SIG_BLOCK, &ours, &oldMask_);
  active_ = true;
#endif
}

SignalCancel::~SignalCancel() {
  if (!active_) return;
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  {
    std::lock_guard lock(gCancelMu);
    gCancel = nullptr;
  }
#else
  // Order matters. First this thread's mask: a signal sent to this thread
  // alone while it was blocked is delivered now, to our handler, instead of
  // to a restored default that would end the process. Then the dispositions:
  // no new handler runs after that, and none that started earlier can still
  // write once gInHandler is back to zero, so the pipe may then be closed
  // without a handler writing into a reused descriptor.
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gWakeFd = -1;
  while (gInHandler.load() != 0) std::this_thread::yield();

  ::close(writeFd_);  // the watcher reads end-of-file and returns
  watcher_.join();
  ::close(readFd_);
#endif
  gInstalled = false;
}

int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams) {
  if (host.empty()) {
    err << i18n::T(lang, noTUI ? "cli.host.required" : "nontui.msg") << "\n";
    return 2;
  }

  // PortTimeout stays unset: the engine settles on 3 s.
  sapb1::DiscoverConfig cfg = sapb1::DefaultConfig(host);
  if (!sapb1::ValidateDiscover(cfg)) {
    err << i18n::T(lang, "cli.host.invalid")
        << "\n";  // the engine's own text names another tool's flags
    return 2;
  }

  const net::ScopedContext interruptible(net::WithCancel(net::Background()));
  SignalCancel signals(interruptible.Canceller());
  const net::ScopedContext ctx(net::WithTimeout(interruptible, sapb1::kRunCap));

  // The report's texts are decoded while the network is asked. Started after
  // the signal guard, so that this thread too leaves Ctrl+C to the watcher.
  std::jthread texts = base::WarmUp([&lang] { i18n::Preload(lang); });
  const sapb1::DiscoverResult result = seams.discover(ctx, kVersion, std::move(cfg));
  const report::Summary summary =
      report::Summarize(lang, /*certConfirmed=*/false, result, report::Mode::kText);
  out << report::TextReport(lang, kVersion, seams.now(), summary, result);
  out.flush();
  return summary.ExitCode;
}

int runText(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
            std::ostream& err) {
  return runTextWith(lang, host, noTUI, out, err, TextSeams{});
}

}  // namespace tqr::cmd
