// POSIX backend: termios raw mode, poll() on the input, a self-pipe for
// signals and a pipe for wake-ups from worker threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal/tui/runtime/terminal.h"

namespace tqr::tui::rt {
namespace {

constexpr std::array<int, 5> kNotifySignals = {SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGINT};
// A stop request and the continue after it (and after an uncatchable SIGSTOP).
constexpr std::array<int, 2> kJobSignals = {SIGTSTP, SIGCONT};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

Error Errno(std::string_view what) {
  return Error{std::string(what) + ": " + std::strerror(errno)};
}

bool MakePipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void DrainFd(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// What the signal handlers may touch: plain data written before `active` is
// set and read only after, and async-signal-safe calls (write, tcsetattr).
// Only one terminal can be set up at a time in a process.
struct SignalState {
  std::atomic<bool> active{false};
  std::atomic<int> notify_fd{-1};
  int tty_fd = -1;
  bool have_termios = false;
  struct termios saved {};
  struct termios raw {};
  int out_fd = -1;
  char restore[64] = {};
  std::size_t restore_len = 0;
  char setup[64] = {};
  std::size_t setup_len = 0;
  std::array<struct sigaction, kNotifySignals.size()> old_notify{};
  std::array<struct sigaction, kJobSignals.size()> old_job{};
  std::array<struct sigaction, kCrashSignals.size()> old_crash{};
};
SignalState g_sig;

// Puts the terminal back from a signal handler or atexit. Runs once.
void EmergencyRestore() {
  if (!g_sig.active.exchange(false)) return;
  if (g_sig.restore_len > 0) {
    [[maybe_unused]] ssize_t n = ::write(g_sig.out_fd, g_sig.restore, g_sig.restore_len);
  }
  if (g_sig.have_termios) ::tcsetattr(g_sig.tty_fd, TCSANOW, &g_sig.saved);
}

extern "C" void OnNotifySignal(int sig) {
  const int saved_errno = errno;
  const int fd = g_sig.notify_fd.load();
  if (fd >= 0) {
    const auto b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved_errno;
}

// A stop request from outside (kill -TSTP; Ctrl+Z is a key in raw mode) hands
// the shell its terminal back as it was, then stops as the default would.
extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  if (g_sig.active.load()) {
    [[maybe_unused]] ssize_t n = ::write(g_sig.out_fd, g_sig.restore, g_sig.restore_len);
    if (g_sig.have_termios) ::tcsetattr(g_sig.tty_fd, TCSANOW, &g_sig.saved);
  }
  ::raise(SIGSTOP);
  errno = saved_errno;
}

// Continued (after a stop of either kind): raw mode and the screen come back
// before anything typed can be echoed, and the loop draws the frame whole.
extern "C" void OnContinueSignal(int sig) {
  const int saved_errno = errno;
  if (g_sig.active.load()) {
    if (g_sig.have_termios) ::tcsetattr(g_sig.tty_fd, TCSANOW, &g_sig.raw);
    [[maybe_unused]] ssize_t n = ::write(g_sig.out_fd, g_sig.setup, g_sig.setup_len);
  }
  errno = saved_errno;
  OnNotifySignal(sig);
}

// A crash still leaves a usable shell: restore, then let the previous
// disposition (default, or a sanitizer's) handle the signal.
extern "C" void OnCrashSignal(int sig) {
  EmergencyRestore();
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    if (kCrashSignals[i] == sig) ::sigaction(sig, &g_sig.old_crash[i], nullptr);
  }
  ::raise(sig);
}

class PipeWaker final : public Waker {
 public:
  PipeWaker(int r, int w) : r_(r), w_(w) {}
  ~PipeWaker() override {
    ::close(r_);
    ::close(w_);
  }
  void Wake() override {
    const char b = 1;
    // A full pipe already holds a wake-up: EAGAIN is fine.
    [[maybe_unused]] ssize_t n = ::write(w_, &b, 1);
  }
  int read_fd() const { return r_; }

