/*
 * Builds the Windows console modes and the set-up and restore sequences for a session from the
 * terminal options. Each later restore step is prepended, so restore undoes set-up in reverse
 * order.
 */
#include "internal/tui/runtime/console_session.h"

namespace tqr::tui::rt {

ConsoleSession ConsoleSessionFor(const TerminalOptions& opts) {
  using namespace console_mode;
  ConsoleSession s;
  s.input_mode = kVirtualTerminalInput | kWindowInput | kExtendedFlags;
  s.output_mode = kProcessedOutput | kVirtualTerminalProcessing | kDisableNewlineAutoReturn;
  if (opts.alt_screen) {
    s.setup += "\x1b[?1049h";
    // Assigned rather than appended, because every later step prepends to restore and leaving the
    // alternate screen must stay last.
    s.restore = "\x1b[H\x1b[2J\x1b[?1049l";
  } else {
    s.setup += "\x1b[H\x1b[2J";
  }
  s.setup += "\x1b[?25l";
  s.restore = "\x1b[0m\x1b[?25h" + s.restore;
  if (opts.bracketed_paste) {
    s.setup += "\x1b[?2004h";
    s.restore = "\x1b[?2004l" + s.restore;
  }
  return s;
}

}  // namespace tqr::tui::rt
