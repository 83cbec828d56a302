// model: the wizard. One State driven by the terminal UI loop: every event
// goes to Update, which changes the state and may return one command; View
// draws the whole screen. Background work (engine runs, the stage listener,
// the report save, the folder and clipboard actions) runs as commands on
// worker threads, gets copies of what it needs and answers with one message;
// it never touches the model.
//
//   tui::Options o;
//   o.Lang = lang; o.Version = "0.1.0"; o.Unicode = uni;
//   auto m = tui::New(std::move(o));
//   tui::RunResult r = tui::Run(*m, {.InputFd = 0, .OutputFd = 1}, onLoopEnd);
//   m->Shutdown();                // cancel a run, wait for it (bounded)
//   return m->ExitCode();
//
// Each screen is one line of screen_list.h and one screen_*.cpp file that
// defines its row (screen_row.h: breadcrumb step, key handler, view, footer
// hints, input).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"
#include "internal/report/summary.h"
#include "internal/tui/jobs.h"
#include "internal/tui/layout.h"
#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/state.h"

namespace tqr::tui {

struct ScreenRow;
namespace testing {
struct Access;
}

class Model final : public rt::Model, private State {
 public:
  explicit Model(Options opts);

  rt::Cmd Init() override { return {}; }
  rt::Cmd Update(const rt::Msg& msg) override;
  std::string View() const override;

  // After the loop: cancels a run still going and waits for it (RunGrace);
  // a sign-in result that arrives meanwhile still gets its summary and
  // reports. Then waits a short time (SaveGrace) for a report save and takes
  // its paths from the save itself. After a forced quit every wait ends
  // within ForcedRunGrace of it.
  void Shutdown();
  // Shutdown has something to wait for (a run, or a report save).
  bool ShutdownWaits() const;
  // A forced quit from outside the loop (a signal after it ended): shortens
  // Shutdown's waits as a second Ctrl+C would. Any thread.
  void Force();
  // What is left of the forced grace; nothing before a forced quit.
  std::optional<std::chrono::nanoseconds> ForcedTimeLeft() const;

  // A sign-in may have left an SAP session open: its run never reported
  // back, or it signed in without a confirmed sign-out, or its request got
  // no answer. Also after a loop error or a time-out, not only after Ctrl+C.
  bool SessionMayBeOpen() const;
  int ExitCode() const;
  const std::optional<report::Summary>& Summary() const { return summary; }
  // The saved report files (JSON, text); empty before or without a save.
  std::pair<std::string, std::string> ReportPaths() const;
  // The language last chosen in the wizard.
  const i18n::Lang& Lang() const { return lang; }
  // The catalog key of the closing text: while a run is still going and
  // another Ctrl+C would still shorten the wait, the sign-out wording for a
  // sign-in and the search wording for a search; else the plain one.
  std::string_view ClosingKey() const;

  // The screen's body at `width` (compact: the short form for low windows).
  std::string Body(int width, bool compact) const;
  // Read-only access for tests and the launcher.
  const State& state() const { return *this; }

 private:
  friend struct testing::Access;  // tests set up states no key reaches

  // Every screen's row, and a friend a new screen may use for its handlers
  // instead of declaring members here.
#define TQR_TUI_SCREEN_MEMBERS(Name)      \
  static const ScreenRow k##Name##Screen; \
  friend struct Name##Screen;
  TQR_TUI_SCREENS(TQR_TUI_SCREEN_MEMBERS)
#undef TQR_TUI_SCREEN_MEMBERS
  const ScreenRow& row() const;

  std::string t(std::string_view key, std::initializer_list<std::string_view> pairs = {}) const;
  std::string t(const Notice& n) const;

  // The frame (view.cpp).
  std::string title(std::string_view text) const;
  std::string statusWord(StageStatus status) const;
  std::string icon(StageStatus status) const;
  std::string styleStatus(StageStatus status, std::string_view text) const;
  // short: one line without the wordmark and tagline, for low windows.
  std::vector<std::string> header(bool short_ = false) const;
  // How a finished step ended, for the step list: passed, failed or skipped.
  StageStatus stepOutcome(int step) const;
  std::vector<std::string> wordmark() const;
  std::string langBadge() const;
  std::string breadcrumb() const;
  std::string sidebar(int width, int height) const;
  std::vector<std::string> hints() const;
  std::vector<std::string> footer() const;
  // The "size.small" text asking for a window of needW x needH.
  std::string smallWindow(int needW, int needH) const;
  std::string quittingView() const;

