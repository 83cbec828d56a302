/*
 * Tests of the words a discovery result turns into: the next step Summarize gives for each
 * certificate cause and each mode, the text for each certificate problem, the plain words for
 * network error kinds, the warning block, the certificate block and the handling of days left
 * before expiry. Most cases start from fixture results and change one certificate or port field
 * before each check. The checks either compare against the translated text T builds from the same
 * key and values, or against literal English where the exact wording matters.
 */
#include "internal/report/findings.h"

#include <gtest/gtest.h>

#include "internal/connectors/sapb1/cert.h"
#include "internal/report/summary.h"
#include "tests/support/report_fixtures.h"

namespace tqr::report {
namespace {

using i18n::kEnglish;
using i18n::kSpanish;
using i18n::T;
using sapb1::DiscoverResult;

// The hand-built self-signed run with the causes and names given.
DiscoverResult withProblems(std::vector<std::string> problems,
                            std::vector<std::string> sans = {"sap01"}) {
  // The fixture's first port must carry a certificate, since both of its fields are replaced
  // through the optional; only the causes and the names differ from the plain untrusted run.
  DiscoverResult r = testing::Found("https", "not trusted");
  r.Ports[0].Cert->Problems = std::move(problems);
  r.Ports[0].Cert->SANs = std::move(sans);
  return r;
}

// Which next step each mode gives for a run without credentials: the fix of
// the certificate first, else the fingerprint (the plain-text mode shows it
// and points to the wizard), else the sign-in test.
TEST(NextStepTest, FitsTheCauseAndTheMode) {
  // This must be the host the fixture records, because the expected mismatch texts embed it.
  const std::string host = "sap01.example.com";
  // Each case holds the expected next step for the default mode in wizard and for Mode::kText in
  // text. The two agree wherever the mode has no fingerprint to show.
  struct Case {
    const char* name;
    DiscoverResult result;
    std::string wizard, text;
  } cases[] = {
      {"no causes recorded", testing::Found("https", "not trusted"),
       T(kEnglish, "err.notverified.next"), T(kEnglish, "next.cert.text", {"fp", "AB:CD"})},
      {"self-signed", withProblems({"self_signed"}), T(kEnglish, "err.notverified.next"),
       T(kEnglish, "next.cert.text", {"fp", "AB:CD"})},
      {"self-signed for another name: the fingerprint settles both",
       withProblems({"self_signed", "name_mismatch"}), T(kEnglish, "err.notverified.next"),
       T(kEnglish, "next.cert.text", {"fp", "AB:CD"})},
      {"private CA", withProblems({"untrusted_issuer", "weak_key"}),
       T(kEnglish, "err.notverified.next"), T(kEnglish, "next.cert.text", {"fp", "AB:CD"})},
      {"trusted CA, other name", withProblems({"name_mismatch"}, {"sap01", "10.0.0.5"}),
       T(kEnglish, "next.mismatch", {"host", host, "names", "sap01, 10.0.0.5"}),
       T(kEnglish, "next.mismatch", {"host", host, "names", "sap01, 10.0.0.5"})},
      {"trusted CA, no names at all", withProblems({"name_mismatch"}, {}),
       T(kEnglish, "next.mismatch.nonames", {"host", host}),
       T(kEnglish, "next.mismatch.nonames", {"host", host})},
      {"incomplete chain", withProblems({"incomplete_chain", "name_mismatch"}),
       T(kEnglish, "next.chain"), T(kEnglish, "next.chain")},
      {"expired comes before everything else",
       withProblems({"self_signed", "name_mismatch", "expired"}),
       T(kEnglish, "next.expired", {"date", "2027-01-01 00:00:00 UTC"}),
       T(kEnglish, "next.expired", {"date", "2027-01-01 00:00:00 UTC"})},
      {"not yet valid", withProblems({"incomplete_chain", "not_yet_valid"}),
       T(kEnglish, "next.notyet", {"date", "2026-01-01 00:00:00 UTC"}),
       T(kEnglish, "next.notyet", {"date", "2026-01-01 00:00:00 UTC"})},
      {"system-trusted", testing::Found("https", "system-trusted"), T(kEnglish, "next.skipped"),
       T(kEnglish, "next.skipped.text")},
      // Neither mode offers a sign-in over plain HTTP: only HTTPS can help.
      {"plain http", testing::Found("http"), T(kEnglish, "next.http"), T(kEnglish, "next.http")},
  };
  // Each case is checked in both modes, then once more to prove that the modes differ in nothing
  // but Next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summarize(kEnglish, false, c.result).Next, std::vector<std::string>{c.wizard});
    EXPECT_EQ(Summarize(kEnglish, false, c.result, Mode::kText).Next,
              std::vector<std::string>{c.text});
    // The next step is the only thing the mode changes.
    Summary wizard = Summarize(kEnglish, false, c.result);
    Summary text = Summarize(kEnglish, false, c.result, Mode::kText);
    // Blanking Next on both summaries lets the equality cover every other member: verdict, exit
    // code and checks.
    wizard.Next = text.Next = {};
    EXPECT_EQ(wizard, text);
  }
  // A fingerprint the user confirmed needs no further step about it.
  DiscoverResult confirmed = withProblems({"self_signed"});
  // Both the trust text and the trust kind are set to pinned, and Summarize below is told the
  // fingerprint was confirmed. Together they should give the skipped step instead of showing the
  // fingerprint again.
  confirmed.Recommended->CertTrust = "pinned (fingerprint confirmed)";
  confirmed.Recommended->Trust = sapb1::TrustKind::kPinned;
  EXPECT_EQ(Summarize(kEnglish, true, confirmed, Mode::kText).Next,
            std::vector<std::string>{T(kEnglish, "next.skipped.text")});
}

// A Service Layer that was not found is explained by old TLS only below TLS 1.2. The version codes
// are the TLS wire values, 0x0302 for 1.1 and 0x0303 for 1.2; at 1.2 the step falls back to the
// ordinary unavailable-service advice.
TEST(NextStepTest, OldTlsExplainsAServiceLayerThatWasNotFound) {
  DiscoverResult r = testing::ServiceFailedPossible();
  sapb1::CertInfo cert;
  cert.TLSVersion = "TLS 1.1";
  cert.TLSVersionCode = 0x0302;
  r.Ports[0].Cert = cert;
  EXPECT_EQ(Summarize(kSpanish, false, r, Mode::kText).Next,
            std::vector<std::string>{T(kSpanish, "next.oldtls", {"version", "TLS 1.1"})});
  r.Ports[0].Cert->TLSVersion = "TLS 1.2";
  r.Ports[0].Cert->TLSVersionCode = 0x0303;
  EXPECT_EQ(Summarize(kSpanish, false, r, Mode::kText).Next,
            std::vector<std::string>{T(kSpanish, "err.SERVICE_UNAVAILABLE.next")});
}

// Every cause the engine can give has its words in both languages.
TEST(ProblemTextTest, EveryCauseHasItsText) {
  // Both validity dates are set so that the expired and not-yet-valid texts have a date to fill
  // in.
  sapb1::CertInfo cert;
  cert.NotBefore = "2026-01-01T00:00:00Z";
  cert.NotAfter = "2027-01-01T00:00:00Z";
  for (std::string_view p :
       {sapb1::kProblemSelfSigned, sapb1::kProblemUntrustedIssuer, sapb1::kProblemIncompleteChain,
        sapb1::kProblemNameMismatch, sapb1::kProblemExpired, sapb1::kProblemNotYetValid,
        sapb1::kProblemWeakKey, sapb1::kProblemWeakSignature}) {
    for (const i18n::Lang& lang : {kEnglish, kSpanish}) {
      SCOPED_TRACE(lang.code + " " + std::string(p));
      const std::string text = problemText(lang, p, cert, "sap01");
      // A text that begins with '!' or still holds a '{' is rejected, in both languages, for every
      // cause constant.
      EXPECT_FALSE(text.starts_with("!")) << text;
      EXPECT_EQ(text.find('{'), std::string::npos) << text;
    }
  }
  // NotAfter "2027-01-01T00:00:00Z" appears as "2027-01-01 00:00:00 UTC", the same form certDate
  // gives.
  EXPECT_EQ(problemText(kEnglish, "expired", cert, "sap01"),
            "The certificate expired on 2027-01-01 00:00:00 UTC: ask IT to renew it on the "
            "server.");
}

// Several kinds share one text. DeadlineExceeded and Timeout both read as a timeout, KeyTooWeak
// reads as a general TLS failure, and NotFound falls back to other.
TEST(WhyNoAnswerTest, PlainWordsForTheErrorKinds) {
  using net::ErrorKind;
  struct Case {
    ErrorKind kind;
    const char* key;
  } cases[] = {
      {ErrorKind::DeadlineExceeded, "report.why.timeout"},
      {ErrorKind::Timeout, "report.why.timeout"},
      {ErrorKind::CertChanged, "report.why.certchanged"},
      {ErrorKind::TlsVersion, "report.why.tlsold"},
      {ErrorKind::Tls, "report.why.tls"},
      {ErrorKind::KeyTooWeak, "report.why.tls"},
      {ErrorKind::Refused, "report.why.refused"},
      {ErrorKind::Closed, "report.why.closed"},
      {ErrorKind::Other, "report.why.other"},
      {ErrorKind::Canceled, "report.why.stopped"},  // the user stopped the check
      {ErrorKind::NotFound, "report.why.other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(whyNoAnswer(kEnglish, c.kind), T(kEnglish, c.key));
  }
}

TEST(WarningLinesTest, EngineWarningsInPlainWordsOnce) {
  DiscoverResult r = testing::SignedIn(7, 7, /*loggedOut=*/false);
  // Clearing the endpoints keeps endpoint lines, such as the server header line tested below, out
  // of the expected block.
  r.Ports[0].Endpoints.clear();
  using sapb1::WarningKind;
  // Seven warnings give only three lines. Both kSignOutFailed entries collapse into one fixed
  // logout line, while sign-in, old-TLS and plain-HTTP kinds add none here. Each kOther message is
  // kept with its URL replaced by [url].
  r.Warnings = {
      {WarningKind::kSignInAttempt, "AUTH ATTEMPT: one SAP login is being attempted."},
      {WarningKind::kSignOutFailed, "logout failed; SAP session may stay open"},
      {WarningKind::kSignOutFailed, "logout returned HTTP 500; SAP session may stay open"},
      {WarningKind::kOther, "something new at https://sap01:50000/b1s/v1/"},
      // The kind decides, not the words.
      {WarningKind::kOther, "logout failed at https://sap01:50000/"},
      {WarningKind::kOldTls, "anything"},
      {WarningKind::kPlainHttp, "anything"},
  };
  // The block is a blank line, the heading, then one indented "  - " line per kept warning, in
  // input order.
  EXPECT_EQ(warningLines(kEnglish, r),
            (std::vector<std::string>{"", "Warnings", "  - " + T(kEnglish, "report.warn.logout"),
                                      "  - something new at [url]", "  - logout failed at [url]"}));
  r.Warnings.clear();
  EXPECT_TRUE(warningLines(kEnglish, r).empty());  // nothing to say: no block
}

TEST(WarningLinesTest, ServerHeaderIsOneShortLine) {
  DiscoverResult r = testing::ServiceFailedPossible();
  // The header holds a CR LF pair and 200 letters. It must come out escaped as the visible text
  // \r\n, cut off with "...", and under 140 characters.
  r.Ports[0].Endpoints[0].Server = "evil\r\nX: " + std::string(200, 'a');
  const auto lines = warningLines(kEnglish, r);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_TRUE(
      last.starts_with("    50000 /b1s/v1/: HTTP 401 Unauthorized, server evil\\r\\nX: aaa"))
      << last;
  EXPECT_TRUE(last.ends_with("a...")) << last;
  EXPECT_LT(last.size(), 140u);
}

// Names come from the server: none of them can start a line of its own.
TEST(CertificateLinesTest, ServerChosenNamesStayOnTheirLine) {
  // Line breaks inside names and the subject must appear as the two-character escapes \n and \r,
  // so that no server-chosen text starts a new report line.
  DiscoverResult r = withProblems({"name_mismatch"}, {"a\nInjected: line", "b\r"});
  r.Ports[0].Cert->Subject = "CN=x\nFake";
  const auto lines = certificateLines(kEnglish, r);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
  }
  EXPECT_NE(std::ranges::find(lines, "  Names: a\\nInjected: line, b\\r"), lines.end());
  EXPECT_NE(std::ranges::find(lines, "  Subject: CN=x\\nFake"), lines.end());
}

// Days left: in the certificate block always; under 30 (and not yet expired)
// also a warning and the renewal as a further next step, in both languages,
// the verdict as it was.
TEST(DaysLeftTest, BlockWarningAndNextStep) {
  // soon marks the cases expected to warn. The limit is strict: 30 days gives no warning, 29 and 0
  // do, and -1 is expired and gets no renewal warning.
  struct Case {
    std::optional<int> days;
    bool expired;
    bool soon;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false},
      {365, false, false},
      {30, false, false},
      {29, false, true},
      {0, false, true},
      {-1, true, false},
  };
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(lang.code + " " + (c.days ? std::to_string(*c.days) : "unknown"));
      DiscoverResult r = testing::Found("https", "system-trusted");
      r.Recommended->Trust = sapb1::TrustKind::kSystem;
      r.Ports[0].Cert->DaysLeft = c.days;
      r.Ports[0].Cert->Expired = c.expired;
      const std::string date = "2027-01-01 00:00:00 UTC";
      const auto block = certificateLines(lang, r);
      // With no days known, the search looks for "none", which the block never holds, so daysLine
      // is false exactly when DaysLeft is empty.
      const bool daysLine =
          std::ranges::find(
              block, c.days ? "  " + T(lang, "report.cert.days", {"days", std::to_string(*c.days)})
                            : std::string("none")) != block.end();
      EXPECT_EQ(daysLine, c.days.has_value());
      // value_or(0) only builds a comparison string; for cases that are not soon, the line must
      // simply be absent.
      const std::string expiring =
          "  - " + T(lang, "report.cert.expiring",
                     {"days", std::to_string(c.days.value_or(0)), "date", date});
      EXPECT_EQ(std::ranges::find(block, expiring) != block.end(), c.soon);
      const auto warnings = warningLines(lang, r);
      const std::string warning =
          "  - " + T(lang, "report.warn.expiring",
                     {"port", "50000", "days", std::to_string(c.days.value_or(0)), "date", date});
      EXPECT_EQ(std::ranges::find(warnings, warning) != warnings.end(), c.soon);

