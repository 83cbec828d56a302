// Update, the background runs and the closing rules, driven headless: the
// commands the model returns run on threads of a small stand-in loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "internal/tui/fingerprint.h"
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

namespace fx = report::testing;

using namespace std::chrono_literals;
using testing::Access;
using testing::AfterSearch;
using testing::Char;
using testing::FillCreds;
using testing::Gate;
using testing::Key;
using testing::Loop;
using testing::NoticeText;
using testing::Press;
using testing::Stage;
using testing::TestOptions;
using testing::ToCreds;

// Walks to the server screen and starts a search for "sap01".
rt::Cmd StartSearch(Model& m) {
  // Two Enters move from the welcome screen to the server screen. Each letter of "sap01" then goes
  // in as its own character key. Only the last Enter's command is returned; the earlier commands
  // are dropped, so the test alone decides whether the search runs.
  m.Update(Key("enter"));
  m.Update(Key("enter"));
  for (char c : std::string("sap01")) m.Update(Char(std::string(1, c)));
  return m.Update(Key("enter"));
}

// Only language and version are set, so every other value checked below must come from the
// defaults that New fills in.
TEST(Model, NewFillsTheDefaults) {
  Options o;
  o.Lang = i18n::kSpanish;
  o.Version = "9";
  auto m = New(std::move(o));
  EXPECT_EQ(m->state().windowWidth, 80);
  EXPECT_EQ(m->state().windowHeight, 24);
  EXPECT_EQ(m->state().screen, Screen::kWelcome);
  // The default ports, in the order the search tries them; a search config receives this same
  // list.
  EXPECT_EQ(m->state().opts.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
  EXPECT_TRUE(m->state().opts.Engine && m->state().opts.Hub && m->state().opts.Now &&
              m->state().opts.OpenDir && m->state().opts.CopyText);
  EXPECT_TRUE(m->state().hubUnavailable);  // the offline hub is never available
  EXPECT_EQ(m->state().lang, i18n::kSpanish);
  EXPECT_EQ(m->state().pinInput.char_limit(), 512);  // a fingerprint with its label
  EXPECT_EQ(m->state().hostInput.char_limit(), 256);
  // The third credential input is the password: it echoes nothing and is marked sensitive.
  EXPECT_EQ(m->state().credInputs[2].echo_mode(), rt::EchoMode::kNone);
  EXPECT_TRUE(m->state().credInputs[2].sensitive());
  // The ASCII spinner has 4 frames at 100 ms each. The Unicode one below has 10 frames at one
  // twelfth of a second, which is 83.333… ms truncated to 83'333'333 ns.
  EXPECT_EQ(m->state().spinner.frames().size(), 4u);
  EXPECT_EQ(m->state().spinner.interval(), 100ms);
  // The default graces: 12 s for a run to answer at shutdown, and 3 s once the quit was forced.
  EXPECT_EQ(m->state().opts.RunGrace, 12s);
  EXPECT_EQ(m->state().opts.ForcedRunGrace, 3s);
  // Init returning an empty command means nothing runs before the first key.
  EXPECT_FALSE(m->Init());

  // Only Unicode changes here, so the spinner difference comes from that flag alone.
  Options u = TestOptions();
  u.Unicode = true;
  auto mu = New(std::move(u));
  EXPECT_EQ(mu->state().spinner.frames().size(), 10u);
  EXPECT_EQ(mu->state().spinner.interval(), std::chrono::nanoseconds(83'333'333));
}

// The gate holds the engine after its first stage, so the test can see the rows while the run is
// half done.
TEST(Model, StagesArriveLiveThenTheResultReplacesThem) {
  Gate afterDNS;
  std::atomic<int> calls{0};
  sapb1::DiscoverConfig seen;
  // The engine copies the config it was given into `seen` and counts its calls, so the test can
  // check exactly one run and what it was asked.
  auto m = New(TestOptions([&](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
    ++calls;
    seen = cfg;
    cfg.OnStage(Stage("dns", "passed", 532));
    afterDNS.Wait(ctx);
    cfg.OnStage(Stage("tcp", "failed", 3000, "TCP_CONNECTION_FAILED"));
    sapb1::DiscoverResult r;
    r.Host = cfg.Host;
    r.Stages = {Stage("dns", "passed", 532), Stage("tcp", "failed", 3000, "TCP_CONNECTION_FAILED"),
                Stage("tls", "not_tested", 0), Stage("service", "not_tested", 0)};
    return r;
  }));
  Loop loop;
  const rt::Cmd start = StartSearch(*m);
  // The search switches screens and marks the model busy before any thread has run.
  EXPECT_EQ(m->state().screen, Screen::kDiscover);
  ASSERT_TRUE(m->state().busy());
  EXPECT_EQ(start.batch().size(), 3u);  // run, spinner, listener
  // With no live records yet, the first row shows as running and the rest as pending, all at 0 ms.
  EXPECT_EQ(Access::StageRows(*m), (std::vector<StageRow>{{"dns", StageStatus::kRunning, 0},
                                                          {"tcp", StageStatus::kPending, 0},
                                                          {"tls", StageStatus::kPending, 0},
                                                          {"service", StageStatus::kPending, 0}}));
  // Pump returns false when no answer came for 10 s. ASSERT stops the test there instead of
  // reading a half-finished state.
  loop.Run(start);
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().liveStages.size() == 1; }));
  // The dns record has come through the listener. The row after the last live one is now the one
  // shown as running.
  EXPECT_EQ(Access::StageRows(*m), (std::vector<StageRow>{{"dns", StageStatus::kPassed, 532},
                                                          {"tcp", StageStatus::kRunning, 0},
                                                          {"tls", StageStatus::kPending, 0},
                                                          {"service", StageStatus::kPending, 0}}));
  // Opening the gate lets the engine report the tcp failure and return its result.
  afterDNS.Open();
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().ready(); }));
  // The final result replaces the live rows. Stages the engine marked not_tested after the failure
  // show as skipped, and the durations are the result's own.
  EXPECT_EQ(Access::StageRows(*m), (std::vector<StageRow>{{"dns", StageStatus::kPassed, 532},
                                                          {"tcp", StageStatus::kFailed, 3000},
                                                          {"tls", StageStatus::kSkipped, 0},
                                                          {"service", StageStatus::kSkipped, 0}}));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen.Host, "sap01");
  // A plain search gets the default ports, a 10 s timeout, no credentials and no pin.
  EXPECT_EQ(seen.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
  EXPECT_EQ(seen.Timeout, 10s);
  EXPECT_TRUE(seen.Company.empty() && seen.Username.empty() && seen.Password.empty());
  EXPECT_TRUE(seen.PinSHA256.empty());
}