 private:
  int r_;
  int w_;
};

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal(int in, int out, std::shared_ptr<PipeWaker> waker)
      : in_(in), out_(out), waker_(std::move(waker)) {}
  ~PosixTerminal() override { Restore(); }

  std::expected<void, Error> Setup(const TerminalOptions& opts) override;
  void Restore() override;
  WindowSizeMsg Size() const override;
  std::expected<WaitResult, Error> Wait(std::optional<std::chrono::nanoseconds> timeout) override;
  std::shared_ptr<Waker> waker() const override { return waker_; }
  std::expected<void, Error> Write(std::string_view bytes) override;

 private:
  int in_;
  int out_;
  std::shared_ptr<PipeWaker> waker_;
  bool set_up_ = false;
  bool input_done_ = false;
  bool have_termios_ = false;
  struct termios saved_ {};
  struct termios raw_ {};
  int sig_pipe_[2] = {-1, -1};
  std::string restore_seq_;
};

std::expected<void, Error> PosixTerminal::Setup(const TerminalOptions& opts) {
  if (set_up_) return {};
  if (g_sig.active.load()) return std::unexpected(Error{"another terminal session is active"});

  if (::isatty(in_) == 1) {
    if (::tcgetattr(in_, &saved_) != 0) return std::unexpected(Errno("tcgetattr"));
    struct termios raw = saved_;
    // cfmakeraw, spelled out: no echo, no line editing, no signals from keys
    // (Ctrl+C and Ctrl+Z arrive as bytes), no CR/NL translation, 8-bit bytes.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(in_, TCSAFLUSH, &raw) != 0) return std::unexpected(Errno("tcsetattr"));
    raw_ = raw;
    have_termios_ = true;
  }

  std::string setup_seq;
  if (opts.alt_screen) {
    setup_seq += "\x1b[?1049h";
    // Clear the alternate screen before leaving it: a terminal that reflows
    // it on the way out (tmux after a resize) could otherwise push our last
    // frame into the main screen's history.
    restore_seq_ = "\x1b[H\x1b[2J\x1b[?1049l" + restore_seq_;
  } else {
    setup_seq += "\x1b[H\x1b[2J";  // frames are drawn at absolute rows
  }
  setup_seq += "\x1b[?25l";
  restore_seq_ = "\x1b[0m\x1b[?25h" + restore_seq_;
  if (opts.bracketed_paste) {
    setup_seq += "\x1b[?2004h";
    restore_seq_ = "\x1b[?2004l" + restore_seq_;
  }

  if (!MakePipe(sig_pipe_)) {
    const Error e = Errno("pipe");
    if (have_termios_) ::tcsetattr(in_, TCSANOW, &saved_);
    have_termios_ = false;
    return std::unexpected(e);
  }

  // Everything the handlers read is in place before they can run.
  g_sig.tty_fd = in_;
  g_sig.have_termios = have_termios_;
  g_sig.saved = saved_;
  g_sig.raw = raw_;
  g_sig.out_fd = out_;
  g_sig.setup_len = std::min(setup_seq.size(), sizeof g_sig.setup);
  std::memcpy(g_sig.setup, setup_seq.data(), g_sig.setup_len);
  g_sig.restore_len = std::min(restore_seq_.size(), sizeof g_sig.restore);
  std::memcpy(g_sig.restore, restore_seq_.data(), g_sig.restore_len);
  g_sig.notify_fd.store(sig_pipe_[1]);
  g_sig.active.store(true);
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(EmergencyRestore); });

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnNotifySignal;
  for (std::size_t i = 0; i < kNotifySignals.size(); ++i) {
    ::sigaction(kNotifySignals[i], &sa, &g_sig.old_notify[i]);
  }
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGTSTP, &sa, &g_sig.old_job[0]);
  sa.sa_handler = OnContinueSignal;
  ::sigaction(SIGCONT, &sa, &g_sig.old_job[1]);
  sa.sa_handler = OnCrashSignal;
  sa.sa_flags = 0;
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    ::sigaction(kCrashSignals[i], &sa, &g_sig.old_crash[i]);
  }
  set_up_ = true;

  if (auto w = Write(setup_seq); !w) {
    Restore();
    return w;
  }
  return {};
}

