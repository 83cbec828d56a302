// Update, the background runs and the closing rules, driven headless: the
// commands the model returns run on threads of a small stand-in loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "internal/tui/model.h"
#include "internal/tui/tests/harness.h"

namespace tqr::tui {
namespace {

using namespace std::chrono_literals;
using testing::Char;
using testing::Gate;
using testing::Key;
using testing::Loop;
using testing::Stage;
using testing::TestOptions;

sapb1::DiscoverResult FoundResult(std::string scheme, std::string trust) {
  sapb1::DiscoverResult r;
  r.Tool = "tqr-sap-test";
  r.Host = "sap01";
  r.Stages = {Stage("dns", "passed", 12), Stage("tcp", "passed", 40), Stage("tls", "passed", 80),
              Stage("service", "passed", 300), Stage("api", "not_tested", 0)};
  sapb1::Recommendation rec;
  rec.Scheme = scheme;
  rec.Port = 50000;
  rec.BaseURL = scheme + "://sap01:50000/b1s/v2/";
  rec.CertTrust = trust;
  r.Recommended = rec;
  sapb1::PortResult p;
  p.Port = 50000;
  p.TCPOpen = true;
  p.Scheme = scheme;
  r.Ports = {p};
  return r;
}

sapb1::DiscoverResult ResultFor(const std::string& host) {
  sapb1::DiscoverResult r;
  r.Host = host;
  return r;
}

// Walks to the server screen and starts a search for "sap01".
rt::Cmd StartSearch(Model& m) {
  m.Update(Key("enter"));
  m.Update(Key("enter"));
  for (char c : std::string("sap01")) m.Update(Char(std::string(1, c)));
  return m.Update(Key("enter"));
}

TEST(Model, NewFillsTheDefaults) {
  Options o;
  o.Lang = i18n::kSpanish;
  o.Version = "9";
  auto m = New(std::move(o));
  EXPECT_EQ(m->w, 80);
  EXPECT_EQ(m->h, 24);
  EXPECT_EQ(m->screen, ScreenWelcome);
  EXPECT_EQ(m->opts.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
  EXPECT_TRUE(m->opts.Engine && m->opts.Hub && m->opts.Now && m->opts.OpenDir && m->opts.CopyText);
  EXPECT_TRUE(m->hubSoon);  // the offline hub is never available
  EXPECT_EQ(m->lang, i18n::kSpanish);
  EXPECT_EQ(m->pinIn.char_limit(), 95);
  EXPECT_EQ(m->hostIn.char_limit(), 256);
  EXPECT_EQ(m->credIn[2].echo_mode(), rt::EchoMode::kNone);
  EXPECT_TRUE(m->credIn[2].sensitive());
  EXPECT_EQ(m->spin.frames().size(), 4u);
  EXPECT_EQ(m->spin.interval(), 100ms);
  EXPECT_EQ(m->graceN, 12s);
  EXPECT_EQ(m->graceF, 3s);
  EXPECT_FALSE(m->Init());

  Options u = TestOptions();
  u.Unicode = true;
  auto mu = New(std::move(u));
  EXPECT_EQ(mu->spin.frames().size(), 10u);
  EXPECT_EQ(mu->spin.interval(), std::chrono::nanoseconds(83'333'333));
}

TEST(Model, StagesArriveLiveThenTheResultReplacesThem) {
  Gate afterDNS;
  std::atomic<int> calls{0};
  sapb1::DiscoverConfig seen;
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
  EXPECT_EQ(m->screen, ScreenDiscover);
  ASSERT_TRUE(m->busy());
  EXPECT_EQ(start.batch().size(), 3u);  // run, spinner, listener
  EXPECT_EQ(m->stageRows(), (std::vector<stageRow>{{"dns", "running", 0},
                                                   {"tcp", "pending", 0},
                                                   {"tls", "pending", 0},
                                                   {"service", "pending", 0}}));
  loop.Run(start);
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->live.size() == 1; }));
  EXPECT_EQ(m->stageRows(), (std::vector<stageRow>{{"dns", "passed", 532},
                                                   {"tcp", "running", 0},
                                                   {"tls", "pending", 0},
                                                   {"service", "pending", 0}}));
  afterDNS.Open();
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->ready(); }));
  EXPECT_EQ(m->stageRows(), (std::vector<stageRow>{{"dns", "passed", 532},
                                                   {"tcp", "failed", 3000},
                                                   {"tls", "skipped", 0},
                                                   {"service", "skipped", 0}}));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen.Host, "sap01");
  EXPECT_EQ(seen.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
  EXPECT_EQ(seen.Timeout, 10s);
  EXPECT_TRUE(seen.Company.empty() && seen.Username.empty() && seen.Password.empty());
  EXPECT_TRUE(seen.PinSHA256.empty());
}