TEST(Model, StaleStageRecordsAndTicksWithoutARunAreDropped) {
  Gate never;
  auto m = New(TestOptions([&](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
    never.Wait(ctx);
    return fx::HostOnly(cfg.Host);
  }));

  // No run: a tick is dropped and schedules nothing.
  const auto frame = m->state().spinner.frame();
  // With no job, a tick returns no command and leaves the frame alone, so the animation stops.
  EXPECT_FALSE(m->Update(rt::SpinnerTickMsg{m->state().spinner.id(), 0, {}}));
  EXPECT_EQ(m->state().spinner.frame(), frame);

  Loop loop;
  // This command is dropped, so job 1's engine never runs. The test cancels it, finishes it by
  // hand and delivers its done message as if it had ended.
  StartSearch(*m);  // job 1: never run, replaced below
  const auto first = m->state().job;
  first->cancel();
  first->Finish(sapb1::DiscoverResult{});
  m->Update(SearchDoneMsg{first});
  ASSERT_TRUE(m->state().ready());
  // "r" on a finished search starts job 2 for the same host.
  m->Update(Char("r"));  // job 2
  ASSERT_TRUE(m->state().busy());
  ASSERT_NE(m->state().job, first);

  // A record tagged with the old job is dropped and returns no command, so the old job's listener
  // is not re-armed.
  EXPECT_FALSE(m->Update(StageMsg{first, Stage("dns", "failed", 1)}));
  EXPECT_TRUE(m->state().liveStages.empty());
  const rt::Cmd next = m->Update(StageMsg{m->state().job, Stage("dns", "passed", 2)});
  EXPECT_TRUE(next);  // the listener is re-armed for the current run
  EXPECT_EQ(m->state().liveStages.size(), 1u);

  // A tick of the running spinner advances it and asks for the next one.
  EXPECT_TRUE(m->Update(rt::SpinnerTickMsg{m->state().spinner.id(), 0, {}}));
  // The frame wraps around the frame count; with 4 frames, frame 3 would go to 0.
  EXPECT_EQ(m->state().spinner.frame(), (frame + 1) % m->state().spinner.frames().size());
  // Job 2's command was never run; it is cancelled before the model is destroyed.
  m->state().job->cancel();
}

