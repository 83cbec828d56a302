// The command: flags, language, version output, mode choice. main() is a thin
// wrapper so that tests drive run() with their own streams and seams.
//
//   std::ostringstream out, err;
//   int code = tqr::cmd::run({"--version"}, {0, 1, out, err});
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tqr-connect/text_mode.h"
#include "internal/i18n/i18n.h"
#include "internal/platform/console.h"

namespace tqr::cmd {

inline constexpr std::string_view kVersion = "0.1.0-20261119";

// The process's standard streams: descriptors for the terminal test, streams
// for writing.
struct IO {
  int inFd;
  int outFd;
  std::ostream& out;
  std::ostream& err;
  std::istream* in = &std::cin;  // read for --hosts-file -
};

// Plain-text mode: discoveries without credentials, reports on out.
int runText(const i18n::Lang& lang, const TextRequest& req, std::istream& in, std::ostream& out,
            std::ostream& err);
// Interactive wizard on the terminal.
int runWizard(const i18n::Lang& lang, const std::string& theme, int inFd, int outFd);

// What run() reaches outside itself; tests replace these.
struct Seams {
  std::function<bool(int fd)> isTTY;
  // The platform's own in DefaultSeams(); a console that takes them here.
  std::function<bool(int inFd, int outFd)> takesEscapes = [](int, int) { return true; };
  std::function<std::optional<std::string>(int fd)> readLine = platform::ReadLine;
  // After the plain-console run: the console pause when the window is the
  // program's own (wizard.h); none here.
  std::function<void(const i18n::Lang&)> pause = [](const i18n::Lang&) {};
  std::function<int(const i18n::Lang&, const TextRequest& req, std::istream& in, std::ostream& out,
                    std::ostream& err)>
      runText = cmd::runText;
  std::function<int(const i18n::Lang&, const std::string& theme, int inFd, int outFd)> runWizard =
      cmd::runWizard;
};
Seams DefaultSeams();

// Returns the process exit code.
int run(const std::vector<std::string>& args, const IO& io, const Seams& seams = DefaultSeams());

// How the run goes on after the flags: the wizard, the plain-text mode, or
// the plain-text mode on a console that cannot show the wizard (no escape
// sequences), which asks for the server on a plain line when --host is
// missing.
enum class Mode { kWizard, kText, kPlainConsole };
Mode chooseMode(bool noTUI, bool terminal, bool takesEscapes);

// The plain line that asks for the server: the question on out, the answer
// read by readLine, trimmed; absent when nothing was typed or input ended.
std::optional<std::string> askServer(const i18n::Lang& lang, std::ostream& out,
                                     const std::function<std::optional<std::string>()>& readLine);

// True for a dark terminal background: "dark"/"light" decide; otherwise the
// last ";"-separated field of COLORFGBG being 7 or 15 means light.
bool darkBackground(std::string_view theme, std::string_view colorfgbg);

// The wizard's background on `platform`: as darkBackground, except that
// "auto" on "windows" asks the console for its background colour (Windows
// sets no COLORFGBG, and the classic console can have a white one); when the
// console cannot tell, COLORFGBG decides as elsewhere.
bool darkBackgroundOn(std::string_view theme, std::string_view platform, std::string_view colorfgbg,
                      const std::function<std::optional<platform::ConsoleBackground>()>& console);

// As darkBackgroundOn, but nothing when neither the option, the console nor
// COLORFGBG (a last field that is a number) tells the background.
std::optional<bool> knownDarkBackground(
    std::string_view theme, std::string_view platform, std::string_view colorfgbg,
    const std::function<std::optional<platform::ConsoleBackground>()>& console);

// True unless the console's background colour is light: the colour-table
// entry's brightness when it is known (above the middle is light), otherwise
// the index as COLORFGBG reads it (7 or 15, the two whites, are light).
bool darkConsoleBackground(const platform::ConsoleBackground& bg);

}  // namespace tqr::cmd
