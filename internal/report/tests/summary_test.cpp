/*
 * Table-driven tests for Summarize, which turns a discovery result and the user's certificate
 * confirmation into checklist lines, one next-step text, a verdict key and an exit code. Each Case
 * builds a fresh result from a fixture, sometimes with small edits, and the loop compares every
 * Summary field with texts built through the catalog function T rather than literal sentences.
 * Further tests cover the Spanish catalog, the fallback when no api stage exists, the rule that an
 * interrupted run never reads as a server failure, the lookup order of explain, and the helpers
 * firstFailed, apiStage and toStatus.
 */
#include "internal/report/summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/report_fixtures.h"

namespace tqr::report {
namespace {

using connectors::Check;
using i18n::kEnglish;
using i18n::kSpanish;
using i18n::T;
using sapb1::DiscoverResult;

// A checklist line as the catalog spells it.
CheckLine L(std::string_view status, std::string_view key,
            std::initializer_list<std::string_view> pairs = {}) {
  // Expected lines are rendered from the English catalog, so a wording change in the catalog does
  // not break the table. Pairs fill the text's placeholders, e.g. {"ok", "7", "total", "7"} for a
  // 7 of 7 read line.
  return {std::string(status), T(kEnglish, key, pairs)};
}

// One row of the outcome table. The expected Next holds exactly the text of nextKey. The exit
// codes in the table are 0 only with verdict.ok and 3 with verdict.attention. Verdict.failed gives
// 1, and verdict.interrupted keeps the code the same result gives when not interrupted.
struct Case {
  std::string name;
  // A factory rather than a value, so each row builds its own result when the loop calls it and
  // edits in one lambda never leak into another row.
  std::function<DiscoverResult()> result;
  // Passed to Summarize and also expected back unchanged in Summary.CertConfirmed.
  bool certConfirmed;
  std::vector<CheckLine> checks;
  std::string nextKey;
  std::string verdict;
  int exit;
};

// Turns a signed-in run with no probes into a sign-in that failed: login not OK, no logout, the
// given HTTP status recorded, and the last stage replaced by a failed api check with the given
// error code.
DiscoverResult apiFailed(int status, std::string_view code) {
  DiscoverResult r = testing::SignedIn(0, 0);
  r.API->LoginOK = false;
  r.API->LoggedOut = false;
  r.API->LoginHTTPStatus = status;
  // A reference, so the assignment below overwrites the last stage in place. The last stage is
  // taken to be the api stage, as the test that pops it relies on too.
  Check& api = r.Stages.back();
  api = Check{
      "api", "failed", 90, std::string(code), "login answered HTTP " + std::to_string(status), {}};
  return r;
}

TEST(SummarizeTest, EveryOutcome) {
  const std::vector<Case> cases = {
      {"name does not resolve",
       testing::DnsFailed,
       false,
       {L("failed", "sum.notfound")},
       "err.DNS_RESOLUTION_FAILED.next",
       "verdict.failed",
       1},
      {"no candidate port open",
       testing::TcpFailed,
       false,
       {L("failed", "sum.notfound")},
       "err.TCP_CONNECTION_FAILED.next",
       "verdict.failed",
       1},
      {"service failed, endpoints answered 401/403",
       testing::ServiceFailedPossible,
       false,
       {L("failed", "sum.notfound"), L("warning", "sum.possible")},
       "err.SERVICE_UNAVAILABLE.next",
       "verdict.failed",
       1},
      {"no stage failed and nothing recommended",
       [] {
         // Nothing failed, but without a recommended endpoint the summary still reports not found
         // and can only offer the generic next step.
         DiscoverResult r = testing::Found();
         r.Recommended.reset();
         return r;
       },
       false,
       {L("failed", "sum.notfound")},
       "err.generic.next",
       "verdict.failed",
       1},
      {"plain-text mode, system-trusted https",
       [] { return testing::Found("https", "system-trusted"); },
       false,
       {L("passed", "sum.found"), L("passed", "sum.cert.trusted"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "next.skipped",
       "verdict.attention",
       3},
      {"plain-text mode, self-signed https",
       [] { return testing::Found("https", "not trusted"); },
       false,
       {L("passed", "sum.found"), L("warning", "sum.cert.unconfirmed"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.notverified.next",
       "verdict.attention",
       3},
      {"CA-trusted https, no credentials",
       [] { return testing::Found("https", "ca-trusted (--ca-file)"); },
       false,
       {L("passed", "sum.found"), L("warning", "sum.cert.unconfirmed"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.notverified.next",
       "verdict.attention",
       3},
      {"pinned but not confirmed by the user",
       [] { return testing::Found("https", "pinned (--pin-sha256)"); },
       false,
       {L("passed", "sum.found"), L("warning", "sum.cert.unconfirmed"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.notverified.next",
       "verdict.attention",
       3},
      {"pinned and confirmed, no credentials",
       [] { return testing::Found("https", "pinned (--pin-sha256)"); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "next.skipped",
       "verdict.attention",
       3},
      {"confirmed by the user, sign-in skipped (the search run carries no pin)",
       [] { return testing::Found("https", "not trusted"); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "next.skipped",
       "verdict.attention",
       3},
      {"found on plain http only",
       [] { return testing::Found("http", ""); },
       false,
       {L("passed", "sum.found"), L("not_tested", "sum.cert.none"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "next.http",  // the wizard never offers a sign-in over plain HTTP
       "verdict.attention",
       3},
      {"confirmed, 7 of 7, signed out",
       [] { return testing::SignedIn(7, 7); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("passed", "sum.read", {"ok", "7", "total", "7"})},
       "next.ok",
       "verdict.ok",
       0},
      {"7 of 7 but sign-out not confirmed",
       [] { return testing::SignedIn(7, 7, false); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("warning", "sum.logout.fail"), L("passed", "sum.read", {"ok", "7", "total", "7"})},
       "sum.logout.fail",
       "verdict.attention",
       3},
      {"3 of 7 probes ok",
       [] { return testing::SignedIn(3, 7); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("warning", "sum.read", {"ok", "3", "total", "7"})},
       "next.review",
       "verdict.attention",
       3},
      {"0 of 7 probes ok",
       [] { return testing::SignedIn(0, 7); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("failed", "sum.read.none", {"total", "7"})},
       "next.noread",
       "verdict.failed",
       1},
      {"signed in, no probe ran",
       [] { return testing::SignedIn(0, 0); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("warning", "sum.read.zero")},
       "next.zero",
       "verdict.attention",
       3},
      {"signed in, interrupted during the read checks",
       [] {
         // The api stage fails with a timeout while both probes passed. The read line is still
         // marked failed with its 2 of 2 count, and the next step is the generic one, not the api
         // timeout text that explain would give on its own.
         DiscoverResult r = testing::SignedIn(2, 2);
         r.Stages.back() = Check{"api", "failed", 700, "CONNECTION_TIMEOUT", "interrupted", {}};
         return r;
       },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("failed", "sum.read", {"ok", "2", "total", "2"})},
       "err.generic.next",
       "verdict.failed",
       1},
      {"sign-in refused with HTTP 401",
       [] { return apiFailed(401, "AUTHENTICATION_FAILED"); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("failed", "sum.login.failed"), L("not_tested", "sum.read.skipped")},
       "err.AUTHENTICATION_FAILED.next",
       "verdict.failed",
       1},
      {"sign-in answered HTTP 503",
       [] { return apiFailed(503, "SERVICE_UNAVAILABLE"); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("failed", "sum.login.failed"), L("not_tested", "sum.read.skipped")},
       "err.api.SERVICE_UNAVAILABLE.next",
       "verdict.failed",
       1},
      {"credentials given, certificate not verified, no sign-in",
       [] {
         // With credentials requested and an api stage of not_verified, the login line becomes a
         // warning instead of not_tested. The verdict turns failed with exit 1, whereas the same
         // certificate without credentials gives attention and exit 3.
         DiscoverResult r = testing::Found("https", "not trusted");
         r.APIRequested = true;
         r.Stages.back() =
             Check{"api", "not_verified", 0, "", "certificate not trusted for login", {}};
         return r;
       },
       false,
       {L("passed", "sum.found"), L("warning", "sum.cert.unconfirmed"),
        L("warning", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.notverified.next",
       "verdict.failed",
       1},
      {"credentials given, sign-in prepared but never sent",
       [] {
         // The sign-in was prepared but LoginAttempted is false, so the login line reads as
         // skipped (warning) rather than failed. The failed api stage's code still chooses the
         // api-specific SERVICE_UNAVAILABLE next step.
         DiscoverResult r = testing::SignedIn(0, 0);
         r.API->LoginAttempted = false;
         r.API->LoginOK = false;
         r.Stages.back() =
             Check{"api", "failed", 5, "SERVICE_UNAVAILABLE", "could not connect", {}};
         return r;
       },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("warning", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.api.SERVICE_UNAVAILABLE.next",
       "verdict.failed",
       1},
      {"every port refused",
       [] { return testing::TcpFailedAll("refused"); },
       false,
       {L("failed", "sum.notfound")},
       "err.TCP_CONNECTION_FAILED.refused.next",
       "verdict.failed",
       1},
      {"no port answered",
       [] { return testing::TcpFailedAll("timeout"); },
       false,
       {L("failed", "sum.notfound")},
       "err.TCP_CONNECTION_FAILED.noanswer.next",
       "verdict.failed",
       1},
      {"the name server did not answer in time",
       [] {
         // Changing only the dns stage's error code switches the next step from the
         // DNS_RESOLUTION_FAILED text to the dns-specific timeout text.
         DiscoverResult r = testing::DnsFailed();
         r.Stages[0].ErrorCode = "CONNECTION_TIMEOUT";
         return r;
       },
       false,
       {L("failed", "sum.notfound")},
       "err.dns.CONNECTION_TIMEOUT.next",
       "verdict.failed",
       1},
      {"the sign-in got no answer in time",
       [] { return apiFailed(0, "CONNECTION_TIMEOUT"); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("failed", "sum.login.failed"), L("not_tested", "sum.read.skipped")},
       "err.api.CONNECTION_TIMEOUT.next",
       "verdict.failed",
       1},
      {"sign-in refused with a SAP code",
       [] { return testing::SignInRefused("-304", "Fail to NONE-SSO login from SLD."); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("failed", "sum.login.refused",
          {"status", "401", "sap", "SAP code -304: Fail to NONE-SSO login from SLD."}),
        L("not_tested", "sum.read.skipped")},
       "err.AUTHENTICATION_FAILED.next",
       "verdict.failed",
       1},
      // Stopped by the user: nothing is claimed beyond what was measured,
      // and the exit code stays what the same result gave before.
      {"search interrupted",
       testing::InterruptedSearch,
       false,
       {L("not_tested", "sum.search.interrupted")},
       "err.INTERRUPTED.next",
       "verdict.interrupted",
       1},
      {"search interrupted after the Service Layer was found",
       [] {
         // Setting only the Interrupted flag changes the verdict and next step. The checklist and
         // exit code 3 stay as in the uninterrupted system-trusted case.
         DiscoverResult r = testing::Found("https", "system-trusted");
         r.Interrupted = true;
         return r;
       },
       false,
       {L("passed", "sum.found"), L("passed", "sum.cert.trusted"),
        L("not_tested", "sum.login.skipped"), L("not_tested", "sum.read.skipped")},
       "err.INTERRUPTED.next",
       "verdict.interrupted",
       3},
      {"interrupted before the sign-in was sent",
       [] {
         // Stopped before the sign-in went out: the login line reads interrupted and not_tested,
         // never failed, even though the api stage itself is marked failed.
         DiscoverResult r = testing::Found("https", "pinned (fingerprint)");
         r.APIRequested = true;
         r.Stages.back() = Check{"api", "failed", 3, "INTERRUPTED", "interrupted", {}};
         r.Interrupted = true;
         return r;
       },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"),
        L("not_tested", "sum.login.interrupted"), L("not_tested", "sum.read.skipped")},
       "err.INTERRUPTED.next",
       "verdict.interrupted",
       1},
      {"interrupted during the sign-in, no read answered",
       [] { return testing::InterruptedSignIn(0); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"), L("not_tested", "sum.read.stopped")},
       "err.INTERRUPTED.next",
       "verdict.interrupted",
       1},
      {"interrupted during the read checks, 3 answered",
       [] { return testing::InterruptedSignIn(3); },
       true,
       {L("passed", "sum.found"), L("passed", "sum.cert.confirmed"), L("passed", "sum.login.ok"),
        L("passed", "sum.logout.ok"),
        L("not_tested", "sum.read.interrupted", {"done", "3", "total", "7", "ok", "3"})},
       "err.INTERRUPTED.next",
       "verdict.interrupted",
       1},
  };
  // SCOPED_TRACE tags every failed expectation with the row's name, so a failure points at the
  // right case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the factory here, so the result is built just before it is summarized.
    const Summary s = Summarize(kEnglish, c.certConfirmed, c.result());
    EXPECT_EQ(s.Checks, c.checks);
    // Next must hold exactly one entry, the rendered next-step text.
    EXPECT_EQ(s.Next, std::vector<std::string>{T(kEnglish, c.nextKey)});
    EXPECT_EQ(s.VerdictKey, c.verdict);
    EXPECT_EQ(s.ExitCode, c.exit);
    EXPECT_EQ(s.CertConfirmed, c.certConfirmed);
  }
}

TEST(SummarizeTest, SpanishTextsAndNumbers) {
  // Same run as the English 3 of 7 case: five lines, with the counts filled into the Spanish
  // sentence.
  const Summary s = Summarize(kSpanish, true, testing::SignedIn(3, 7));
  ASSERT_EQ(s.Checks.size(), 5u);
  EXPECT_EQ(s.Checks[0].Text, "SAP Service Layer encontrado");
  EXPECT_EQ(s.Checks[4].Text, "Acceso de lectura: 3 de 7 comprobaciones correctas");
  EXPECT_EQ(s.Next, std::vector<std::string>{T(kSpanish, "next.review")});
}

TEST(SummarizeTest, ResultWithoutApiRecordIsExplainedGenerically) {
  // Popping the api stage from a refused sign-in leaves explain nothing api-specific to look up.
  // The next step falls back to the generic text, while the exit code stays 1.
  DiscoverResult r = apiFailed(401, "AUTHENTICATION_FAILED");
  r.Stages.pop_back();
  const Summary s = Summarize(kEnglish, true, r);
  EXPECT_EQ(s.Next, std::vector<std::string>{T(kEnglish, "err.generic.next")});
  EXPECT_EQ(s.ExitCode, 1);
}

// Whatever the run measured before the stop, an interrupted check never
// reads as a failure of the server.
TEST(SummarizeTest, AnInterruptedCheckNeverReadsAsAFailure) {
  // Three runs stopped at different points: during the search, and during sign-in with 0 or 5 read
  // checks answered.
  const std::vector<std::pair<std::string, DiscoverResult>> runs = {
      {"search", testing::InterruptedSearch()},
      {"sign-in, none answered", testing::InterruptedSignIn(0)},
      {"sign-in, 5 answered", testing::InterruptedSignIn(5)},
  };
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (const auto& [name, r] : runs) {
      SCOPED_TRACE(lang.code + " " + name);
      const Summary s = Summarize(lang, true, r);
      EXPECT_EQ(s.VerdictKey, "verdict.interrupted");
      for (const CheckLine& l : s.Checks) {
        // No line may carry the failed status or the not-found text, whatever was measured before
        // the stop.
        EXPECT_NE(l.Status, "failed") << l.Text;
        EXPECT_NE(l.Text, T(lang, "sum.notfound"));
      }
      // Plain-text mode with an unconfirmed certificate must still give the interrupted verdict.
      const Summary text = Summarize(lang, false, r, Mode::kText);
      EXPECT_EQ(text.VerdictKey, "verdict.interrupted");
    }
  }
}

TEST(ExplainTest, MostSpecificEntryWins) {
  struct E {
    Check check;
    std::string base;
  };
  // The expected keys show the lookup order. A stage-qualified entry such as
  // err.api.CONNECTION_TIMEOUT wins when it exists, otherwise the bare code's entry is used
  // (tcp/CONNECTION_TIMEOUT gives err.CONNECTION_TIMEOUT). Unknown or empty codes, and a
  // not_verified status on any stage but api, give err.generic.
  const std::vector<E> cases = {
      {{"api", "failed", 0, "SERVICE_UNAVAILABLE", "", {}}, "err.api.SERVICE_UNAVAILABLE"},
      {{"service", "failed", 0, "SERVICE_UNAVAILABLE", "", {}}, "err.SERVICE_UNAVAILABLE"},
      {{"dns", "failed", 0, "CONNECTION_TIMEOUT", "", {}}, "err.dns.CONNECTION_TIMEOUT"},
      {{"tcp", "failed", 0, "CONNECTION_TIMEOUT", "", {}}, "err.CONNECTION_TIMEOUT"},
      {{"api", "failed", 0, "CONNECTION_TIMEOUT", "", {}}, "err.api.CONNECTION_TIMEOUT"},
      {{"dns", "failed", 0, "INTERRUPTED", "", {}}, "err.INTERRUPTED"},
      {{"api", "failed", 0, "INTERRUPTED", "", {}}, "err.INTERRUPTED"},
      {{"api", "failed", 0, "TLS_VALIDATION_FAILED", "", {}}, "err.api.TLS_VALIDATION_FAILED"},
      {{"api", "failed", 0, "AUTHENTICATION_FAILED", "", {}}, "err.AUTHENTICATION_FAILED"},
      {{"api", "not_verified", 0, "", "", {}}, "err.notverified"},
      {{"tls", "not_verified", 0, "", "", {}}, "err.generic"},  // only api's has its own text
      {{"tcp", "failed", 0, "NO_SUCH_CODE", "", {}}, "err.generic"},
      {{"tcp", "failed", 0, "", "", {}}, "err.generic"},
      {{"api", "", 0, "", "", {}}, "err.generic"},
  };
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (const E& e : cases) {
      SCOPED_TRACE(lang.code + " " + e.check.Name + "/" + e.check.Status + "/" + e.check.ErrorCode);
      // The lookup runs in both languages, and the What and Next texts are checked for the same
      // base key.
      const Explanation x = explain(lang, e.check);
      EXPECT_EQ(x.What, T(lang, e.base + ".what"));
      EXPECT_EQ(x.Next, T(lang, e.base + ".next"));
      EXPECT_EQ(x.What.front() == '!', false);
    }
  }
}

TEST(StagesTest, FirstFailedApiStageAndDisplayWords) {
  const DiscoverResult r = testing::TcpFailed();
  // firstFailed gives something testable as a boolean: set to the first failed stage, here tcp. It
  // is empty for a run with no failure and for an empty list.
  ASSERT_TRUE(firstFailed(r.Stages));
  EXPECT_EQ(firstFailed(r.Stages)->Name, "tcp");
  EXPECT_FALSE(firstFailed(testing::Found().Stages));
  EXPECT_FALSE(firstFailed({}));

  // Even when an earlier stage failed, apiStage returns the api record, whose message names the
  // stage that stopped it.
  EXPECT_EQ(apiStage(r.Stages).Message, "skipped: tcp failed");
  // With no stages at all, a default api check with an empty status comes back instead.
  EXPECT_EQ(apiStage({}), (Check{"api", "", 0, "", "", {}}));

  // Engine statuses mapped to checklist words. not_verified is shown as a warning, while
  // not_tested, not_applicable and an empty status all read as skipped.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"failed", "failed"},      {"passed", "passed"},          {"not_verified", "warning"},
      {"not_tested", "skipped"}, {"not_applicable", "skipped"}, {"", "skipped"}};
  for (const auto& [engine, display] : words) {
    SCOPED_TRACE(engine);
    EXPECT_EQ(toStatus(engine), display);
  }
}

}  // namespace
}  // namespace tqr::report