TEST(Model, NoAnimRunsWithoutSpinnerOrListener) {
  Options o = TestOptions([](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    cfg.OnStage(Stage("dns", "passed", 5));
    return fx::HostOnly(cfg.Host);
  });
  o.NoAnim = true;
  auto m = New(std::move(o));
  const rt::Cmd c = StartSearch(*m);
  // With NoAnim there is no batch: the command is the run itself.
  EXPECT_TRUE(c.batch().empty());
  // Calling the command directly runs the engine on the test thread. Its stage record reaches no
  // listener, so the rows below are unchanged.
  const rt::Msg done = c();
  ASSERT_TRUE(done.Is<SearchDoneMsg>());
  EXPECT_EQ(Access::StageRows(*m).front().status, StageStatus::kRunning);  // nothing live was shown
  // Without a spinner, a tick is dropped here too.
  EXPECT_FALSE(m->Update(rt::SpinnerTickMsg{m->state().spinner.id(), 0, {}}));
  m->Update(done);
  EXPECT_TRUE(m->state().ready());
}

TEST(Model, AnEngineThatThrowsGivesTheFallbackResult) {
  auto m =
      New(TestOptions([](const net::ContextPtr&, sapb1::DiscoverConfig) -> sapb1::DiscoverResult {
        throw std::runtime_error("engine bug");
      }));
  const rt::Cmd start = StartSearch(*m);
  const auto j = m->state().job;
  // The front of the batch is the run (run, spinner, listener). Calling it here shows that the
  // thrown error still ends in a done message.
  const rt::Msg msg = start.batch().front()();
  ASSERT_TRUE(msg.Is<SearchDoneMsg>());
  // The job keeps a fallback result: the tool name and the config's host, and nothing else.
  const auto res = j->Result().Get();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Tool, "tqr-connect");
  EXPECT_EQ(res->Host, "sap01");
  EXPECT_TRUE(res->Ports.empty());
  EXPECT_TRUE(res->Stages.empty());
  EXPECT_FALSE(res->Recommended.has_value());
  EXPECT_FALSE(j->Next({}).has_value());  // the listener ends
  m->Update(msg);
  EXPECT_TRUE(m->state().ready());
  // No recommendation in the fallback leaves rec() null.
  EXPECT_EQ(m->state().rec(), nullptr);
}

TEST(Model, CtrlCWithoutARunEndsAtOnce) {
  auto m = New(TestOptions());
  m->Update(Key("enter"));
  // The Enter leaves the welcome screen. With no run to wait for, Ctrl+C quits at once.
  const rt::Cmd c = m->Update(Key("ctrl+c"));
  EXPECT_TRUE(c.is_quit());
  EXPECT_TRUE(m->state().quitting && m->state().interrupted);
  // 130 is the shell's code for an interrupt (128 + SIGINT 2). The exit table below shows that it
  // also wins over a summary's code.
  EXPECT_EQ(m->ExitCode(), 130);
  EXPECT_FALSE(m->Update(Key("enter")));   // ignored while quitting
  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // no run: nothing more to force

  // What was typed into the credentials goes with it.
  auto typed = New(TestOptions());
  // A system-trusted https result reaches the credentials screen, where all three inputs get
  // values.
  ToCreds(*typed, fx::Found(sapb1::TrustKind::kSystem, testing::TestFP(1)));
  FillCreds(*typed, "DB", "u", "secret");
  EXPECT_TRUE(typed->Update(Key("ctrl+c")).is_quit());
  // Every credential input is emptied on quit, not just the password.
  for (const auto& in : typed->state().credInputs) EXPECT_EQ(in.Value(), "");
}

