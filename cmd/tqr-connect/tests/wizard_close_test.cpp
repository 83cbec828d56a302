// What the launcher prints and returns after the wizard's loop has ended:
// the closing text while the shutdown waits, the recap with the paths of a
// save the loop never read, the session warning (also on the loop-error
// path), and a Ctrl+C during the shutdown that shortens the wait instead of
// ending the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cmd/tqr-connect/text_mode.h"
#include "cmd/tqr-connect/wizard.h"
#include "internal/platform/interrupt.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::cmd {
namespace {

using namespace std::chrono_literals;
namespace fx = report::testing;
using tui::testing::Access;
using tui::testing::Gate;

const std::string kLegal = i18n::T(i18n::kEnglish, "legal.notice");
const std::string kSession = i18n::T(i18n::kEnglish, "quit.session.open");
const std::string kClosing = i18n::T(i18n::kEnglish, "quit.closing");
const std::string kClosingForce = i18n::T(i18n::kEnglish, "quit.closing.force");
const std::string kClosingSearch = i18n::T(i18n::kEnglish, "quit.closing.search");

tui::Options Opts(tui::EngineFunc engine = {}) {
  tui::Options o;
  o.Lang = i18n::kEnglish;
  o.Version = "1.2.3";
  o.Engine = std::move(engine);
  o.ReportDir = "/nonexistent-report-dir";
  o.OpenDir = [](const std::string&) { return std::string(); };
  o.CopyText = [](const std::string&) { return std::string(); };
  return o;
}

// An engine held until `release` opens (it ignores the cancel, like a
// sign-in stuck in a request), then answering `res`.
tui::EngineFunc Held(std::shared_ptr<Gate> release, sapb1::DiscoverResult res) {
  return [release, res](const net::ContextPtr&, sapb1::DiscoverConfig) {
    release->Wait(net::Background());
    return res;
  };
}

// An output that opens `flushed` when first flushed: closeWizard flushes the
// closing text before it starts to wait.
class FlushGate : public std::stringbuf {
 public:
  explicit FlushGate(Gate& flushed) : flushed_(flushed) {}

 protected:
  int sync() override {
    flushed_.Open();
    return std::stringbuf::sync();
  }

 private:
  Gate& flushed_;
};

// A sign-in run started on `m` through its screens, its task on a thread
// of its own (the spinner's and the stages' commands are dropped).
std::thread StartSignIn(tui::Model& m) {
  tui::rt::Cmd c = tui::testing::StartSignIn(m, fx::Found("https", "pinned (fingerprint)"));
  EXPECT_EQ(m.state().screen, tui::Screen::kLogin);
  if (!c.batch().empty()) c = c.batch().front();
  return std::thread([cmd = std::move(c)] { (void)cmd(); });
}

TEST(CloseWizard, ClosingRightAfterTheSummaryKeepsBothReportsInTheRecap) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tqr-close-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  struct Case {
    std::string label;
    std::string key;
    int want;
  };
  for (const auto& c :
       std::vector<Case>{{"Enter", "enter", 3}, {"Ctrl+C with no run", "ctrl+c", 130}}) {
    SCOPED_TRACE(c.label);
    tui::Options o = Opts();
    o.ReportDir = dir.string();
    auto m = tui::New(std::move(o));
    const tui::rt::Cmd save = tui::testing::ToSummary(*m, fx::Found("http"));
    EXPECT_TRUE(m->Update(tui::rt::KeyMsg{c.key, "", false}).is_quit());
    Gate loopGone;
    std::thread late([save, &loopGone] {
      loopGone.Wait(net::Background());
      (void)save();  // answers into a loop that is gone
    });
    loopGone.Open();
    std::ostringstream out, err;
    EXPECT_EQ(closeWizard(i18n::kEnglish, *m, std::nullopt, out, err), c.want);
    late.join();
    const auto [json, txt] = m->ReportPaths();
    ASSERT_FALSE(json.empty());
    EXPECT_TRUE(std::filesystem::exists(json));
    EXPECT_TRUE(std::filesystem::exists(txt));
    // "Closing safely..." comes only while the save is still going when the
    // loop ends, which this thread order leaves open: the recap must hold
    // both reports either way.
    std::string got = out.str();
    if (got.starts_with(kClosing + "\n")) got.erase(0, kClosing.size() + 1);
    EXPECT_EQ(got,
              "\nResult: NEEDS ATTENTION\nJSON: " + json + "\nText: " + txt + "\n" + kLegal + "\n");
    EXPECT_EQ(err.str(), "");
  }
  std::filesystem::remove_all(dir);
}

