#include "cmd/tqr-connect/text_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cmd/tqr-connect/run.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/report/summary.h"
#include "tests/support/report_fixtures.h"

namespace tqr::cmd {
namespace {

using namespace std::chrono;
using i18n::kEnglish;
using i18n::kSpanish;
using sapb1::DiscoverConfig;
using sapb1::DiscoverResult;

report::Moment fixedNow() {
  return report::Moment{sys_days{year{2026} / 11 / 19} + hours{14}, 2026, 11, 19, 15, 0, 0, "CET"};
}

#ifndef _WIN32
void (*disposition(int sig))(int) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}
#endif

struct Outcome {
  int code = -1;
  std::string out, err;
  int discoverCalls = 0;
};

Outcome runWith(
    const i18n::Lang& lang, const std::string& host, bool noTUI,
    std::function<DiscoverResult(const net::ContextPtr&, std::string_view, DiscoverConfig)>
        discover) {
  Outcome r;
  std::ostringstream out, err;
  TextSeams seams;
  seams.discover = [&](const net::ContextPtr& ctx, std::string_view version, DiscoverConfig cfg) {
    ++r.discoverCalls;
    return discover(ctx, version, std::move(cfg));
  };
  seams.now = fixedNow;
  r.code = runTextWith(lang, host, noTUI, out, err, seams);
  r.out = out.str();
  r.err = err.str();
  return r;
}

DiscoverResult never(const net::ContextPtr&, std::string_view, DiscoverConfig) {
  ADD_FAILURE() << "no discovery expected";
  return {};
}

TEST(RunTextTest, UsageErrors) {
  struct Case {
    std::string host;
    bool noTUI;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"", true, "cli.host.required"},
      {"", false, "nontui.msg"},
      {"https://sap01", true, "cli.host.invalid"},
      {"sap01:50000", false, "cli.host.invalid"},
      {"sap01/b1s", true, "cli.host.invalid"},
      {"user@sap01", true, "cli.host.invalid"},
      {"sap 01", true, "cli.host.invalid"},
      {"-sap01", true, "cli.host.invalid"},
  };
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(lang.code + " [" + c.host + "]");
      const Outcome r = runWith(lang, c.host, c.noTUI, never);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, i18n::T(lang, c.key) + "\n");
      EXPECT_EQ(r.discoverCalls, 0);
    }
  }
  EXPECT_EQ(runWith(kEnglish, "", true, never).err,
            "--host is required with --no-tui (or use the wizard in a terminal).\n");
  EXPECT_EQ(runWith(kEnglish, "x:1", true, never).err,
            "The server name is not valid: use only a host name or IP address.\n");
}