TEST(Model, CtrlCDuringARunCancelsThenForcesOnce) {
  std::atomic<bool> cancelled{false};
  Gate gate;
  auto m = New(TestOptions([&](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
    if (!gate.Wait(ctx)) cancelled = true;
    return fx::HostOnly(cfg.Host);
  }));
  Loop loop;
  loop.Run(StartSearch(*m));

  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // the loop stays up for the run's answer
  // The first Ctrl+C cancels the run's context, which makes the engine's Gate::Wait return false.
  // The model stays up because the run has yet to answer.
  EXPECT_TRUE(m->state().quitting && m->state().interrupted && !m->state().forced);
  // The second Ctrl+C forces the quit and returns the quit command.
  const rt::Cmd second = m->Update(Key("ctrl+c"));
  EXPECT_TRUE(second.is_quit());
  EXPECT_TRUE(m->state().forced);
  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // a third does nothing

  // The cancelled run still reports back, and that ends the loop.
  ASSERT_TRUE(loop.Pump(*m, [&] { return loop.quit(); }));
  // The engine saw the cancel, and its done message cleared busy; the exit code stays 130.
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(m->state().busy());
  EXPECT_EQ(m->ExitCode(), 130);
}

TEST(Model, ShutdownWaitsForTheRunWithinTheGraceTime) {
  struct Case {
    std::string label;
    bool engineHonoursCancel;
    bool forced;
    std::chrono::milliseconds atLeast, below;
  };
  // An engine waiting on its own context returns as soon as Shutdown cancels it. One waiting on
  // Background ignores the cancel, so Shutdown gives up after RunGrace (300 ms), or after
  // ForcedRunGrace (50 ms) once forced. The upper bounds leave room for slow machines.
  const std::vector<Case> cases = {
      {"a run that stops at once", true, false, 0ms, 2000ms},
      {"a stuck run: normal grace", false, false, 300ms, 2000ms},
      {"a stuck run after a forced quit: short grace", false, true, 50ms, 280ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The gate is shared because the engine lambda, copied into the run's thread, must still reach
    // it after this loop step's model is gone.
    auto release = std::make_shared<Gate>();
    Options o = TestOptions([release, honour = c.engineHonoursCancel](const net::ContextPtr& ctx,
                                                                      sapb1::DiscoverConfig cfg) {
      if (honour) {
        release->Wait(ctx);
      } else {
        // The Background context never ends, so only Open releases this wait.
        release->Wait(net::Background());
      }
      return fx::HostOnly(cfg.Host);
    });
    o.RunGrace = 300ms;
    o.ForcedRunGrace = 50ms;
    auto m = New(std::move(o));
    const rt::Cmd start = StartSearch(*m);
    // The run goes on its own thread because Shutdown blocks the test thread while it waits.
    std::thread run([cmd = start.batch().front()] { (void)cmd(); });
    if (c.forced) m->Force();
    const auto t0 = std::chrono::steady_clock::now();
    m->Shutdown();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    // The stuck engine is released only after the timing, so the join below can return.
    release->Open();
    run.join();
  }
}

TEST(Model, SessionMayBeOpenAndExitCode) {
  // A sign-in's outcome: sent or not, the answer's status, accepted, signed out.
  auto api = [](bool attempted, int status, bool ok, bool loggedOut) {
    sapb1::APIResult a;
    a.LoginAttempted = attempted;
    a.LoginHTTPStatus = status;
    a.LoginOK = ok;
    a.LoggedOut = loggedOut;
    return a;
  };
  struct Case {
    std::string label;
    bool loginStarted, interrupted, hasRes;
    std::optional<sapb1::APIResult> api;
    bool runStillGoing;
    bool want;
  };
  // Read off the table: no sign-in means false, and a run still going means true. With no result,
  // or a sent request with status 0, the session may be open. A result without an outcome counts
  // only when interrupted. A 200 without a confirmed sign-out means true. A refusal, a confirmed
  // sign-out or a request never sent means false. For example, api(true, 200, true, false) gives
  // true.
  const std::vector<Case> cases = {
      {"no sign-in run", false, true, false, std::nullopt, false, false},
      // Interrupted by Ctrl+C.
      {"interrupted before any result", true, true, false, std::nullopt, false, true},
      {"result without a sign-in outcome", true, true, true, std::nullopt, false, true},
      {"request in flight: no status", true, true, true, api(true, 0, false, false), false, true},
      {"accepted, sign-out not confirmed", true, true, true, api(true, 200, true, false), false,
       true},
      {"refused with a status", true, true, true, api(true, 401, false, false), false, false},
      {"signed out", true, true, true, api(true, 200, true, true), false, false},
      // Not interrupted: the sign-in ended by itself (or the loop failed).
      {"not interrupted, no result", true, false, false, std::nullopt, false, true},
      {"timed out without an answer", true, false, true, api(true, 0, false, false), false, true},
      {"signed in, sign-out not confirmed", true, false, true, api(true, 200, true, false), false,
       true},
      {"signed in and out", true, false, true, api(true, 200, true, true), false, false},
      {"refused with a status, no Ctrl+C", true, false, true, api(true, 401, false, false), false,
       false},
      {"never sent (weak server key)", true, false, true, api(false, 0, false, false), false,
       false},
      {"no sign-in outcome: nothing was sent", true, false, true, std::nullopt, false, false},
      {"the run never reported back", true, false, true, std::nullopt, true, true},
  };
  // The state both read, set directly: the tables cover every combination,
  // and some (a sign-in with neither a result nor a run) are no key
  // sequence's outcome, since every finished run carries a result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = New(TestOptions());
    Access::Of(*m).loginStarted = c.loginStarted;
    Access::Of(*m).interrupted = c.interrupted;
    if (c.hasRes) {
      Access::Of(*m).result = sapb1::DiscoverResult{};
      Access::Of(*m).result->API = c.api;
    }
    // A default-made Job left in `job` counts as a run that has not reported back, even with a
    // result present.
    if (c.runStillGoing) Access::Of(*m).job = std::make_shared<Job>();
    EXPECT_EQ(m->SessionMayBeOpen(), c.want);
  }

  struct ExitCase {
    bool interrupted;
    std::optional<int> summaryCode;
    int want;
  };
  // An interrupt gives 130 even over a summary code of 0. Otherwise the summary's code is used,
  // and a missing summary gives 1.
  for (const auto& c : std::vector<ExitCase>{{true, std::nullopt, 130},
                                             {true, 0, 130},
                                             {false, 0, 0},
                                             {false, 3, 3},
                                             {false, 1, 1},
                                             {false, std::nullopt, 1}}) {
    auto m = New(TestOptions());
    Access::Of(*m).interrupted = c.interrupted;
    if (c.summaryCode) {
      Access::Of(*m).summary = report::Summary{};
      Access::Of(*m).summary->ExitCode = *c.summaryCode;
    }
    EXPECT_EQ(m->ExitCode(), c.want) << c.interrupted << " " << c.summaryCode.value_or(-1);
  }
}