// Ctrl+C during a search or a sign-in: the run's outcome is summed up and
// saved, and the recap and both files say the check was interrupted, not
// that the server failed. The exit code stays the interrupt's.
TEST(CloseWizard, AnInterruptedCheckSaysSoInTheRecapAndTheReports) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tqr-close-int-" + std::to_string(::getpid()));
  struct Case {
    std::string label;
    bool signIn;
    sapb1::DiscoverResult result;
  };
  for (const auto& c : std::vector<Case>{{"search", false, fx::InterruptedSearch()},
                                         {"sign-in", true, fx::InterruptedSignIn(0)}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir);
    tui::Options o = Opts();
    o.ReportDir = dir.string();
    auto m = tui::New(std::move(o));
    if (c.signIn) {
      tui::testing::StartSignIn(*m, fx::Found("https", "pinned (fingerprint)"));
    } else {
      tui::testing::ToHost(*m);
      tui::testing::TypeText(*m, "sap01.example.com");
      tui::testing::Press(*m, "enter");  // the run's command is dropped
    }
    ASSERT_TRUE(m->state().job);
    EXPECT_FALSE(m->Update(tui::rt::KeyMsg{"ctrl+c", "", false}));  // cancels the run
    const tui::rt::Cmd last = tui::testing::Finish(*m, c.result);
    ASSERT_TRUE(m->state().summary);
    for (const auto& cmd : last.batch()) {
      if (!cmd.is_quit()) (void)cmd();  // the save
    }
    std::ostringstream out, err;
    EXPECT_EQ(closeWizard(i18n::kEnglish, *m, std::nullopt, out, err), 130);
    const auto [json, txt] = m->ReportPaths();
    ASSERT_FALSE(json.empty()) << out.str();
    EXPECT_NE(out.str().find("\nResult: INTERRUPTED\nJSON: " + json + "\n"), std::string::npos)
        << out.str();
    std::ifstream jf(json), tf(txt);
    const std::string jtext((std::istreambuf_iterator<char>(jf)), {});
    const std::string ttext((std::istreambuf_iterator<char>(tf)), {});
    EXPECT_NE(jtext.find("\"verdict\": \"verdict.interrupted\""), std::string::npos) << jtext;
    EXPECT_NE(ttext.find("Verdict: INTERRUPTED: "), std::string::npos) << ttext;
    EXPECT_EQ(ttext.find("[FAIL]"), std::string::npos) << ttext;
  }
  std::filesystem::remove_all(dir);
}

