#include "internal/platform/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

namespace tqr::platform {
namespace {

// A closed terminal window sends SIGHUP (more than once: on hang-up and when
// the shell exits); SIGQUIT is a termination request like SIGTERM.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char kSignalByte = 's';

std::atomic<bool> gInstalled{false};

// What the handler may touch: lock-free atomics only.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gInHandler{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction gPrevious[std::size(kSignals)];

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

}  // namespace

struct InterruptWatcher::Impl {
  std::function<void()> onInterrupt;
  int readFd = -1;
  int writeFd = -1;
  std::thread watcher;
  sigset_t oldMask{};
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) {
  if (gInstalled.exchange(true)) return;  // someone else is catching them
  auto impl = std::make_unique<Impl>();
  impl->onInterrupt = std::move(onInterrupt);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    gInstalled = false;
    return;
  }
  impl->readFd = fds[0];
  impl->writeFd = fds[1];
  ::fcntl(impl->writeFd, F_SETFL, ::fcntl(impl->writeFd, F_GETFL) | O_NONBLOCK);

  sigset_t ours;
  sigemptyset(&ours);
  for (int sig : kSignals) sigaddset(&ours, sig);
  try {
    impl->watcher = std::thread([s = impl.get(), ours] {
      // The one thread that takes the signals (see below): its read() is
      // where the handler interrupts, so it is never a thread busy inside a
      // library call that would hold the signal back.
      pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
      for (;;) {
        char b = 0;
        const auto n = ::read(s->readFd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // end of file: the watcher is going away
        s->onInterrupt();    // idempotent; a second Ctrl+C changes nothing
      }
    });
  } catch (const std::system_error&) {
    ::close(impl->readFd);
    ::close(impl->writeFd);
    gInstalled = false;
    return;
  }

  gWakeFd = impl->writeFd;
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
  pthread_sigmask(SIG_BLOCK, &ours, &impl->oldMask);
  impl_ = std::move(impl);
}

InterruptWatcher::~InterruptWatcher() {
  if (!impl_) return;
  // Order matters. First this thread's mask: a signal sent to this thread
  // alone while it was blocked is delivered now, to our handler, instead of
  // to a restored default that would end the process. Then the dispositions:
  // no new handler runs after that, and none that started earlier can still
  // write once gInHandler is back to zero, so the pipe may then be closed
  // without a handler writing into a reused descriptor.
  pthread_sigmask(SIG_SETMASK, &impl_->oldMask, nullptr);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gWakeFd = -1;
  while (gInHandler.load() != 0) std::this_thread::yield();

  ::close(impl_->writeFd);  // the watcher reads end-of-file and returns
  impl_->watcher.join();
  ::close(impl_->readFd);
  gInstalled = false;
}

}  // namespace tqr::platform