TEST(Model, FinishedSearchKeys) {
  struct Case {
    std::string label;
    std::optional<sapb1::DiscoverResult> res;
    std::string key;
    Screen want;
    bool focusCmd;
  };
  // For https the trust string decides the path: system-trusted and pinned-ok skip the fingerprint
  // input, and untrusted focuses it. The last field records whether the key returned a command.
  const std::vector<Case> cases = {
      {"http address goes to the summary", fx::Found("http", ""), "enter", Screen::kSummary, true},
      {"trusted certificate: no fingerprint input", fx::Found("https", "system-trusted"), "enter",
       Screen::kCert, false},
      {"pinned counts as trusted", fx::Found("https", "pinned-ok"), "enter", Screen::kCert, false},
      {"untrusted certificate: fingerprint input", fx::Found("https", "untrusted"), "enter",
       Screen::kCert, true},
      {"nothing found goes to the summary", sapb1::DiscoverResult{}, "enter", Screen::kSummary,
       true},
      {"esc returns to the server", fx::Found("https", ""), "esc", Screen::kHost, true},
      {"r searches again", sapb1::DiscoverResult{}, "r", Screen::kDiscover, true},
      {"R searches again too (Shift, Caps Lock)", sapb1::DiscoverResult{}, "R", Screen::kDiscover,
       true},
      {"another letter does nothing", sapb1::DiscoverResult{}, "x", Screen::kDiscover, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = New(TestOptions());
    StartSearch(*m);
    // The search is cancelled so no engine runs; Finish then delivers the case's result as the
    // run's answer.
    m->state().job->cancel();
    testing::Finish(*m, *c.res);
    // One-letter keys go in as typed characters, so "r" and "R" are letters. The rest go in as
    // named keys.
    const rt::Cmd cmd = m->Update(c.key.size() == 1 ? Char(c.key) : Key(c.key));
    EXPECT_EQ(m->state().screen, c.want);
    EXPECT_EQ(static_cast<bool>(cmd), c.focusCmd);
    if (c.want == Screen::kHost) {
      EXPECT_EQ(m->state().hostInput.Value(), "sap01");
    }
    if (c.want == Screen::kDiscover) {
      EXPECT_EQ(m->state().busy(), c.focusCmd);  // a new run for the same host, or none
      EXPECT_EQ(m->state().host, "sap01");
      if (m->state().job) m->state().job->cancel();
    }
    if (c.want == Screen::kCert && c.focusCmd) {
      // The untrusted path shows the fingerprint's format as the placeholder.
      EXPECT_EQ(m->state().pinInput.placeholder(), "AA:BB:CC:...");
    }
  }
}

TEST(Model, KeysDuringTheRunAndOnTheSignInScreenAreIgnored) {
  auto m = New(TestOptions());
  StartSearch(*m);
  // While the run is going, "r" and esc return nothing and the screen stays.
  EXPECT_FALSE(m->Update(Char("r")));
  EXPECT_FALSE(m->Update(Key("esc")));
  EXPECT_EQ(m->state().screen, Screen::kDiscover);
  m->state().job->cancel();

  m = New(TestOptions());
  ToCreds(*m, fx::Found(sapb1::TrustKind::kSystem, testing::TestFP(1)));
  FillCreds(*m, "DB", "u", "pw");
  Press(*m, "enter");  // the sign-in's command is dropped: its screen stays
  ASSERT_EQ(m->state().screen, Screen::kLogin);
  // On the sign-in screen, these keys neither move nor return a command.
  for (const char* k : {"esc", "enter", "ctrl+n"}) {
    EXPECT_FALSE(m->Update(Key(k)));
    EXPECT_EQ(m->state().screen, Screen::kLogin);
  }
  // Notices are kept as catalog keys: the switch rewords them.
  m->Update(ActionMsg{"summary.opened"});
  // The English text is taken before the switch, to show that it changes.
  const std::string english = NoticeText(*m, m->state().notice);
  // F2 switches to Spanish and the notice is reworded from its key; Ctrl+L brings back English.
  m->Update(Key("f2"));
  EXPECT_EQ(m->state().lang, i18n::kSpanish);
  EXPECT_EQ(NoticeText(*m, m->state().notice), i18n::T(i18n::kSpanish, "summary.opened"));
  EXPECT_NE(NoticeText(*m, m->state().notice), english);
  m->Update(Key("ctrl+l"));
  EXPECT_EQ(m->state().lang, i18n::kEnglish);
}

TEST(Model, TheSignInRunTakesThePasswordAndWipesTheInput) {
  sapb1::DiscoverConfig seen;
  auto m = New(TestOptions([&](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    seen = cfg;
    return fx::HostOnly(cfg.Host);
  }));
  ToCreds(*m, fx::Found("https", "system-trusted"));
  // Paste delivers each value whole, so "pa ss" keeps its space. Tab moves to the next input.
  for (const char* s : {"SBODEMO", "\t", "manager", "\t", "pa ss"}) {
    if (std::string(s) == "\t") {
      m->Update(Key("tab"));
    } else {
      m->Update(rt::KeyMsg{"paste", s, true});
    }
  }
  // Enter starts the sign-in and empties the password input at once. StaleChars 0 shows that no
  // leftover characters of it are held.
  const rt::Cmd c = m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kLogin);
  EXPECT_TRUE(m->state().loginStarted);
  EXPECT_EQ(m->state().credInputs[2].Value(), "");
  EXPECT_EQ(m->state().credInputs[2].StaleChars(), 0u);
  Loop loop;
  loop.Run(c);
  ASSERT_TRUE(
      loop.Pump(*m, [&] { return m->state().screen == Screen::kSummary && !m->state().busy(); }));
  EXPECT_EQ(seen.Company, "SBODEMO");
  EXPECT_EQ(seen.Username, "manager");
  // The password reaches the engine only inside the config; Reveal gives back exactly what was
  // pasted.
  EXPECT_EQ(seen.Password.Reveal(), "pa ss");
  EXPECT_TRUE(m->state().summary.has_value());
}

