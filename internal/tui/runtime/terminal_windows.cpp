// Windows backend: console VT mode for output and input (most keys arrive as
// the same escape sequences a POSIX terminal sends, so the shared decoder
// reads them), ReadConsoleInputW for keys and window-size events, translated
// by ConsoleInputMapper, and an event object for wake-ups, all waited on with
// WaitForMultipleObjects. Frames go out in UTF-16 (platform::TextWriter), as
// everything else the program prints, so the console's code page is left
// alone.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "internal/platform/console.h"
#include "internal/platform/text_writer.h"
#include "internal/tui/runtime/console_input.h"
#include "internal/tui/runtime/console_session.h"
#include "internal/tui/runtime/terminal.h"

namespace tqr::tui::rt {
namespace {

namespace mode = console_mode;
static_assert(mode::kProcessedInput == ENABLE_PROCESSED_INPUT &&
              mode::kLineInput == ENABLE_LINE_INPUT && mode::kEchoInput == ENABLE_ECHO_INPUT &&
              mode::kWindowInput == ENABLE_WINDOW_INPUT &&
              mode::kQuickEdit == ENABLE_QUICK_EDIT_MODE &&
              mode::kExtendedFlags == ENABLE_EXTENDED_FLAGS &&
              mode::kVirtualTerminalInput == ENABLE_VIRTUAL_TERMINAL_INPUT);
static_assert(mode::kProcessedOutput == ENABLE_PROCESSED_OUTPUT &&
              mode::kWrapAtEol == ENABLE_WRAP_AT_EOL_OUTPUT &&
              mode::kVirtualTerminalProcessing == ENABLE_VIRTUAL_TERMINAL_PROCESSING &&
              mode::kDisableNewlineAutoReturn == DISABLE_NEWLINE_AUTO_RETURN);

Error LastError(std::string_view what) {
  return Error{std::string(what) + ": error " + std::to_string(::GetLastError())};
}

class EventWaker final : public Waker {
 public:
  explicit EventWaker(HANDLE ev) : ev_(ev) {}
  ~EventWaker() override { ::CloseHandle(ev_); }
  void Wake() override { ::SetEvent(ev_); }
  HANDLE handle() const { return ev_; }

 private:
  HANDLE ev_;
};

// What the console control handler needs to put the console back when the
// window is closed or the session ends.
struct ConsoleState {
  std::atomic<bool> active{false};
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD in_mode = 0, out_mode = 0;
  UINT in_cp = 0;
  std::string restore;
  std::atomic<HANDLE> notify{nullptr};  // set when a close event arrives
};
ConsoleState g_con;

void RestoreConsole() {
  if (!g_con.active.exchange(false)) return;
  DWORD written = 0;
  ::WriteFile(g_con.out, g_con.restore.data(), static_cast<DWORD>(g_con.restore.size()), &written,
              nullptr);
  ::SetConsoleMode(g_con.in, g_con.in_mode);
  ::SetConsoleMode(g_con.out, g_con.out_mode);
  ::SetConsoleCP(g_con.in_cp);
}

std::atomic<int> g_close_event{0};

BOOL WINAPI OnConsoleCtrl(DWORD type) {
  switch (type) {
    case CTRL_CLOSE_EVENT: {
      HANDLE ev = g_con.notify.load();
      if (ev == nullptr) return FALSE;  // the loop is gone: the next handler's turn
      // Like Ctrl+C: the loop cancels a run and ends. Windows ends the process
      // when this handler returns (or a few seconds later at most), so it is
      // held meanwhile: a sign-in being cancelled can still sign out, and the
      // program ends the process itself when it is done.
      g_close_event.store(static_cast<int>(type));
      ::SetEvent(ev);
      ::Sleep(static_cast<DWORD>(platform::kConsoleCloseHold.count()));
      RestoreConsole();
      return TRUE;
    }
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process is ended when this handler returns: restore now.
      RestoreConsole();
      return FALSE;
    case CTRL_BREAK_EVENT:
      g_close_event.store(static_cast<int>(type));
      if (HANDLE ev = g_con.notify.load()) ::SetEvent(ev);
      return TRUE;
    default:
      return FALSE;  // Ctrl+C is a key: ENABLE_PROCESSED_INPUT is off
  }
}

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal(HANDLE in, HANDLE out, int out_fd, std::shared_ptr<EventWaker> waker)
      : in_(in), out_(out), text_(out_fd, platform::LineEnds::kRaw), waker_(std::move(waker)) {}
  ~WindowsTerminal() override { Restore(); }

