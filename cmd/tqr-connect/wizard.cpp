#include "cmd/tqr-connect/wizard.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cmd/tqr-connect/run.h"
#include "cmd/tqr-connect/text_mode.h"
#include "internal/base/scope_guard.h"
#include "internal/platform/console.h"
#include "internal/platform/interrupt.h"
#include "internal/platform/system.h"
#include "internal/platform/text_writer.h"
#include "internal/tui/theme.h"

namespace tqr::cmd {
namespace {

constexpr std::string_view kPlatform = platform::kWindows ? "windows" : "posix";

}  // namespace

void recap(const i18n::Lang& lang, const tui::Model& m, std::ostream& out) {
  const auto& summary = m.Summary();
  if (!summary) return;
  out << "\n"
      << i18n::T(lang, "summary.title") << ": " << i18n::T(lang, summary->VerdictKey) << "\n";
  const auto [json, txt] = m.ReportPaths();
  if (!json.empty()) {
    out << i18n::T(lang, "summary.report.json", {"path", json}) << "\n";
    out << i18n::T(lang, "summary.report.text", {"path", txt}) << "\n";
  }
  out << i18n::T(lang, "legal.notice") << "\n";
}

std::string closingText(const i18n::Lang& lang, const tui::Model& m) {
  return i18n::T(lang, m.ClosingKey());
}

int closeWizard(const i18n::Lang& lang, tui::Model& m, const std::optional<std::string>& loopError,
                std::ostream& out, std::ostream& err) {
  if (m.ShutdownWaits()) out << closingText(lang, m) << "\n" << std::flush;
  m.Shutdown();
  if (loopError) {
    err << "error: " << *loopError << "\n" << std::flush;
  } else {
    recap(lang, m, out);
  }
  if (m.SessionMayBeOpen()) out << "\n" << i18n::T(lang, "quit.session.open") << "\n";
  out.flush();
  return loopError ? 2 : m.ExitCode();
}

bool pauseNeededFor(int consoleProcesses) {
  return consoleProcesses == 1;
}

bool pauseNeeded() {
  return pauseNeededFor(platform::ConsoleProcessCount());
}

void consolePause(const i18n::Lang& lang, std::ostream& out, const std::function<void()>& flush,
                  const std::function<void()>& readLine) {
  out << "\n" << i18n::T(lang, "pause.enter") << " ";
  out.flush();
  flush();  // an Enter typed earlier must not close the window unread
  readLine();
}

int runWizard(const i18n::Lang& lang, const std::string& theme, int inFd, int outFd) {
  const char* fgbg = std::getenv("COLORFGBG");
  const std::optional<bool> known =
      knownDarkBackground(theme, kPlatform, fgbg == nullptr ? "" : fgbg,
                          [outFd] { return platform::ConsoleBackgroundOf(outFd); });
  const bool dark = known.value_or(true);

  // The recap and errors in UTF-16 on a Windows console, as the frames.
  platform::TextWriterBuf outBuf(outFd), errBuf(2);
  std::ostream out(&outBuf), err(&errBuf);
  // What is printed after the wizard is in the language the user last
  // chose in it.
  i18n::Lang shown = lang;
  // Last on every way out, after everything else was printed; not for a
  // console window that is being closed.
  bool consoleClosed = false;
  base::ScopeGuard pause([&] {
    if (!consoleClosed && pauseNeeded())
      consolePause(shown, out, platform::FlushConsoleInput, [&] { platform::SkipLine(inFd); });
  });

  const bool unicode = tui::DetectUnicode(tui::rt::EnvFromProcess(), platform::kWindows);
  tui::Options opts;  // everything else: the model's defaults
  opts.Lang = lang;
  opts.Version = std::string(kVersion);
  opts.Unicode = unicode;
  opts.Background = !known   ? tui::Background::kUnknown
                    : *known ? tui::Background::kDark
                             : tui::Background::kLight;
  auto model = tui::New(std::move(opts));

  // Caught for the whole wizard until everything but the pause is done. The
  // loop's terminal takes these requests over while it runs (as Ctrl+C) and
  // hands them back when it ends, so none finds the default disposition in
  // between. After the loop a request only shortens the wait, so a sign-out
  // or a report save in progress is not cut off, and the recap and the
  // session warning still appear. Outlives the loop, whose workers are
  // waited for after the shutdown too.
  platform::InterruptWatcher signals([m = model.get()] { m->Force(); });
  int code = 0;
  tui::Run(*model, {.InputFd = inFd, .OutputFd = outFd, .DarkBackground = dark},
           [&](const tui::RunResult& r) {
             shown = model->Lang();
             consoleClosed = r.ConsoleClosed;
             // Windows ends a process whose console was closed within
             // seconds: the run gets the forced grace, time enough for a
             // sign-out.
             if (consoleClosed) model->Force();
             code = closeWizard(shown, *model, r.LoopError, out, err);
           });
  return code;
}

}  // namespace tqr::cmd