TEST(Model, EnteringTheSummarySavesTheReportsInTheBackground) {
  // The folder is named by process id so test processes running side by side don't share it. It is
  // cleared before and after.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tqr-wizard-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    Options o = TestOptions();
    o.ReportDir = dir.string();
    auto m = New(std::move(o));
    AfterSearch(*m, fx::Found("http", ""));
    m->Update(ActionMsg{"summary.opened"});  // a notice the summary clears
    Loop loop;
    // Press returns Enter's command, which includes the background save; the loop runs it.
    loop.Run(Press(*m, "enter"));
    EXPECT_EQ(m->state().screen, Screen::kSummary);
    EXPECT_TRUE(NoticeText(*m, m->state().notice).empty());
    EXPECT_TRUE(m->state().summary.has_value());
    // The wait ends on either outcome, so a failed save ends the pump instead of timing out.
    ASSERT_TRUE(loop.Pump(*m, [&] {
      return !m->ReportPaths().first.empty() || (m->state().saved && m->state().saved->err);
    }));
    EXPECT_FALSE((m->state().saved && m->state().saved->err));
    EXPECT_EQ(m->state().saved->dir, dir.string());
    EXPECT_TRUE(std::filesystem::exists(m->ReportPaths().first));
    EXPECT_TRUE(std::filesystem::exists(m->ReportPaths().second));
    m->Shutdown();  // the save has answered: returns at once
  }
  {
    // A plain file where the folder should be makes the save fail.
    const auto file = dir / "not-a-folder";
    std::ofstream(file) << "x";
    Options o = TestOptions();
    o.ReportDir = file.string();
    auto m = New(std::move(o));
    AfterSearch(*m, fx::DnsFailed());
    Loop loop;
    loop.Run(Press(*m, "enter"));
    ASSERT_TRUE(loop.Pump(*m, [&] { return (m->state().saved && m->state().saved->err); }));
    // On a failed save both paths stay empty.
    EXPECT_TRUE(m->ReportPaths().first.empty());
    EXPECT_EQ(m->ReportPaths(), (std::pair<std::string, std::string>{}));
  }
  std::filesystem::remove_all(dir);
}

