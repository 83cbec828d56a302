// What the Windows backend sets and writes around a session. Portable: also
// runs as a Windows program, where the backend checks the mode values
// against the system's.
#include "internal/tui/runtime/console_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tqr::tui::rt {
namespace {

using namespace console_mode;

TEST(ConsoleSession, ModesMakeCtrlCAKeyAndLeaveLinesToTheRenderer) {
  const ConsoleSession s = ConsoleSessionFor({});
  // Keys as sequences, size events, QuickEdit switchable (and so off).
  EXPECT_EQ(s.input_mode, kVirtualTerminalInput | kWindowInput | kExtendedFlags);
  for (const std::uint32_t off : {kProcessedInput, kLineInput, kEchoInput, kQuickEdit}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(s.input_mode & off, 0u);
  }
  EXPECT_EQ(s.output_mode,
            kProcessedOutput | kVirtualTerminalProcessing | kDisableNewlineAutoReturn);
  // A character in the last column of the last line must not scroll.
  EXPECT_EQ(s.output_mode & kWrapAtEol, 0u);
}

TEST(ConsoleSession, RestoreUndoesSetUpInReverse) {
  struct Case {
    TerminalOptions opts;
    std::string setup, restore;
  };
  const std::vector<Case> cases = {
      {{.alt_screen = true, .bracketed_paste = true},
       "\x1b[?1049h\x1b[?25l\x1b[?2004h",
       "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[H\x1b[2J\x1b[?1049l"},
      {{.alt_screen = true, .bracketed_paste = false},
       "\x1b[?1049h\x1b[?25l",
       "\x1b[0m\x1b[?25h\x1b[H\x1b[2J\x1b[?1049l"},
      {{.alt_screen = false, .bracketed_paste = true},
       "\x1b[H\x1b[2J\x1b[?25l\x1b[?2004h",
       "\x1b[?2004l\x1b[0m\x1b[?25h"},
      {{.alt_screen = false, .bracketed_paste = false},
       "\x1b[H\x1b[2J\x1b[?25l",
       "\x1b[0m\x1b[?25h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "alt_screen " << c.opts.alt_screen << ", paste " << c.opts.bracketed_paste);
    const ConsoleSession s = ConsoleSessionFor(c.opts);
    EXPECT_EQ(s.setup, c.setup);
    EXPECT_EQ(s.restore, c.restore);
  }
}

}  // namespace
}  // namespace tqr::tui::rt
