// Test helpers for the wizard: a model with a scripted engine, keys and text
// handed to it as the loop would, the results it waits for, and a small
// stand-in for the loop that runs commands on threads and hands their
// answers back in order.
//
//   auto m = New(TestOptions());
//   AfterSearch(*m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));  // on the result
//   Press(*m, "enter");                                                 // to the certificate
//   EXPECT_EQ(m->state().screen, Screen::kCert);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/connectors/sapb1/records.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/golden.h"

namespace tqr::tui {

inline std::ostream& operator<<(std::ostream& os, Screen s) {
  return os << "screen " << static_cast<int>(s);
}

}  // namespace tqr::tui

namespace tqr::tui::testing {

inline rt::KeyMsg Key(std::string name) {
  return {std::move(name), "", false};
}
inline rt::KeyMsg Char(std::string ch) {
  return {ch, ch, false};
}
// Pasted text, as the runtime delivers a bracketed paste.
inline rt::KeyMsg Paste(std::string text) {
  return {"paste", std::move(text), true};
}

// What tests reach past the model's messages: states no key sequence
// reaches quickly, and the pieces a screen is drawn from.
struct Access {
  static State& Of(Model& m) { return m; }
  static std::string T(const Model& m, std::string_view key,
                       std::initializer_list<std::string_view> pairs = {}) {
    return m.t(key, pairs);
  }
  static std::string ViewCert(const Model& m, int w, bool c) { return m.viewCert(w, c); }
  static std::string ViewCreds(const Model& m, int w, bool c) { return m.viewCreds(w, c); }
  static std::string ViewLogin(const Model& m, int w, bool c) { return m.viewLogin(w, c); }
  static std::string ViewHost(const Model& m, int w, bool c) { return m.viewHost(w, c); }
  static std::string ViewDiscover(const Model& m, int w, bool c) { return m.viewDiscover(w, c); }
  static std::string ViewSummary(const Model& m, int w, bool c) { return m.viewSummary(w, c); }
  static std::string ViewWelcome(const Model& m, int w, bool c) { return m.viewWelcome(w, c); }
  static std::string ViewSystem(const Model& m, int w, bool c) { return m.viewSystem(w, c); }
  static rt::Cmd EnterSummary(Model& m) { return m.enterSummary(); }
  static rt::Cmd EnterCreds(Model& m) { return m.enterCreds(); }
  static bool CanLogin(const Model& m) { return m.canLogin(); }
  static std::string MaskView(const Model& m, int i) { return m.maskView(i); }
  static std::vector<StageRow> StageRows(const Model& m) { return m.stageRows(); }
  static std::string Breadcrumb(const Model& m) { return m.breadcrumb(); }
  static int Step(const Model& m) { return m.step(); }
  static std::vector<std::string> Footer(const Model& m) { return m.footer(); }
  static std::string LangBadge(const Model& m) { return m.langBadge(); }
  static std::string Elapsed(const Model& m) { return m.elapsed(); }
  // Starts a run as the screens do; the command that runs the engine.
  static rt::Cmd StartRun(Model& m, bool login, sapb1::DiscoverConfig cfg) {
    rt::Cmd c = m.startRun(login, std::move(cfg));
    return c.batch().empty() ? c : c.batch().front();
  }
};

// A notice as the screen words it; empty for none.
inline std::string NoticeText(const Model& m, const std::optional<Notice>& n) {
  return n ? i18n::T(m.Lang(), n->key, n->args) : std::string();
}

// Presses the key `n` times; the last answer.
inline rt::Cmd Press(Model& m, const std::string& name, int n = 1) {
  rt::Cmd c;
  for (int i = 0; i < n; ++i) c = m.Update(Key(name));
  return c;
}

// Types `text` one character (byte) at a time.
inline void TypeText(Model& m, std::string_view text) {
  for (char ch : text) m.Update(Char(std::string(1, ch)));
}

// Switches to `lang` as ctrl+l does.
inline void SetLang(Model& m, const i18n::Lang& lang) {
  if (m.Lang() != lang) m.Update(Key("ctrl+l"));
}

// Gives the running job `result`, as its worker would, and hands the model
// the message that says so; the model's answer.
inline rt::Cmd Finish(Model& m, sapb1::DiscoverResult result) {
  const std::shared_ptr<Job> job = m.state().job;
  if (!job) return {};
  job->Finish(std::move(result));
  return m.Update(SearchDoneMsg{job});
}

// From the welcome screen to the server screen.
inline void ToHost(Model& m) {
  Press(m, "enter", 2);
}

// From the welcome screen through a search of result.Host that ends with
// `result` (the engine is not run); on the discovery screen's outcome.
inline void AfterSearch(Model& m, sapb1::DiscoverResult result) {
  ToHost(m);
  TypeText(m, result.Host);
  Press(m, "enter");  // the run's command is dropped: the test gives its result
  Finish(m, std::move(result));
}

// From the welcome screen through a search that ends with `result` (an
// https one) and the certificate step to the credentials screen; an
// untrusted certificate is confirmed by pasting `typedFP`.
inline void ToCreds(Model& m, sapb1::DiscoverResult result, const std::string& typedFP = {}) {
  AfterSearch(m, std::move(result));
  Press(m, "enter");
  if (!typedFP.empty()) m.Update(Paste(typedFP));
  Press(m, "enter");
}

// Fills the credentials screen's fields, pasting each value (an empty one
// is left as it is); ends on the password field.
inline void FillCreds(Model& m, std::string_view company, std::string_view user,
                      std::string_view password) {
  const std::string_view values[3] = {company, user, password};
  for (int i = 0; i < 3; ++i) {
    for (int n = 0; n < 3 && m.state().credFocus != i; ++n) m.Update(Key("tab"));
    if (!values[i].empty()) m.Update(Paste(std::string(values[i])));
  }
}

// From the welcome screen through a search that ends with `result` to its
// summary, the sign-in skipped (Ctrl+N) where one is offered; the summary's
// save command, for the test to run or drop.
inline rt::Cmd ToSummary(Model& m, sapb1::DiscoverResult result) {
  AfterSearch(m, std::move(result));
  rt::Cmd c = Press(m, "enter");
  return m.state().screen == Screen::kCert ? Press(m, "ctrl+n") : c;
}

// From the welcome screen through a search that ends with `result` (https,
// a certificate that needs no confirmation) to a sign-in started with
// made-up credentials; the command that runs it.
inline rt::Cmd StartSignIn(Model& m, sapb1::DiscoverResult result) {
  ToCreds(m, std::move(result));
  FillCreds(m, "DB", "u", "pw");
  return Press(m, "enter");
}

inline connectors::Check Stage(std::string name, std::string status, std::int64_t ms,
                               std::string code = {}) {
  connectors::Check c;
  c.Name = std::move(name);
  c.Status = std::move(status);
  c.DurationMs = ms;
  c.ErrorCode = std::move(code);
  return c;
}

// Options for tests: fixed language and version, ASCII, a report folder the
// test chooses, a fixed clock.
inline Options TestOptions(EngineFunc engine = {}) {
  Options o;
  o.Lang = i18n::kEnglish;
  o.Version = "1.2.3";
  o.Engine = std::move(engine);
  o.ReportDir = "/nonexistent-report-dir";
  o.Now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)); };
  o.OpenDir = [](const std::string&) { return std::string(); };
  o.CopyText = [](const std::string&) { return std::string(); };
  return o;
}