// A second Ctrl+C while a sign-in is held: the shutdown ends within the
// forced grace, counted from that Ctrl+C, whatever the other waits allow,
// and leaves nothing of it for the loop's workers.
TEST(Model, AForcedQuitBoundsEveryLaterWait) {
  // The engine ignores the cancel and waits on Background, so only the gate releases it. That lets
  // the test show the forced grace cutting the shutdown short.
  auto release = std::make_shared<Gate>();
  Options o = TestOptions([release](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    release->Wait(net::Background());  // ignores the cancel, as a held sign-out does
    return fx::HostOnly(cfg.Host);
  });
  // Long run and save graces show that the 200 ms forced grace bounds every later wait.
  o.RunGrace = 20s;
  o.SaveGrace = 20s;
  o.ForcedRunGrace = 200ms;
  auto m = New(std::move(o));
  // The run's command goes on its own thread and blocks at the gate until the end of the test.
  std::thread run([cmd = Access::StartRun(*m, true, sapb1::DiscoverConfig{})] { (void)cmd(); });
  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // cancels, waits for the run
  // After one Ctrl+C there is no forced deadline yet.
  EXPECT_EQ(m->ForcedTimeLeft(), std::nullopt);
  EXPECT_TRUE(m->Update(Key("ctrl+c")).is_quit());  // forced
  const auto t0 = std::chrono::steady_clock::now();
  // The forced deadline starts at the second Ctrl+C, so at most 200 ms are left.
  ASSERT_TRUE(m->ForcedTimeLeft().has_value());
  EXPECT_LE(*m->ForcedTimeLeft(), 200ms);
  m->Shutdown();
  const auto took = std::chrono::steady_clock::now() - t0;
  // 150 ms of slack covers thread scheduling on a busy machine.
  EXPECT_LT(took, 200ms + 150ms);
  // Once Shutdown returns, the forced time reads zero: the deadline is spent.
  EXPECT_EQ(m->ForcedTimeLeft(), std::chrono::nanoseconds::zero());
  EXPECT_TRUE(m->state().busy());  // the run never answered
  // Releasing the gate lets the run thread end so it can be joined.
  release->Open();
  run.join();
}

TEST(Model, ShutdownWaitsBoundedForAReportSave) {
  Options o = TestOptions();
  o.SaveGrace = 100ms;
  auto m = New(std::move(o));
  AfterSearch(*m, fx::DnsFailed());
  Press(*m, "enter");  // the summary's save never runs: the wait is bounded
  ASSERT_EQ(m->state().screen, Screen::kSummary);
  const auto t0 = std::chrono::steady_clock::now();
  m->Shutdown();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The wait lasts at least SaveGrace and ends well before the long default.
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace tqr::tui
