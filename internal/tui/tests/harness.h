// Test helpers: a model with a scripted engine, and a small stand-in for the
// loop that runs commands on threads and hands their answers back in order.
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

#include "internal/tui/model.h"
#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui::testing {

inline rt::KeyMsg Key(std::string name) {
  return {std::move(name), "", false};
}
inline rt::KeyMsg Char(std::string ch) {
  return {ch, ch, false};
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

// A search that found a Service Layer on https at port 50000 of "sap01",
// whose certificate has fingerprint `fp` and trust `trust`.
inline sapb1::DiscoverResult HttpsResult(std::string trust, std::string fp) {
  sapb1::DiscoverResult r;
  r.Tool = "tqr-sap-test";
  r.Host = "sap01";
  r.Stages = {Stage("dns", "passed", 12), Stage("tcp", "passed", 40),
              Stage("tls", "not_verified", 80), Stage("service", "passed", 300),
              Stage("api", "not_tested", 0)};
  sapb1::Recommendation rec;
  rec.Scheme = "https";
  rec.Port = 50000;
  rec.BaseURL = "https://sap01:50000/b1s/v2/";
  rec.CertTrust = std::move(trust);
  r.Recommended = rec;
  sapb1::PortResult p;
  p.Port = 50000;
  p.TCPOpen = true;
  p.Scheme = "https";
  sapb1::CertInfo cert;
  cert.Subject = "CN=sap01";
  cert.NotAfter = "2031-05-17T10:00:00Z";
  cert.SHA256 = std::move(fp);
  p.Cert = cert;
  r.Ports = {p};
  return r;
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

// Pasted text, as the runtime delivers a bracketed paste.
inline rt::KeyMsg Paste(std::string text) {
  return {"paste", std::move(text), true};
}

// The trust the engine gives a certificate nothing vouches for.
inline constexpr std::string_view kUntrusted =
    "not-trusted (login needs --pin-sha256 or --ca-file)";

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
  static void Size(Model& m, int w, int h) { (void)m.Update(rt::WindowSizeMsg{w, h}); }
  // Compares a whole frame; prints it as it is on a mismatch, for review.
  static void ExpectFrame(const Model& m, std::string_view want) {
    const std::string got = Frame(m);
    EXPECT_EQ(got, want);
    if (got != want) std::cout << "---- frame " << m.w << "x" << m.h << "\n" << got << "\n----\n";
  }

 private:
  rt::StyleContext saved_;
};

}  // namespace tqr::tui::testing
