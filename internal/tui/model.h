// model: the wizard. One state record driven by the terminal UI loop: every
// event goes to Update, which changes the model and may return one command;
// View draws the whole screen. Background work (engine runs, the stage
// listener, the report save, the folder and clipboard actions) runs as
// commands on worker threads, gets copies of what it needs and answers with
// one message; it never touches the model.
//
//   tui::Options o;
//   o.Lang = lang; o.Version = "0.1.0"; o.Unicode = uni;
//   auto m = tui::New(std::move(o));
//   rt::Program p(*m);            // the loop borrows the model
//   auto r = p.Run();
//   m->Shutdown();                // cancel a run, wait for it (bounded)
//   return m->ExitCode();
//
// Screens come in pairs, a key handler and a view, looked up by screen.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/hubclient/hubclient.h"
#include "internal/i18n/i18n.h"
#include "internal/net/context.h"
#include "internal/net/dial.h"
#include "internal/report/summary.h"
#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/spinner.h"
#include "internal/tui/runtime/textinput.h"
#include "internal/tui/theme.h"

namespace tqr::tui {

using Screen = int;
inline constexpr Screen ScreenWelcome = 0;
inline constexpr Screen ScreenSystem = 1;
inline constexpr Screen ScreenHost = 2;
inline constexpr Screen ScreenDiscover = 3;
inline constexpr Screen ScreenCert = 4;
inline constexpr Screen ScreenCreds = 5;
inline constexpr Screen ScreenLogin = 6;
inline constexpr Screen ScreenSummary = 7;

// Runs one discovery. Called on a worker thread.
using EngineFunc =
    std::function<sapb1::DiscoverResult(const net::ContextPtr&, sapb1::DiscoverConfig)>;
// An action's error text; empty on success.
using ActionFunc = std::function<std::string(const std::string&)>;

struct Options {
  i18n::Lang Lang;
  std::string Version;
  bool Unicode = false;
  bool NoAnim = false;                     // no spinner and no live stage listening
  EngineFunc Engine;                       // default: sapb1::Discover with Version
  std::shared_ptr<hubclient::Client> Hub;  // default: OfflineStub
  std::string ReportDir;                   // empty: found when saving
  std::function<std::chrono::system_clock::time_point()> Now;  // default: system clock
  std::vector<int> Ports;                                      // default: 50000, 50001, 443, 8443
  net::DialFunc Dial;                                          // empty: the engine's own
  ActionFunc OpenDir;                                          // default: OpenFolder
  ActionFunc CopyText;                                         // default: CopyToClipboard
  // How long Shutdown waits for a report save still in progress.
  std::chrono::nanoseconds SaveGrace = std::chrono::seconds(5);
};

// Opens a folder in the file explorer without waiting for it (POSIX:
// xdg-open; Windows: explorer.exe). Error text when it cannot be started.
std::string OpenFolder(const std::string& path);
// Puts text on the clipboard (POSIX: wl-copy, xclip or xsel; Windows: the
// clipboard API). Error text when there is no way to.
std::string CopyToClipboard(const std::string& text);

// A one-shot "finished" event: raised once, waited on from any thread.
class doneSignal {
 public:
  void Raise();
  bool Raised() const;
  // True when raised before `timeout` passed.
  bool Wait(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

// One background run, shared by pointer between the model and the run's
// tasks: its cancel function, its done signal and its stage queue.
struct job {
  static constexpr std::size_t kQueue = 16;

  net::CancelFunc cancel;  // idempotent

  // Offers a finished stage without waiting: false (dropped) when the queue
  // is full. Called by the engine on the run's thread.
  bool Offer(const connectors::Check& c);
  // Raised by the run's task as its last step, on every way out.
  void Finish();
  bool Finished() const;
  bool WaitDone(std::chrono::nanoseconds timeout) const;
  // Blocks until a record can be taken (taken first when both are ready),
  // the run is done, or `st` asks to stop; the record, or nothing.
  std::optional<connectors::Check> Next(std::stop_token st);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::deque<connectors::Check> stages_;
  bool done_ = false;
};

struct stageMsg {
  std::shared_ptr<job> j;
  connectors::Check c;
};
struct discDoneMsg {
  sapb1::DiscoverResult res;
  bool login = false;
};
struct reportSavedMsg {
  std::string json, txt, dir;
  std::optional<std::string> err;
};
struct actionMsg {
  std::string key;
};

// A row of the stage list.
struct stageRow {
  std::string name;
  std::string status;  // pending, running, passed, failed, warning, skipped
  std::int64_t ms = 0;
  friend bool operator==(const stageRow&, const stageRow&) = default;
};

class Model final : public rt::Model {
 public:
  explicit Model(Options opts);

  rt::Cmd Init() override { return {}; }
  rt::Cmd Update(const rt::Msg& msg) override;
  std::string View() const override;

  // After the loop: cancels a run still going and waits for it (12 s, or 3 s
  // after a forced quit), and waits a short time for a report save.
  void Shutdown();
  // Shortens Shutdown's wait as a second Ctrl+C would (a signal after the
  // loop has ended). Any thread.
  void Force() { forcedLate_.store(true); }

  bool busy() const { return job != nullptr; }
  bool ready() const { return hasRes && job == nullptr; }
  const sapb1::Recommendation* rec() const;
  bool certTrusted() const;
  const sapb1::CertInfo* observedCert() const;
  bool SessionMayBeOpen() const;
  int ExitCode() const;
  std::pair<report::Summary, bool> Summary() const { return {summary, hasSummary}; }
  std::pair<std::string, std::string> ReportPaths() const { return {repJSON, repTxt}; }

  // Frame and layout helpers shared by every screen.
  std::string t(std::string_view key, std::initializer_list<std::string_view> pairs = {}) const;
  std::string title(std::string_view text) const;
  std::string statusWord(std::string_view status) const;
  std::string icon(std::string_view status) const;
  std::string hang(std::string_view prefix, int width, std::string_view text) const;
  std::string labeled(int width, std::string_view label, std::string_view text) const;
  std::vector<std::string> header() const;
  std::vector<std::string> wordmark() const;
  std::string langBadge() const;
  std::string breadcrumb() const;
  std::string sidebar(int width, int height) const;
  std::vector<std::string> hints() const;
  std::vector<std::string> footer() const;
  std::string body(int width, bool compact) const;
  // The "size.small" text asking for a window of needW x needH.
  std::string smallWindow(int needW, int needH) const;
  // Body lines, from the top, that hold the screen's input line and so must
  // never be cut away; 0 on a screen without an input.
  int inputReach(int width, bool compact, int bodyLines) const;

  // Background runs.
  rt::Cmd startDiscovery();
  rt::Cmd runEngine(bool login, const sapb1::DiscoverConfig& cfg);
  rt::Cmd withProgress(rt::Cmd cmd);
  rt::Cmd onDiscDone(const discDoneMsg& m);
  std::vector<stageRow> stageRows() const;
  std::string stageList(int width, bool compact) const;
  std::string styleStatus(std::string_view status, std::string_view text) const;
  std::string elapsed() const;

  // Screen transitions and message handling.
  rt::Cmd onKey(const rt::KeyMsg& k);
  rt::Cmd interrupt();
  rt::Cmd passToInputs(const rt::Msg& msg);
  rt::Cmd enterCreds();
  rt::Cmd enterSummary();

  // Screens: a key handler and a view each.
  rt::Cmd keyWelcome(const rt::KeyMsg& k);
  rt::Cmd keySystem(const rt::KeyMsg& k);
  rt::Cmd keyHost(const rt::KeyMsg& k);
  // The catalog message for an unacceptable server name; empty when fine.
  std::string validateHost(std::string_view text) const;
  rt::Cmd keyDiscover(const rt::KeyMsg& k);
  rt::Cmd keyCert(const rt::KeyMsg& k);
  rt::Cmd keyCreds(const rt::KeyMsg& k);
  rt::Cmd keyLogin(const rt::KeyMsg& k);
  rt::Cmd keySummary(const rt::KeyMsg& k);
  std::string viewWelcome(int width, bool compact) const;
  std::string viewSystem(int width, bool compact) const;
  std::string viewHost(int width, bool compact) const;
  std::string hostHead(int width, bool compact) const;
  // Zero-based line of the server body that holds the input.
  int hostInputRow(int width, bool compact) const;
  std::string viewDiscover(int width, bool compact) const;
  std::string viewCert(int width, bool compact) const;
  std::string viewCreds(int width, bool compact) const;
  std::string viewLogin(int width, bool compact) const;
  std::string viewSummary(int width, bool compact) const;

  // The fields. Only the loop's thread reads or writes them while the loop
  // runs; the launcher reads them after it has returned.
  Options opts;
  i18n::Lang lang;
  tqr::tui::Theme theme;
  int w = 80;
  int h = 24;
  Screen screen = ScreenWelcome;
  int sysIdx = 0;
  bool hubSoon = false;
  rt::TextInput hostIn;
  std::string hostErr;
  std::string note;
  std::string host;
  rt::Spinner spin;
  std::shared_ptr<tqr::tui::job> job;  // the run in progress; null when idle
  std::chrono::system_clock::time_point started{};
  std::vector<connectors::Check> live;
  sapb1::DiscoverResult res;
  bool hasRes = false;
  rt::TextInput pinIn;
  std::string pinErr;
  bool pinOK = false;
  std::string pinTyped;
  bool revealFP = false;
  rt::TextInput credIn[3];  // company, user, password
  int credFocus = 0;
  std::string credErr;
  bool loginStarted = false;
  report::Summary summary;
  bool hasSummary = false;
  std::string repJSON;
  std::string repTxt;
  std::string repDir;
  bool repErr = false;
  bool quitting = false;
  bool interrupted = false;
  bool forced = false;
  std::chrono::nanoseconds graceN = std::chrono::seconds(12);
  std::chrono::nanoseconds graceF = std::chrono::seconds(3);

 private:
  // The report save started by enterSummary; raised when it has answered.
  std::shared_ptr<doneSignal> saving_;
  std::atomic<bool> forcedLate_{false};
};

// The server name without what is often pasted with it: white space around
// it, a scheme, a path, a user part, a port (not the colons of IPv6).
std::string cleanHost(std::string_view text);

// A new model with the defaults of Options filled in.
std::unique_ptr<Model> New(Options opts);

// Zero-based step of a screen (7 steps; creds and login share one).
int stepIndex(Screen s);
// "Español" for "es", "English" otherwise.
std::string langName(const i18n::Lang& l);
// A block exactly `width` columns wide: lines broken at spaces (a longer
// word is broken), existing breaks kept, every line padded.
std::string wrap(int width, std::string_view text);
// A path broken only after "/" or "\", packed greedily into lines.
std::vector<std::string> wrapPath(int width, std::string_view path);
// Spaces appended up to `width` display columns.
std::string pad(std::string_view text, int width);
// "999ms", "1.0s".
std::string dur(std::int64_t ms);
// Waits for the next stage record of a run; answers stageMsg, or nothing at
// the end of the run.
rt::Cmd listenStages(std::shared_ptr<job> j);
// The result given when the engine fails abnormally.
sapb1::DiscoverResult fallbackResult(const std::string& host);

}  // namespace tqr::tui
