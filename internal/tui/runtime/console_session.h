// console_session: what the Windows backend sets and writes around a
// session, as values, so that it is tested on every platform: the console
// modes it switches to and the sequences that set the screen up and put it
// back. The backend applies them with SetConsoleMode and writes the text in
// UTF-16 (platform::TextWriter).
//
//   const ConsoleSession s = ConsoleSessionFor({.alt_screen = true});
//   SetConsoleMode(in, s.input_mode); ... write(s.setup) ... write(s.restore)
#pragma once

#include <cstdint>
#include <string>

#include "internal/tui/runtime/terminal.h"

namespace tqr::tui::rt {

// Console mode flags as Windows defines them (the Windows backend checks
// that they match).
namespace console_mode {
inline constexpr std::uint32_t kProcessedInput = 0x0001;
inline constexpr std::uint32_t kLineInput = 0x0002;
inline constexpr std::uint32_t kEchoInput = 0x0004;
inline constexpr std::uint32_t kWindowInput = 0x0008;
inline constexpr std::uint32_t kQuickEdit = 0x0040;
inline constexpr std::uint32_t kExtendedFlags = 0x0080;
inline constexpr std::uint32_t kVirtualTerminalInput = 0x0200;

inline constexpr std::uint32_t kProcessedOutput = 0x0001;
inline constexpr std::uint32_t kWrapAtEol = 0x0002;
inline constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;
inline constexpr std::uint32_t kDisableNewlineAutoReturn = 0x0008;
}  // namespace console_mode

struct ConsoleSession {
  std::uint32_t input_mode = 0;
  std::uint32_t output_mode = 0;
  std::string setup;    // written once the modes are set
  std::string restore;  // written before the old modes come back
};

// Keys as VT sequences and size events; no line editing or echo; Ctrl+C a
// key, not a signal (no processed input); QuickEdit off (set through the
// extended flags) so that a click does not freeze output. Output through VT
// processing, the renderer placing every line itself (no automatic return
// after a line feed, no wrap at the last column). The restore sequences undo
// the set-up ones in reverse order, and also reset the colours.
ConsoleSession ConsoleSessionFor(const TerminalOptions& opts);

}  // namespace tqr::tui::rt