  std::expected<void, Error> Setup(const TerminalOptions& opts) override {
    if (set_up_) return {};
    if (g_con.active.load()) return std::unexpected(Error{"another terminal session is active"});
    g_con.in = in_;
    g_con.out = out_;
    if (!::GetConsoleMode(in_, &g_con.in_mode))
      return std::unexpected(LastError("GetConsoleMode(input)"));
    if (!::GetConsoleMode(out_, &g_con.out_mode))
      return std::unexpected(LastError("GetConsoleMode(output)"));
    g_con.in_cp = ::GetConsoleCP();

    const ConsoleSession session = ConsoleSessionFor(opts);
    if (!::SetConsoleMode(in_, session.input_mode)) {
      return std::unexpected(LastError("SetConsoleMode(input)"));
    }
    if (!::SetConsoleMode(out_, session.output_mode)) {
      const Error e = LastError("SetConsoleMode(output)");
      ::SetConsoleMode(in_, g_con.in_mode);
      return std::unexpected(e);
    }
    ::SetConsoleCP(CP_UTF8);

    g_con.restore = session.restore;
    g_con.notify.store(waker_->handle());
    g_con.active.store(true);
    ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    set_up_ = true;
    if (auto w = Write(session.setup); !w) {
      Restore();
      return w;
    }
    return {};
  }

  void Restore() override {
    if (!set_up_) return;
    set_up_ = false;
    ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
    g_con.notify.store(nullptr);
    RestoreConsole();
  }

  WindowSizeMsg Size() const override {
    // The visible window, not the scroll-back buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(out_, &info)) {
      return {info.srWindow.Right - info.srWindow.Left + 1,
              info.srWindow.Bottom - info.srWindow.Top + 1};
    }
    return {80, 24};
  }

  std::expected<WaitResult, Error> Wait(std::optional<std::chrono::nanoseconds> timeout) override {
    WaitResult res;
    HANDLE handles[2] = {waker_->handle(), in_};
    DWORD ms = INFINITE;
    if (timeout)
      ms = static_cast<DWORD>(std::max<long long>(0, (timeout->count() + 999'999) / 1'000'000));
    const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, ms);
    if (r == WAIT_FAILED) return std::unexpected(LastError("WaitForMultipleObjects"));
    if (r == WAIT_TIMEOUT) return res;
    if (r == WAIT_OBJECT_0) {
      ::ResetEvent(waker_->handle());
      res.woken = true;
      if (int sig = g_close_event.exchange(0); sig == CTRL_CLOSE_EVENT) {
        res.console_closing = true;
      } else if (sig != 0) {
        res.terminate_signal = sig;
      }
    }
    DWORD pending = 0;
    if (!::GetNumberOfConsoleInputEvents(in_, &pending))
      return std::unexpected(LastError("console input"));
    if (pending == 0) return res;
    std::vector<INPUT_RECORD> records(std::min<DWORD>(pending, 256));
    DWORD got = 0;
    if (!::ReadConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &got)) {
      return std::unexpected(LastError("ReadConsoleInputW"));
    }
    std::vector<ConsoleInputRecord> mine;
    mine.reserve(got);
    for (DWORD i = 0; i < got; ++i) mine.push_back(FromNative(records[i]));
    mapper_.Map(mine, res);
    return res;
  }

  std::shared_ptr<Waker> waker() const override { return waker_; }

  std::expected<void, Error> Write(std::string_view bytes) override {
    if (const std::error_code e = text_.Write(bytes)) {
      return std::unexpected(Error{"write console: error " + std::to_string(e.value())});
    }
    return {};
  }

 private:
  static ConsoleInputRecord FromNative(const INPUT_RECORD& rec) {
    if (rec.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
      return ConsoleInputRecord::Key({k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode,
                                      static_cast<char16_t>(k.uChar.UnicodeChar),
                                      k.dwControlKeyState});
    }
    if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      return ConsoleInputRecord::BufferSize(rec.Event.WindowBufferSizeEvent.dwSize.X,
                                            rec.Event.WindowBufferSizeEvent.dwSize.Y);
    }
    return {};
  }

  HANDLE in_;
  HANDLE out_;
  platform::TextWriter text_;
  std::shared_ptr<EventWaker> waker_;
  bool set_up_ = false;
  ConsoleInputMapper mapper_;
};

}  // namespace

std::expected<std::unique_ptr<Terminal>, Error> NewSystemTerminal(int in_fd, int out_fd) {
  const auto in = reinterpret_cast<HANDLE>(::_get_osfhandle(in_fd));
  const auto out = reinterpret_cast<HANDLE>(::_get_osfhandle(out_fd));
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    return std::unexpected(Error{"no console handles"});
  }
  HANDLE ev = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ev == nullptr) return std::unexpected(LastError("CreateEvent"));
  return std::make_unique<WindowsTerminal>(in, out, out_fd, std::make_shared<EventWaker>(ev));
}

}  // namespace tqr::tui::rt

#endif  // _WIN32
