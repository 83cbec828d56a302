#include "internal/platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "internal/platform/console.h"

namespace tqr::platform {
namespace {

std::atomic<bool> gInstalled{false};

std::mutex gMu;
std::function<void()> gOnInterrupt;  // guarded by gMu

// Console control handlers run on a thread the system starts for them, so
// the function may be called directly.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      {
        std::lock_guard lock(gMu);
        if (gOnInterrupt) gOnInterrupt();
      }
      // After a close event Windows ends the process as soon as this returns:
      // hold it for the seconds Windows allows, so that the cancelled work (a
      // sign-out) can finish; the program's own exit ends it sooner.
      if (event == CTRL_CLOSE_EVENT) Sleep(static_cast<DWORD>(kConsoleCloseHold.count()));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

struct InterruptWatcher::Impl {};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) {
  if (gInstalled.exchange(true)) return;  // someone else is catching them
  {
    std::lock_guard lock(gMu);
    gOnInterrupt = std::move(onInterrupt);
  }
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    std::lock_guard lock(gMu);
    gOnInterrupt = nullptr;
    gInstalled = false;
    return;
  }
  impl_ = std::make_unique<Impl>();
}

InterruptWatcher::~InterruptWatcher() {
  if (!impl_) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  {
    std::lock_guard lock(gMu);
    gOnInterrupt = nullptr;
  }
  gInstalled = false;
}

}  // namespace tqr::platform