      const Summary s = Summarize(lang, false, r, Mode::kText);
      // A copy with DaysLeft cleared is the baseline. Days left must not change the verdict, exit
      // code or checks, and may only append the renewal step at the end of Next.
      const Summary without = [&] {
        DiscoverResult plain = r;
        plain.Ports[0].Cert->DaysLeft.reset();
        return Summarize(lang, false, plain, Mode::kText);
      }();
      EXPECT_EQ(s.VerdictKey, without.VerdictKey);
      EXPECT_EQ(s.ExitCode, without.ExitCode);
      EXPECT_EQ(s.Checks, without.Checks);
      std::vector<std::string> next = without.Next;
      if (c.soon) next.push_back(T(lang, "next.renew", {"date", date}));
      EXPECT_EQ(s.Next, next);
    }
  }
  EXPECT_EQ(T(kEnglish, "next.renew", {"date", "2027-01-01 00:00:00 UTC"}),
            "Renew the server certificate before 2027-01-01 00:00:00 UTC, or the connection "
            "stops working that day.");
}

// The ISO form with 'T' and 'Z' becomes a readable UTC time. An empty string stays empty, and text
// in any other form passes through unchanged.
TEST(CertDateTest, EngineFormOnly) {
  EXPECT_EQ(certDate("2026-11-19T13:30:05Z"), "2026-11-19 13:30:05 UTC");
  EXPECT_EQ(certDate(""), "");
  EXPECT_EQ(certDate("2026-11-19 13:30:05"), "2026-11-19 13:30:05");
}

}  // namespace
}  // namespace tqr::report