TEST(Model, StaleStageRecordsAndTicksWithoutARunAreDropped) {
  Gate never;
  auto m = New(TestOptions([&](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
    never.Wait(ctx);
    return ResultFor(cfg.Host);
  }));

  // No run: a tick is dropped and schedules nothing.
  const auto frame = m->spin.frame();
  EXPECT_FALSE(m->Update(rt::SpinnerTickMsg{m->spin.id(), 0, {}}));
  EXPECT_EQ(m->spin.frame(), frame);

  Loop loop;
  (void)StartSearch(*m);  // job 1: never run, replaced below
  const auto first = m->job;
  first->cancel();
  (void)m->Update(discDoneMsg{sapb1::DiscoverResult{}, false});
  ASSERT_TRUE(m->ready());
  (void)m->Update(Char("r"));  // job 2
  ASSERT_TRUE(m->busy());
  ASSERT_NE(m->job, first);

  EXPECT_FALSE(m->Update(stageMsg{first, Stage("dns", "failed", 1)}));
  EXPECT_TRUE(m->live.empty());
  const rt::Cmd next = m->Update(stageMsg{m->job, Stage("dns", "passed", 2)});
  EXPECT_TRUE(next);  // the listener is re-armed for the current run
  EXPECT_EQ(m->live.size(), 1u);

  // A tick of the running spinner advances it and asks for the next one.
  EXPECT_TRUE(m->Update(rt::SpinnerTickMsg{m->spin.id(), 0, {}}));
  EXPECT_EQ(m->spin.frame(), (frame + 1) % m->spin.frames().size());
  m->job->cancel();
}

TEST(Model, NoAnimRunsWithoutSpinnerOrListener) {
  Options o = TestOptions([](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    cfg.OnStage(Stage("dns", "passed", 5));
    return ResultFor(cfg.Host);
  });
  o.NoAnim = true;
  auto m = New(std::move(o));
  const rt::Cmd c = StartSearch(*m);
  EXPECT_TRUE(c.batch().empty());
  const rt::Msg done = c();
  ASSERT_TRUE(done.Is<discDoneMsg>());
  EXPECT_EQ(m->stageRows().front().status, "running");  // nothing live was shown
  EXPECT_FALSE(m->Update(rt::SpinnerTickMsg{m->spin.id(), 0, {}}));
  (void)m->Update(done);
  EXPECT_TRUE(m->ready());
}

TEST(Model, AnEngineThatThrowsGivesTheFallbackResult) {
  auto m =
      New(TestOptions([](const net::ContextPtr&, sapb1::DiscoverConfig) -> sapb1::DiscoverResult {
        throw std::runtime_error("engine bug");
      }));
  const rt::Cmd start = StartSearch(*m);
  const auto j = m->job;
  const rt::Msg msg = start.batch().front()();
  const auto* done = msg.As<discDoneMsg>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->res.Tool, "tqr-connect");
  EXPECT_EQ(done->res.Host, "sap01");
  EXPECT_TRUE(done->res.Ports.empty());
  EXPECT_TRUE(done->res.Stages.empty());
  EXPECT_FALSE(done->res.Recommended.has_value());
  EXPECT_TRUE(j->Finished());
  EXPECT_FALSE(j->Next({}).has_value());  // the listener ends
  (void)m->Update(msg);
  EXPECT_TRUE(m->ready());
  EXPECT_EQ(m->rec(), nullptr);
}

TEST(Model, CtrlCWithoutARunEndsAtOnce) {
  auto m = New(TestOptions());
  (void)m->Update(Key("enter"));
  const rt::Cmd c = m->Update(Key("ctrl+c"));
  EXPECT_TRUE(c.is_quit());
  EXPECT_TRUE(m->quitting && m->interrupted);
  EXPECT_EQ(m->ExitCode(), 130);
  EXPECT_FALSE(m->Update(Key("enter")));   // ignored while quitting
  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // no run: nothing more to force
}

TEST(Model, CtrlCDuringARunCancelsThenForcesOnce) {
  std::atomic<bool> cancelled{false};
  Gate gate;
  auto m = New(TestOptions([&](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
    if (!gate.Wait(ctx)) cancelled = true;
    return ResultFor(cfg.Host);
  }));
  Loop loop;
  loop.Run(StartSearch(*m));
  m->credIn[2].SetValue("secret");

  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // the loop stays up for the run's answer
  EXPECT_TRUE(m->quitting && m->interrupted && !m->forced);
  EXPECT_EQ(m->credIn[2].Value(), "");
  const rt::Cmd second = m->Update(Key("ctrl+c"));
  EXPECT_TRUE(second.is_quit());
  EXPECT_TRUE(m->forced);
  EXPECT_FALSE(m->Update(Key("ctrl+c")));  // a third does nothing

  // The cancelled run still reports back, and that ends the loop.
  ASSERT_TRUE(loop.Pump(*m, [&] { return loop.quit(); }));
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(m->busy());
  EXPECT_EQ(m->ExitCode(), 130);
}

