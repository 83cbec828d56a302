#include "cmd/tqr-connect/wizard.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "cmd/tqr-connect/run.h"
#include "cmd/tqr-connect/text_mode.h"
#include "internal/base/scope_guard.h"
#include "internal/platform/platform.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/theme.h"

namespace tqr::cmd {
namespace {

#ifdef _WIN32
constexpr std::string_view kPlatform = "windows";
#else
constexpr std::string_view kPlatform = "posix";
#endif

// How long the loop's own workers (listener, timers) get after shutdown.
constexpr std::chrono::seconds kDrain{1};

void writeFd(int fd, std::string_view s) {
  while (!s.empty()) {
    const auto n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;  // best effort: the console may be gone
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to and including a line feed, or to the end of input.
void readLineFd(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
  }
}

}  // namespace

void recap(const i18n::Lang& lang, const tui::Model& m, std::ostream& out) {
  const auto [summary, has] = m.Summary();
  if (!has) return;
  out << "\n"
      << i18n::T(lang, "summary.title") << ": " << i18n::T(lang, summary.VerdictKey) << "\n";
  const auto [json, txt] = m.ReportPaths();
  if (!json.empty()) {
    out << i18n::T(lang, "summary.report.json", {"path", json}) << "\n";
    out << i18n::T(lang, "summary.report.text", {"path", txt}) << "\n";
  }
  out << i18n::T(lang, "legal.notice") << "\n";
}

bool pauseNeededFor(int consoleProcesses) {
  return consoleProcesses == 1;
}

bool pauseNeeded() {
  return pauseNeededFor(platform::ConsoleProcessCount());
}

void consolePause(const i18n::Lang& lang, std::ostream& out,
                  const std::function<void()>& readLine) {
  out << "\n" << i18n::T(lang, "pause.enter") << " ";
  out.flush();
  readLine();
}

int runWizard(const i18n::Lang& lang, const std::string& theme, int inFd, int outFd) {
  const char* fgbg = std::getenv("COLORFGBG");
  const bool dark = darkBackgroundOn(theme, kPlatform, fgbg == nullptr ? "" : fgbg,
                                     [outFd] { return platform::ConsoleBackgroundOf(outFd); });
  tui::rt::SetStyleContext({tui::rt::DetectColorProfile(tui::rt::EnvFromProcess()), dark});

  // Last on every way out, after everything else was printed; not for a
  // console window that is being closed.
  bool consoleClosed = false;
  base::ScopeGuard pause([&] {
    if (consoleClosed || !pauseNeeded()) return;
    std::ostringstream out;
    consolePause(lang, out, [] {});
    writeFd(outFd, out.str());
    readLineFd(inFd);
  });

  const bool unicode =
      tui::DetectUnicode(tui::rt::EnvFromProcess(), kPlatform, platform::WinOutputCP);
  tui::Options opts;  // everything else: the model's defaults
  opts.Lang = lang;
  opts.Version = std::string(kVersion);
  opts.Unicode = unicode;
  auto model = tui::New(std::move(opts));

  std::expected<void, tui::rt::Error> result;
  {
    tui::rt::ProgramOptions po;
    po.input_fd = inFd;
    po.output_fd = outFd;
    po.alt_screen = true;
    tui::rt::Program program(*model, std::move(po));
    result = program.Run();
    consoleClosed = program.ConsoleClosed();
    {
      // The loop has given the signals back; until the shutdown is over an
      // interrupt or termination request only shortens the wait, so a
      // sign-out in progress is not cut off by a second Ctrl+C.
      SignalCancel signals([m = model.get()] { m->Force(); });
      // Windows ends a process whose console was closed within seconds: the
      // run gets the forced grace, time enough for a sign-out.
      if (consoleClosed) model->Force();
      model->Shutdown();
    }
    program.Drain(kDrain);
  }

  if (!result) {
    writeFd(2, "error: " + result.error().message + "\n");
    return 2;
  }
  std::ostringstream out;
  recap(lang, *model, out);
  if (model->SessionMayBeOpen()) out << "\n" << i18n::T(lang, "quit.session.open") << "\n";
  writeFd(outFd, out.str());
  return model->ExitCode();
}

}  // namespace tqr::cmd
