// The wizard's launch and exit: the recap printed on the normal screen after
// the wizard closed, and the console pause that keeps a window opened only
// for this program from vanishing before the user has read it.
//
//   recap(lang, model, std::cout);   // "\nResult: ALL GOOD\nJSON: ...\n..."
//   if (pauseNeeded()) consolePause(lang, std::cout, readLine);
#pragma once

#include <functional>
#include <ostream>

#include "internal/i18n/i18n.h"
#include "internal/tui/model.h"

namespace tqr::cmd {

// The verdict, the saved report paths and the legal notice; nothing when the
// wizard closed without a summary.
void recap(const i18n::Lang& lang, const tui::Model& m, std::ostream& out);

// True when this process is the console's only user (the window was opened
// for it and closes with it). Always false on POSIX.
bool pauseNeeded();
// The rule behind pauseNeeded, given the number of processes on the console.
bool pauseNeededFor(int consoleProcesses);

// Asks to press Enter and waits for one line (or the end of input).
void consolePause(const i18n::Lang& lang, std::ostream& out, const std::function<void()>& readLine);

}  // namespace tqr::cmd