TEST(RunTextTest, OneDiscoveryWithoutCredentialsThenTheReport) {
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (bool noTUI : {true, false}) {  // redirected output without --no-tui runs the same way
      SCOPED_TRACE(lang.code + (noTUI ? " --no-tui" : " redirected"));
      const DiscoverResult found = report::testing::Found("https", "not trusted");
      DiscoverConfig seen;
      std::optional<net::Clock::duration> remaining;
      std::string version;
      const Outcome r =
          runWith(lang, "sap01.example.com", noTUI,
                  [&](const net::ContextPtr& ctx, std::string_view v, DiscoverConfig cfg) {
                    seen = std::move(cfg);
                    remaining = ctx->Remaining();
                    version = v;
                    EXPECT_FALSE(ctx->Done());
                    return found;
                  });
      EXPECT_EQ(r.discoverCalls, 1);
      EXPECT_EQ(seen.Host, "sap01.example.com");
      EXPECT_EQ(seen.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
      EXPECT_EQ(seen.Timeout, 10s);
      EXPECT_EQ(seen.PortTimeout, sapb1::Duration::zero());
      EXPECT_FALSE(seen.WantAPI());
      EXPECT_EQ(seen.PinSHA256, "");
      EXPECT_EQ(seen.CAPEM, "");
      EXPECT_FALSE(seen.DialContext);
      EXPECT_FALSE(seen.OnStage);
      EXPECT_FALSE(seen.LookupHost);
      EXPECT_EQ(version, kVersion);
      ASSERT_TRUE(remaining);
      EXPECT_GT(*remaining, 5min - 30s);
      EXPECT_LE(*remaining, 5min);

      // The whole report, as it is, and the summary's exit code. Its next
      // step is the plain-text mode's: the fingerprint, and the wizard.
      const report::Summary s = report::Summarize(lang, false, found, report::Mode::kText);
      EXPECT_EQ(s.Next, std::vector<std::string>{i18n::T(lang, "next.cert.text", {"fp", "AB:CD"})});
      EXPECT_EQ(r.out, report::TextReport(lang, kVersion, fixedNow(), s, found));
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(RunTextTest, HostGoesToTheEngineUnchanged) {
  for (const std::string host : {"10.0.0.5", "::1", "SAP01", "a", "sap-01.corp_x.local"}) {
    SCOPED_TRACE(host);
    std::string seen;
    const Outcome r = runWith(kEnglish, host, true,
                              [&](const net::ContextPtr&, std::string_view, DiscoverConfig cfg) {
                                seen = cfg.Host;
                                return report::testing::DnsFailed();
                              });
    EXPECT_EQ(seen, host);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("[FAIL] SAP Service Layer not found"), std::string::npos);
  }
}

// POSIX signals sent to this very process. Windows cancels through the
// console's Ctrl+C handler, which needs a console; Wine runs the tests on pipes.
#ifndef _WIN32
// A signal during the run cancels it; the partial report is still printed
// and says the check was interrupted, not that the server failed; the exit
// code is the summary's, and the signal's earlier disposition is back
// afterwards.
TEST(RunTextTest, SignalCancelsTheRun) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(disposition(sig), SIG_DFL);
    bool canceled = false;
    const auto start = steady_clock::now();
    const Outcome r =
        runWith(kEnglish, "sap01.example.com", true,
                [&](const net::ContextPtr& ctx, std::string_view version, DiscoverConfig cfg) {
                  EXPECT_NE(disposition(sig), SIG_DFL);
                  ::kill(::getpid(), sig);  // to the process, as a terminal or kill(1) does
                  canceled = ctx->WaitUntil(net::Clock::now() + 20s);
                  EXPECT_EQ(ctx->Err().value_or(net::Error{}).kind, net::ErrorKind::Canceled);
                  // The engine itself, its ports held until the run is cancelled.
                  cfg.LookupHost =
                      [](const net::ContextPtr&,
                         std::string_view) -> std::expected<std::vector<std::string>, net::Error> {
                    return std::vector<std::string>{"192.0.2.1"};
                  };
                  cfg.DialContext = [](const net::ContextPtr& c, std::string_view,
                                       std::string_view) -> std::expected<net::Socket, net::Error> {
                    c->WaitUntil(net::Clock::now() + 20s);
                    return std::unexpected(c->Err().value_or(net::Error{}));
                  };
                  return sapb1::Discover(ctx, version, std::move(cfg));
                });
    EXPECT_TRUE(canceled);
    EXPECT_LT(steady_clock::now() - start, 10s);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Verdict: INTERRUPTED: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  [SKIP] Search for SAP Service Layer stopped before it finished\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tls      not_tested     0ms  skipped: tcp interrupted\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(disposition(sig), SIG_DFL);
  }
}

TEST(RunTextTest, IgnoredSignalStaysIgnoredAfterwards) {
  ::signal(SIGINT, SIG_IGN);
  const Outcome r = runWith(kEnglish, "sap01.example.com", true,
                            [&](const net::ContextPtr& ctx, std::string_view, DiscoverConfig) {
                              ::kill(::getpid(), SIGINT);  // caught during the run even so
                              EXPECT_TRUE(ctx->WaitUntil(net::Clock::now() + 20s));
                              return report::testing::DnsFailed();
                            });
  EXPECT_EQ(disposition(SIGINT), SIG_IGN);
  ::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(r.code, 1);
}

// raise() aims at the calling thread, which keeps the signals blocked during
// the run; the signal is then taken by the handler when the guard unblocks
// it, before the default disposition comes back.
TEST(RunTextTest, SignalPendingOnTheRunningThreadDoesNotEndTheProcess) {
  const Outcome r = runWith(kEnglish, "sap01.example.com", true,
                            [](const net::ContextPtr&, std::string_view, DiscoverConfig) {
                              ::raise(SIGTERM);
                              return report::testing::Found();
                            });
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

TEST(RunTextDeathTest, SignalAfterTheRunHasItsDefaultEffect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runWith(kEnglish, "sap01.example.com", true,
                [](const net::ContextPtr&, std::string_view, DiscoverConfig) {
                  return report::testing::Found();
                });
        ::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}
#else
TEST(RunTextTest, SignalCancelsTheRun) {
  GTEST_SKIP() << "Ctrl+C reaches the console handler only in a console; Wine runs tests on pipes";
}
#endif

}  // namespace
}  // namespace tqr::cmd