TEST(CloseWizard, SessionWarningAfterTheRecapOrTheLoopError) {
  struct Case {
    std::string label;
    std::optional<std::string> loopError;
    bool stuckSignIn;           // a sign-in run that never answers
    sapb1::DiscoverResult res;  // else: the sign-in's result, as the loop got it
    int want;
    std::string wantOut, wantErr;
  };
  sapb1::DiscoverResult timedOut = fx::Found("https", "pinned (fingerprint)");
  timedOut.APIRequested = true;
  timedOut.API.emplace();
  timedOut.API->LoginAttempted = true;  // sent, no answer in time
  const std::vector<Case> cases = {
      {"loop error during a sign-in that never answers",
       "terminated by signal 15",
       true,
       {},
       2,
       kClosingForce + "\n\n" + kSession + "\n",
       "error: terminated by signal 15\n"},
      {"loop error after a clean sign-in: no warning", "terminal input closed", false,
       fx::SignedIn(7, 7), 2, "", "error: terminal input closed\n"},
      {"sign-in timed out, no Ctrl+C", std::nullopt, false, timedOut, 1,
       "\nResult: FAILED\n" + kLegal + "\n\n" + kSession + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto release = std::make_shared<Gate>();
    tui::Options o = Opts(Held(release, fx::SignedIn(7, 7)));
    o.RunGrace = 100ms;
    auto m = tui::New(std::move(o));
    std::thread run;
    if (c.stuckSignIn) {
      run = StartSignIn(*m);
    } else {
      // The state the loop left, set by hand: a sign-in's result, with the
      // summary only when the loop read it, and no save under way (through
      // messages the summary would start one, whose answer would change the
      // recap).
      Access::Of(*m).loginStarted = true;
      Access::Of(*m).result = c.res;
      if (!c.loopError) {
        Access::Of(*m).summary = report::Summarize(i18n::kEnglish, false, c.res);
      }
    }
    std::ostringstream out, err;
    EXPECT_EQ(closeWizard(i18n::kEnglish, *m, c.loopError, out, err), c.want);
    EXPECT_EQ(out.str(), c.wantOut);
    EXPECT_EQ(err.str(), c.wantErr);
    release->Open();
    if (run.joinable()) run.join();
  }
}

TEST(CloseWizard, ClosingText) {
  auto release = std::make_shared<Gate>();
  auto m = tui::New(Opts(Held(release, fx::SignedIn(7, 7))));
  EXPECT_EQ(closingText(i18n::kEnglish, *m), kClosing);  // nothing running
  std::thread run = StartSignIn(*m);
  EXPECT_EQ(closingText(i18n::kEnglish, *m), kClosingForce);
  m->Update(tui::rt::KeyMsg{"ctrl+c", "", false});
  EXPECT_EQ(closingText(i18n::kEnglish, *m), kClosingForce);  // cancelled, not yet forced
  EXPECT_TRUE(m->Update(tui::rt::KeyMsg{"ctrl+c", "", false}).is_quit());
  // Another Ctrl+C would change nothing: no such offer.
  EXPECT_EQ(closingText(i18n::kEnglish, *m), kClosing);

  // A plain search has no sign-out to wait for.
  auto s = tui::New(Opts());
  tui::testing::ToHost(*s);
  tui::testing::TypeText(*s, "sap01");
  tui::testing::Press(*s, "enter");  // the search's command is dropped: it never ends
  ASSERT_TRUE(s->state().busy());
  EXPECT_EQ(closingText(i18n::kEnglish, *s), kClosingSearch);
  release->Open();
  run.join();
}

TEST(CloseWizard, CtrlCDuringTheShutdownShortensTheWaitAndIsCaught) {
  auto release = std::make_shared<Gate>();
  tui::Options o = Opts(Held(release, fx::SignedIn(7, 7)));
  o.RunGrace = 20s;
  o.ForcedRunGrace = 100ms;
  auto m = tui::New(std::move(o));
  std::thread run = StartSignIn(*m);
  EXPECT_FALSE(m->Update(tui::rt::KeyMsg{"ctrl+c", "", false}));  // cancels, the loop stays
  Gate waiting;
  FlushGate outBuf(waiting);
  std::ostream out(&outBuf);
  std::ostringstream err;
  std::chrono::steady_clock::time_point sent;
  const auto t0 = std::chrono::steady_clock::now();
  {
    platform::InterruptWatcher signals([mm = m.get()] { mm->Force(); });
    ASSERT_TRUE(signals.active());
    std::thread ctrlC([&] {
      waiting.Wait(net::Background());  // the closing text is out: the wait begins
      sent = std::chrono::steady_clock::now();
      ::kill(::getpid(), SIGINT);  // the process, as a console's Ctrl+C would
    });
    EXPECT_EQ(closeWizard(i18n::kEnglish, *m, std::nullopt, out, err), 130);
    ctrlC.join();  // sent while still caught
  }
  const auto end = std::chrono::steady_clock::now();
  EXPECT_LT(end - t0, 5s);
  EXPECT_GE(end - sent, 100ms);  // then the run still had its forced grace
  EXPECT_EQ(outBuf.str(), kClosingForce + "\n\n" + kSession + "\n");
  release->Open();
  run.join();
}

}  // namespace
}  // namespace tqr::cmd