TEST(Model, ShutdownWaitsForTheRunWithinTheGraceTime) {
  struct Case {
    std::string label;
    bool engineHonoursCancel;
    bool forced;
    std::chrono::milliseconds atLeast, below;
  };
  const std::vector<Case> cases = {
      {"a run that stops at once", true, false, 0ms, 2000ms},
      {"a stuck run: normal grace", false, false, 300ms, 2000ms},
      {"a stuck run after a forced quit: short grace", false, true, 50ms, 280ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto release = std::make_shared<Gate>();
    Options o = TestOptions([release, honour = c.engineHonoursCancel](const net::ContextPtr& ctx,
                                                                      sapb1::DiscoverConfig cfg) {
      if (honour) {
        release->Wait(ctx);
      } else {
        release->Wait(net::Background());
      }
      return ResultFor(cfg.Host);
    });
    auto m = New(std::move(o));
    m->graceN = 300ms;
    m->graceF = 50ms;
    const rt::Cmd start = StartSearch(*m);
    std::thread run([cmd = start.batch().front()] { (void)cmd(); });
    if (c.forced) m->forced = true;
    const auto t0 = std::chrono::steady_clock::now();
    m->Shutdown();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    release->Open();
    run.join();
  }
}

TEST(Model, SessionMayBeOpenAndExitCode) {
  auto api = [](bool loggedOut, int status, bool ok) {
    sapb1::APIResult a;
    a.LoginAttempted = true;
    a.LoggedOut = loggedOut;
    a.LoginHTTPStatus = status;
    a.LoginOK = ok;
    return a;
  };
  struct Case {
    std::string label;
    bool loginStarted, interrupted, hasRes;
    std::optional<sapb1::APIResult> api;
    bool want;
  };
  const std::vector<Case> cases = {
      {"no sign-in run", false, true, false, std::nullopt, false},
      {"not interrupted", true, false, false, std::nullopt, false},
      {"interrupted before any result", true, true, false, std::nullopt, true},
      {"result without a sign-in outcome", true, true, true, std::nullopt, true},
      {"request in flight: no status", true, true, true, api(false, 0, false), true},
      {"accepted, sign-out not confirmed", true, true, true, api(false, 200, true), true},
      {"refused with a status", true, true, true, api(false, 401, false), false},
      {"signed out", true, true, true, api(true, 200, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = New(TestOptions());
    m->loginStarted = c.loginStarted;
    m->interrupted = c.interrupted;
    m->hasRes = c.hasRes;
    m->res.API = c.api;
    EXPECT_EQ(m->SessionMayBeOpen(), c.want);
  }

  struct ExitCase {
    bool interrupted;
    std::optional<int> summaryCode;
    int want;
  };
  for (const auto& c : std::vector<ExitCase>{{true, std::nullopt, 130},
                                             {true, 0, 130},
                                             {false, 0, 0},
                                             {false, 3, 3},
                                             {false, 1, 1},
                                             {false, std::nullopt, 1}}) {
    auto m = New(TestOptions());
    m->interrupted = c.interrupted;
    if (c.summaryCode) {
      m->hasSummary = true;
      m->summary.ExitCode = *c.summaryCode;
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
  const std::vector<Case> cases = {
      {"http address goes to the summary", FoundResult("http", ""), "enter", ScreenSummary, true},
      {"trusted certificate: no fingerprint input", FoundResult("https", "system-trusted"), "enter",
       ScreenCert, false},
      {"pinned counts as trusted", FoundResult("https", "pinned-ok"), "enter", ScreenCert, false},
      {"untrusted certificate: fingerprint input", FoundResult("https", "untrusted"), "enter",
       ScreenCert, true},
      {"nothing found goes to the summary", sapb1::DiscoverResult{}, "enter", ScreenSummary, true},
      {"esc returns to the server", FoundResult("https", ""), "esc", ScreenHost, true},
      {"r searches again", sapb1::DiscoverResult{}, "r", ScreenDiscover, true},
      {"R searches again too (Shift, Caps Lock)", sapb1::DiscoverResult{}, "R", ScreenDiscover,
       true},
      {"another letter does nothing", sapb1::DiscoverResult{}, "x", ScreenDiscover, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = New(TestOptions());
    (void)StartSearch(*m);
    m->job->cancel();
    (void)m->Update(discDoneMsg{*c.res, false});
    const rt::Cmd cmd = m->Update(c.key.size() == 1 ? Char(c.key) : Key(c.key));
    EXPECT_EQ(m->screen, c.want);
    EXPECT_EQ(static_cast<bool>(cmd), c.focusCmd);
    if (c.want == ScreenHost) {
      EXPECT_EQ(m->hostIn.Value(), "sap01");
    }
    if (c.want == ScreenDiscover) {
      EXPECT_EQ(m->busy(), c.focusCmd);  // a new run for the same host, or none
      EXPECT_EQ(m->host, "sap01");
      if (m->job) m->job->cancel();
    }
    if (c.want == ScreenCert && c.focusCmd) {
      EXPECT_EQ(m->pinIn.placeholder(), "AA:BB:CC:...");
    }
  }
}

TEST(Model, KeysDuringTheRunAndOnTheSignInScreenAreIgnored) {
  auto m = New(TestOptions());
  (void)StartSearch(*m);
  EXPECT_FALSE(m->Update(Char("r")));
  EXPECT_FALSE(m->Update(Key("esc")));
  EXPECT_EQ(m->screen, ScreenDiscover);
  m->job->cancel();

  m->job = nullptr;
  m->screen = ScreenLogin;
  for (const char* k : {"esc", "enter", "ctrl+n"}) {
    EXPECT_FALSE(m->Update(Key(k)));
    EXPECT_EQ(m->screen, ScreenLogin);
  }
  m->hostErr = m->note = m->pinErr = m->credErr = "x";
  (void)m->Update(Key("f2"));
  EXPECT_EQ(m->lang, i18n::kSpanish);
  EXPECT_TRUE(m->hostErr.empty() && m->note.empty() && m->pinErr.empty() && m->credErr.empty());
  (void)m->Update(Key("ctrl+l"));
  EXPECT_EQ(m->lang, i18n::kEnglish);
}

TEST(Model, TheSignInRunTakesThePasswordAndWipesTheInput) {
  sapb1::DiscoverConfig seen;
  auto m = New(TestOptions([&](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    seen = cfg;
    return ResultFor(cfg.Host);
  }));
  m->host = "sap01";
  m->hasRes = true;
  m->res = FoundResult("https", "system-trusted");
  (void)m->enterCreds();
  for (const char* s : {"SBODEMO", "\t", "manager", "\t", "pa ss"}) {
    if (std::string(s) == "\t") {
      (void)m->Update(Key("tab"));
    } else {
      (void)m->Update(rt::KeyMsg{"paste", s, true});
    }
  }
  const rt::Cmd c = m->Update(Key("enter"));
  EXPECT_EQ(m->screen, ScreenLogin);
  EXPECT_TRUE(m->loginStarted);
  EXPECT_EQ(m->credIn[2].Value(), "");
  EXPECT_EQ(m->credIn[2].StaleChars(), 0u);
  Loop loop;
  loop.Run(c);
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->screen == ScreenSummary && !m->busy(); }));
  EXPECT_EQ(seen.Company, "SBODEMO");
  EXPECT_EQ(seen.Username, "manager");
  EXPECT_EQ(seen.Password.Reveal(), "pa ss");
  EXPECT_TRUE(m->hasSummary);
}

TEST(Model, EnteringTheSummarySavesTheReportsInTheBackground) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tqr-wizard-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    Options o = TestOptions();
    o.ReportDir = dir.string();
    auto m = New(std::move(o));
    m->hasRes = true;
    m->res = FoundResult("http", "");
    m->note = "old";
    Loop loop;
    loop.Run(m->enterSummary());
    EXPECT_EQ(m->screen, ScreenSummary);
    EXPECT_TRUE(m->note.empty());
    EXPECT_TRUE(m->hasSummary);
    ASSERT_TRUE(loop.Pump(*m, [&] { return !m->repJSON.empty() || m->repErr; }));
    EXPECT_FALSE(m->repErr);
    EXPECT_EQ(m->repDir, dir.string());
    EXPECT_TRUE(std::filesystem::exists(m->repJSON));
    EXPECT_TRUE(std::filesystem::exists(m->repTxt));
    m->Shutdown();  // the save has answered: returns at once
  }
  {
    const auto file = dir / "not-a-folder";
    std::ofstream(file) << "x";
    Options o = TestOptions();
    o.ReportDir = file.string();
    auto m = New(std::move(o));
    Loop loop;
    loop.Run(m->enterSummary());
    ASSERT_TRUE(loop.Pump(*m, [&] { return m->repErr; }));
    EXPECT_TRUE(m->repJSON.empty());
    EXPECT_EQ(m->ReportPaths(), (std::pair<std::string, std::string>{}));
  }
  std::filesystem::remove_all(dir);
}

TEST(Model, ShutdownWaitsBoundedForAReportSave) {
  auto m = New(TestOptions());
  m->opts.SaveGrace = 100ms;
  (void)m->enterSummary();  // the save never runs: the wait is bounded
  const auto t0 = std::chrono::steady_clock::now();
  m->Shutdown();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace tqr::tui