// Runs commands on threads the way the loop does and queues their answers.
class Loop {
 public:
  ~Loop() {
    stop_.request_stop();
    for (auto& t : threads_) t.join();
  }

  void Run(const rt::Cmd& c) {
    if (!c) return;
    if (c.is_quit()) {
      Post(rt::QuitMsg{});
      return;
    }
    if (!c.batch().empty()) {
      for (const auto& m : c.batch()) Run(m);
      return;
    }
    threads_.emplace_back([this, c, st = stop_.get_token()] {
      rt::Msg m = c(st);
      if (!m.empty()) Post(std::move(m));
    });
  }

  // The next answer, or nothing after `timeout`.
  std::optional<rt::Msg> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !q_.empty(); })) return std::nullopt;
    rt::Msg m = std::move(q_.front());
    q_.pop_front();
    return m;
  }

  // Hands answers to the model (and runs what it returns) until `until`
  // holds; false when no answer came for 10 s. Spinner ticks are dropped
  // after `maxTicks` so that an animation cannot keep the test busy.
  bool Pump(Model& m, const std::function<bool()>& until) {
    while (!until()) {
      auto msg = Next();
      if (!msg) return false;
      if (msg->Is<rt::SpinnerTickMsg>() && ++ticks_ > 3) continue;
      if (msg->Is<rt::QuitMsg>()) {
        quit_ = true;
        continue;
      }
      Run(m.Update(*msg));
    }
    return true;
  }
  bool quit() const { return quit_; }

 private:
  void Post(rt::Msg m) {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(m));
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<rt::Msg> q_;
  std::vector<std::thread> threads_;
  std::stop_source stop_;
  int ticks_ = 0;
  bool quit_ = false;
};

// A fingerprint in the engine's form (32 upper-case pairs joined by ":"),
// different for each seed.
inline std::string TestFP(int seed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string fp;
  for (int i = 0; i < 32; ++i) {
    const int b = (seed * 37 + i * 11 + 5) & 0xFF;
    if (i > 0) fp.push_back(':');
    fp.push_back(kHex[b >> 4]);
    fp.push_back(kHex[b & 15]);
  }
  return fp;
}

// A gate an engine waits at until the test opens it (or the run is
// cancelled).
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened; false when the context ended first.
  bool Wait(const net::ContextPtr& ctx) {
    std::unique_lock lock(mu_);
    while (!open_) {
      if (ctx->Done()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The trust the engine gives a certificate nothing vouches for.
inline constexpr sapb1::TrustKind kUntrusted = sapb1::TrustKind::kNotTrusted;

// Styles on a dark background in 24-bit colour, so that a test can tell
// styles apart; frames are compared with the styles stripped.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt::CurrentStyleContext();
    rt::SetStyleContext({rt::ColorProfile::kTrueColor, true});
  }
  void TearDown() override { rt::SetStyleContext(saved_); }

  static std::string Frame(const Model& m) { return rt::StripEscapes(m.View()); }
  static void Size(Model& m, int w, int h) { m.Update(rt::WindowSizeMsg{w, h}); }
  // Compares a whole frame; prints it as it is on a mismatch, for review.
  static void ExpectFrame(const Model& m, std::string_view want) {
    const std::string got = Frame(m);
    EXPECT_EQ(got, want);
    if (got != want) {
      std::cout << "---- frame " << m.state().windowWidth << "x" << m.state().windowHeight << "\n"
                << got << "\n----\n";
    }
  }
  // Compares a whole frame with a golden file (tests/support/golden.h).
  static void ExpectFrameFile(const Model& m, std::string_view relPath) {
    ::tqr::testing::ExpectMatchesGolden(relPath, Frame(m));
  }

 private:
  rt::StyleContext saved_;
};

}  // namespace tqr::tui::testing
