// The wizard's launch and exit: the recap printed on the normal screen after
// the wizard closed, and the console pause that keeps a window opened only
// for this program from vanishing before the user has read it.
//
//   recap(lang, model, std::cout);   // "\nResult: ALL GOOD\nJSON: ...\n..."
//   if (pauseNeeded()) consolePause(lang, std::cout, flushInput, readLine);
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/tui/model.h"

namespace tqr::cmd {

// The verdict, the saved report paths and the legal notice; nothing when the
// wizard closed without a summary.
void recap(const i18n::Lang& lang, const tui::Model& m, std::ostream& out);

// The line shown on the normal screen while the shutdown waits: while a run
// is still going (and a Ctrl+C would still shorten the wait) the sign-out
// wording for a sign-in, the search wording for a search; else the plain
// closing text.
std::string closingText(const i18n::Lang& lang, const tui::Model& m);

// Everything after the loop: the closing text when the shutdown will wait,
// the shutdown, then the recap (or, when the loop failed, "error: ..." on
// err) and the session warning when a sign-in may have left a session open.
// Returns the exit code (2 after a loop error).
int closeWizard(const i18n::Lang& lang, tui::Model& m, const std::optional<std::string>& loopError,
                std::ostream& out, std::ostream& err);

// True when this process is the console's only user (the window was opened
// for it and closes with it). Always false on POSIX.
bool pauseNeeded();
// The rule behind pauseNeeded, given the number of processes on the console.
bool pauseNeededFor(int consoleProcesses);

// Asks to press Enter and waits for one line (or the end of input); `flush`
// drops what was typed before the prompt, just before the read.
void consolePause(const i18n::Lang& lang, std::ostream& out, const std::function<void()>& flush,
                  const std::function<void()>& readLine);

}  // namespace tqr::cmd