void PosixTerminal::Restore() {
  if (!set_up_) return;
  set_up_ = false;
  // The handlers must not restore a second time from here on.
  const bool was_active = g_sig.active.exchange(false);
  for (std::size_t i = 0; i < kNotifySignals.size(); ++i) {
    ::sigaction(kNotifySignals[i], &g_sig.old_notify[i], nullptr);
  }
  for (std::size_t i = 0; i < kJobSignals.size(); ++i) {
    ::sigaction(kJobSignals[i], &g_sig.old_job[i], nullptr);
  }
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    ::sigaction(kCrashSignals[i], &g_sig.old_crash[i], nullptr);
  }
  g_sig.notify_fd.store(-1);
  ::close(sig_pipe_[0]);
  ::close(sig_pipe_[1]);
  sig_pipe_[0] = sig_pipe_[1] = -1;
  if (was_active) {
    (void)Write(restore_seq_);  // best effort: the terminal may be gone
    if (have_termios_) ::tcsetattr(in_, TCSADRAIN, &saved_);
  }
  have_termios_ = false;
}

WindowSizeMsg PosixTerminal::Size() const {
  struct winsize ws {};
  if ((::ioctl(out_, TIOCGWINSZ, &ws) == 0 || ::ioctl(in_, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

std::expected<WaitResult, Error> PosixTerminal::Wait(
    std::optional<std::chrono::nanoseconds> timeout) {
  WaitResult res;
  std::array<pollfd, 3> fds{};
  nfds_t n = 0;
  fds[n++] = {waker_->read_fd(), POLLIN, 0};
  const int sig_index = sig_pipe_[0] >= 0 ? static_cast<int>(n) : -1;
  if (sig_index >= 0) fds[n++] = {sig_pipe_[0], POLLIN, 0};
  const int in_index = input_done_ ? -1 : static_cast<int>(n);
  if (in_index >= 0) fds[n++] = {in_, POLLIN, 0};

  int ms = -1;
  if (timeout) {
    // Round up: waking a little late is fine, spinning on a 0 ms poll is not.
    ms = static_cast<int>(std::max<std::int64_t>(0, (timeout->count() + 999'999) / 1'000'000));
  }
  const int r = ::poll(fds.data(), n, ms);
  if (r < 0) {
    if (errno == EINTR) return res;  // the handler also wrote to the signal pipe
    return std::unexpected(Errno("poll"));
  }
  if (r == 0) return res;

  if (fds[0].revents != 0) {
    DrainFd(fds[0].fd);
    res.woken = true;
  }
  if (sig_index >= 0 && fds[static_cast<std::size_t>(sig_index)].revents != 0) {
    unsigned char sigs[32];
    ssize_t got;
    while ((got = ::read(sig_pipe_[0], sigs, sizeof sigs)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        const int s = sigs[i];
        if (s == SIGWINCH) {
          res.resized = true;
        } else if (s == SIGCONT) {
          res.redraw = true;
        } else if (s == SIGINT) {
          res.interrupt = true;
        } else {
          res.terminate_signal = s;
        }
      }
    }
  }
  if (in_index >= 0) {
    const short ev = fds[static_cast<std::size_t>(in_index)].revents;
    if (ev & POLLNVAL) return std::unexpected(Error{"terminal input is not open"});
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t got = ::read(in_, buf, sizeof buf);
      if (got > 0) {
        res.input.assign(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno == EIO) {
        input_done_ = true;  // end of file, or the terminal hung up
        res.input_closed = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return std::unexpected(Errno("read terminal"));
      }
    }
  }
  return res;
}

std::expected<void, Error> PosixTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return std::unexpected(Errno("write terminal"));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Terminal>, Error> NewSystemTerminal(int in_fd, int out_fd) {
  int fds[2];
  if (!MakePipe(fds)) return std::unexpected(Errno("pipe"));
  auto waker = std::make_shared<PipeWaker>(fds[0], fds[1]);
  return std::make_unique<PosixTerminal>(in_fd, out_fd, std::move(waker));
}

}  // namespace tqr::tui::rt