  // The current screen's row, asked (screens.cpp).
  int step() const;
  // The body split around what a short window must keep in sight.
  BodyParts bodyParts(int width, bool compact) const;
  rt::Cmd onKey(const rt::KeyMsg& k);
  rt::Cmd passToInputs(const rt::Msg& msg);

  // Runs and their results (model.cpp).
  rt::Cmd interrupt();
  rt::Cmd startRun(bool login, sapb1::DiscoverConfig cfg);
  rt::Cmd withProgress(rt::Cmd cmd);
  // Takes the finished job's result; the report save when a summary follows
  // (a sign-in's), else nothing. Used by Update and by Shutdown.
  rt::Cmd finishRun();
  void applySaved();
  rt::Cmd enterCreds();
  rt::Cmd enterSummary();
  // The outcome in the current language, as the summary screen shows it.
  report::Summary summarize() const;
  // Time left until `deadline`, shortened after a forced quit.
  std::chrono::nanoseconds timeLeft(std::chrono::steady_clock::time_point deadline) const;

  // Screens: a key handler, a view, hints and, for some, an input.
  rt::Cmd keyWelcome(const rt::KeyMsg& k);
  std::string viewWelcome(int width, bool compact) const;

  rt::Cmd keySystem(const rt::KeyMsg& k);
  std::string viewSystem(int width, bool compact) const;

  rt::Cmd keyHost(const rt::KeyMsg& k);
  std::string viewHost(int width, bool compact) const;
  rt::Cmd typeIntoHost(const rt::Msg& msg);
  BodyParts hostParts(int width, bool compact) const;

  rt::Cmd keyDiscover(const rt::KeyMsg& k);
  std::string viewDiscover(int width, bool compact) const;
  rt::Cmd startDiscovery();
  std::vector<StageRow> stageRows() const;
  std::string stageList(int width, bool compact) const;
  std::string elapsed() const;

  rt::Cmd keyCert(const rt::KeyMsg& k);
  std::string viewCert(int width, bool compact) const;
  rt::Cmd checkPin();
  // Hands a message to the fingerprint input, which keeps whatever is typed
  // or pasted; a typed character that is not a hex digit is named at once.
  rt::Cmd typeIntoPin(const rt::Msg& msg);
  BodyParts certParts(int width, bool compact) const;

  rt::Cmd keyCreds(const rt::KeyMsg& k);
  std::string viewCreds(int width, bool compact) const;
  rt::Cmd moveCred(int step);
  void clearCreds();
  bool canLogin() const;
  rt::Cmd startLogin();
  // Hands a message to the focused credential input; pasted line ends are
  // dropped.
  rt::Cmd typeIntoCred(const rt::Msg& msg);
  std::string maskView(int i) const;
  BodyParts credsParts(int width, bool compact) const;

  rt::Cmd keyLogin(const rt::KeyMsg& k);
  std::string viewLogin(int width, bool compact) const;

  rt::Cmd keySummary(const rt::KeyMsg& k);
  std::string viewSummary(int width, bool compact) const;
  BodyParts summaryParts(int width, bool compact) const;
  // Saves the reports again in the spare folder after a failed save.
  rt::Cmd saveInSpare();

  // The report save started by enterSummary.
  std::shared_ptr<Pending<SavedReports>> saving_;
  // steady_clock nanoseconds of the forced quit; 0 before one.
  std::atomic<std::int64_t> forcedAt_{0};
};

// A new model with the defaults of Options filled in.
std::unique_ptr<Model> New(Options opts);

// The terminal the wizard runs on.
struct Terminal {
  int InputFd = 0;
  int OutputFd = 1;
  bool DarkBackground = true;
};
struct RunResult {
  std::optional<std::string> LoopError;  // the loop failed
  bool ConsoleClosed = false;            // the console window was closed
};
// Runs the wizard on the terminal until it quits: sets the process-wide
// style context, runs the loop, then calls `afterLoop` (with the terminal
// restored, the loop's workers still counted) and lets the loop's workers
// end, within what is left of a forced quit's grace.
RunResult Run(Model& m, const Terminal& term,
              const std::function<void(const RunResult&)>& afterLoop);

}  // namespace tqr::tui
