/*
 * Tests the plain-text report and the JSON report the wizard saves, plus the helpers they rely on:
 * checkTag, scrub, sanitize and LocalMoment. The helpers render and both always run Summarize
 * first and pass that Summary, together with the result, to TextReport. The JSON report gets a
 * sanitized copy built from the same summary, so text and JSON agree on verdict and exit code.
 * Whole reports are compared with golden files; the other tests search the output for fragments
 * rendered through the catalog, so they pin layout and rules rather than wording.
 */
#include "internal/report/text_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "internal/platform/env_time.h"
#include "internal/report/report_files.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace tqr::report {
namespace {

using testing::At;
using testing::kVersion;

using namespace std::chrono;
using connectors::Check;
using i18n::kEnglish;
using i18n::kSpanish;
using sapb1::DiscoverResult;

// Renders with the fixed version and moment from the fixtures, so output depends only on the
// result. The certificate counts as unconfirmed unless asked.
std::string render(const i18n::Lang& lang, const DiscoverResult& r, bool certConfirmed = false) {
  return TextReport(lang, kVersion, At(), Summarize(lang, certConfirmed, r), r);
}

// Whole reports, one golden file each (testdata/text_report/).
TEST(TextReportTest, WholeReports) {
  struct Case {
    const char* golden;
    const i18n::Lang& lang;
    DiscoverResult result;
    bool certConfirmed;
  } cases[] = {
      {"dns_failure_en", kEnglish, testing::DnsFailed(), false},
      {"dns_failure_es", kSpanish, testing::DnsFailed(), false},
      {"self_signed_en", kEnglish, testing::Found("https", "not trusted"), false},
      {"self_signed_es", kSpanish, testing::Found("https", "not trusted"), false},
      {"signed_in_5_of_7_en", kEnglish, testing::SignedIn(5, 7), true},
      {"signed_in_7_of_7_es", kSpanish, testing::SignedIn(7, 7), true},
      {"tcp_failure_en", kEnglish, testing::TcpFailed(), false},
      {"interrupted_search_en", kEnglish, testing::InterruptedSearch(), false},
      {"interrupted_sign_in_es", kSpanish, testing::InterruptedSignIn(3), true},
      {"sign_in_refused_en", kEnglish,
       testing::SignInRefused("-304", "Fail to NONE-SSO login from SLD."), true},
  };
  // Each golden path is testdata/text_report/<name>.txt, and the trace names the file of any
  // mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    tqr::testing::ExpectMatchesGolden(
        std::string("internal/report/tests/testdata/text_report/") + c.golden + ".txt",
        render(c.lang, c.result, c.certConfirmed));
  }
}

// Both reports of a run as the wizard saves them: the text and the JSON.
struct Reports {
  std::string text;
  nlohmann::ordered_json json;
};
// The text is built from the raw result and the JSON from sanitize's copy, both with the same
// Summary. Parsing into ordered_json lets the tests index fields by name.
Reports both(const i18n::Lang& lang, const DiscoverResult& r, bool certConfirmed = false) {
  const Summary s = Summarize(lang, certConfirmed, r);
  return {TextReport(lang, kVersion, At(), s, r),
          nlohmann::ordered_json::parse(reportJSON(lang, kVersion, At(), s, sanitize(lang, r, s)))};
}

// A check the user stopped says so in both reports and claims nothing about
// the server beyond what it measured; its exit code is the one it had.
TEST(TextReportTest, AnInterruptedCheckSaysSoInBothReports) {
  struct Case {
    const char* name;
    DiscoverResult result;
    int exit;
  } cases[] = {
      {"search", testing::InterruptedSearch(), 1},
      {"sign-in, none answered", testing::InterruptedSignIn(0), 1},
      {"sign-in, 3 answered", testing::InterruptedSignIn(3), 1},
  };
  for (const auto& lang : {kEnglish, kSpanish}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(lang.code + " " + c.name);
      const Reports got = both(lang, c.result, true);
      // The verdict line must carry the interrupted verdict, and no [FAIL] tag, not-found line or
      // failed verdict may appear anywhere in the text.
      const std::string verdict = i18n::T(lang, "verdict.interrupted");
      EXPECT_NE(got.text.find(i18n::T(lang, "report.verdict", {"verdict", verdict})),
                std::string::npos)
          << got.text;
      EXPECT_EQ(got.text.find("[FAIL]"), std::string::npos) << got.text;
      EXPECT_EQ(got.text.find(i18n::T(lang, "sum.notfound")), std::string::npos) << got.text;
      EXPECT_EQ(got.text.find(i18n::T(lang, "verdict.failed")), std::string::npos) << got.text;
      // The next-step bullet, indented by two spaces and a dash, is the interrupted explanation.
      EXPECT_NE(got.text.find("  - " + i18n::T(lang, "err.INTERRUPTED.next")), std::string::npos)
          << got.text;
      EXPECT_EQ(got.json["verdict"], "verdict.interrupted");
      EXPECT_EQ(got.json["exitCode"], c.exit);
      EXPECT_EQ(got.json["discovery"]["interrupted"], true);
      // rfind with position 0 is a prefix test: the discovery verdict must start with the
      // translated word followed by ": ".
      EXPECT_EQ(got.json["discovery"]["verdict"].get<std::string>().rfind(verdict + ": ", 0), 0u);
    }
  }
  // Requests the stop cut short, and handshakes it cut short, are not the
  // server's silence.
  DiscoverResult service = testing::ServiceFailedPossible();
  // The service stage and one endpoint request are cut short by the stop. The port at index 3,
  // reported as 8443, opened but its handshake was cancelled.
  service.Stages[3] = Check{"service", "failed", 90, "INTERRUPTED", "interrupted", {}};
  service.Ports[0].Endpoints.push_back(
      {"/b1s/v2/", 0, "", false, false, "context canceled", net::ErrorKind::Canceled});
  service.Ports[3].TCPOpen = true;
  service.Ports[3].TLSError = "context canceled";
  service.Interrupted = true;
  const std::string serviceText = both(kEnglish, service).text;
  // The cancelled endpoint is listed under port 50000 with the stopped reason, not as a failure.
  EXPECT_NE(serviceText.find("    50000 /b1s/v2/: " + i18n::T(kEnglish, "report.why.stopped")),
            std::string::npos)
      << serviceText;
  // The handshake warning for 8443 still shows, because the tls stage itself was not interrupted.
  EXPECT_NE(serviceText.find(i18n::T(kEnglish, "report.warn.handshake", {"port", "8443"})),
            std::string::npos);  // the tls stage ran to its end before the stop
  // Once the tls stage is also marked INTERRUPTED, the cancelled handshake no longer produces a
  // warning.
  service.Stages[2] = Check{"tls", "failed", 90, "INTERRUPTED", "interrupted", {}};
  const std::string tlsText = both(kEnglish, service).text;
  EXPECT_EQ(tlsText.find(i18n::T(kEnglish, "report.warn.handshake", {"port", "8443"})),
            std::string::npos)
      << tlsText;

  // Three of seven answered: the checklist counts those, not seven failures.
  const Reports three = both(kEnglish, testing::InterruptedSignIn(3), true);
  // Exact English wording, showing the counts: 3 of 7 checks done, all 3 passed, tagged SKIP.
  EXPECT_NE(three.text.find("[SKIP] Read access not fully tested: stopped after 3 of 7 checks "
                            "(3 passed)"),
            std::string::npos)
      << three.text;
}

// Refused and silent ports call for different fixes: both reports keep
// which is which, and the explanation follows when all ports agree.
TEST(TextReportTest, RefusedAndSilentPortsReadDifferently) {
  struct Case {
    const char* name;
    DiscoverResult result;
    std::string what, portLine, tcpError;
  } cases[] = {
      {"all refused", testing::TcpFailedAll("refused"),
       i18n::T(kEnglish, "err.TCP_CONNECTION_FAILED.refused.what"),
       i18n::T(kEnglish, "report.warn.refused", {"port", "8443"}), "refused"},
      {"all silent", testing::TcpFailedAll("timeout"),
       i18n::T(kEnglish, "err.TCP_CONNECTION_FAILED.noanswer.what"),
       i18n::T(kEnglish, "report.warn.noanswer", {"port", "8443"}), "timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reports got = both(kEnglish, c.result);
    // The tcp failure is shown as the error code followed by the explanation chosen for ports that
    // all agree.
    EXPECT_NE(got.text.find("TCP_CONNECTION_FAILED: " + c.what + "\n"), std::string::npos)
        << got.text;
    EXPECT_NE(got.text.find("  - " + c.portLine + "\n"), std::string::npos) << got.text;
    // The JSON tcp stage carries the same explanation as its message, and every port keeps the
    // engine's word.
    EXPECT_EQ(got.json["discovery"]["stages"][1]["message"], c.what);
    for (const auto& p : got.json["discovery"]["ports"]) EXPECT_EQ(p["tcpError"], c.tcpError);
  }
  // A mix keeps each port's reason; any other error text is not kept.
  const Reports mixed = both(kEnglish, testing::TcpFailed());
  const auto& ports = mixed.json["discovery"]["ports"];
  EXPECT_EQ(ports[0]["tcpError"], "timeout");
  EXPECT_EQ(ports[1]["tcpError"], "refused");
  EXPECT_EQ(ports[3]["tcpError"], "unreachable");
}

// The server's SAP code and message tell a wrong password from an unknown
// company: the checklist, the text report and the JSON keep them, made fit
// for one line and without addresses.
TEST(TextReportTest, RefusedSignInKeepsTheSapCodeAndMessage) {
  for (const auto& lang : {kEnglish, kSpanish}) {
    SCOPED_TRACE(lang.code);
    // The SAP message holds a newline and a URL to show how it is made fit for one line.
    const Reports got = both(
        lang, testing::SignInRefused("-306", "Fail to\nlogin, see https://x.example/help"), true);
    // Raw string: the newline is expected as the two characters backslash and n, and the URL as
    // [url]. The same text appears in the checklist line, the explanation and the JSON field.
    const std::string sap = i18n::T(lang, "report.sapcode",
                                    {"code", "-306", "message", R"(Fail to\nlogin, see [url])"});
    EXPECT_NE(got.text.find(i18n::T(lang, "sum.login.refused", {"status", "401", "sap", sap})),
              std::string::npos)
        << got.text;
    std::string what = i18n::T(lang, "err.AUTHENTICATION_FAILED.what");
    what.pop_back();  // the code goes before the full stop
    EXPECT_NE(got.text.find("AUTHENTICATION_FAILED: " + what + " (" + sap + ").\n"),
              std::string::npos)
        << got.text;
    EXPECT_EQ(got.json["discovery"]["api"]["loginSapCode"], "-306");
    EXPECT_EQ(got.json["discovery"]["api"]["loginSapMessage"], R"(Fail to\nlogin, see [url])");
    // The address must not survive anywhere in the text report.
    EXPECT_EQ(got.text.find("https://x.example"), std::string::npos);
  }
}

TEST(TextReportTest, WideValuesAreNotCut) {
  DiscoverResult r = testing::SignedIn(1, 1);
  // Values wider than their columns are printed whole. In the dns row, "dns" is padded to 8 and
  // "passed" to 12, the width of not_verified, and 123456 overflows the 5-wide duration with no
  // padding.
  r.Stages[0].DurationMs = 123456;
  r.Stages[1].Name = "a-very-long-stage";
  r.API->Probes[0].Name = "AVeryLongProbeNameIndeed";
  const std::string text = render(kEnglish, r, true);
  // The status column is as wide as "not_verified", the tls row's status.
  EXPECT_NE(text.find("\n  dns      passed       123456ms  sap01"), std::string::npos) << text;
  // The 17-character name pushes the row right by one space only. "7" is still right-aligned to 5,
  // giving four spaces before it.
  EXPECT_NE(text.find("\n  a-very-long-stage passed           7ms  open"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  api/AVeryLongProbeNameIndeed HTTP 200 ok rows=true\n"),
            std::string::npos)
      << text;
}

// The durations line up under each other whatever the statuses: the status
// column is as wide as the longest status of the report.
TEST(TextReportTest, StatusColumnFitsTheLongestStatus) {
  struct Case {
    const char* name;
    DiscoverResult result;
    size_t width;
  } cases[] = {
      {"stopped early", testing::DnsFailed(), 10},  // not_tested
      {"not verified", testing::Found("https", "not trusted"), 12},
      {"not applicable", testing::Found("http"), 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = render(kEnglish, c.result);
    const size_t start = text.find("\n  dns ");
    ASSERT_NE(start, std::string::npos) << text;
    int rows = 0;
    // Reads five rows starting at the dns row. The "ms  " marker must sit at 2+8+1+width+1+5; for
    // not_verified, width 12, that is position 29.
    for (size_t at = start + 1; rows < 5; ++rows) {
      const size_t end = text.find('\n', at);
      const std::string row = text.substr(at, end - at);
      // "  " + name(8) + " " + status(width) + " " + duration(5) + "ms"
      EXPECT_EQ(row.find("ms  "), 2 + 8 + 1 + c.width + 1 + 5) << row;
      at = end + 1;
    }
  }
}

TEST(TextReportTest, EmptyZoneLeavesNoTrailingBlank) {
  // With an empty zone name, the Generated line must end right after the seconds, with no space
  // before the newline.
  Moment at = At();
  at.Zone.clear();
  const DiscoverResult r = testing::DnsFailed();
  const std::string text = TextReport(kEnglish, kVersion, at, Summarize(kEnglish, false, r), r);
  EXPECT_NE(text.find("\nGenerated: 2026-11-19 15:30:05\n"), std::string::npos) << text;
}

TEST(CheckTagTest, Tags) {
  EXPECT_EQ(checkTag("failed"), "FAIL");
  EXPECT_EQ(checkTag("passed"), "OK");
  EXPECT_EQ(checkTag("warning"), "REVIEW");
  EXPECT_EQ(checkTag("not_tested"), "SKIP");
  // Any status other than failed, passed or warning is tagged SKIP.
  EXPECT_EQ(checkTag("anything"), "SKIP");
}

TEST(ScrubTest, ReplacesUrlLikeParts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no url here", "no url here"},
      {"open: 50000; closed: 443 (timeout)", "open: 50000; closed: 443 (timeout)"},
      {"Service Layer at https://sap01:50000/b1s/v1/ (v1)", "Service Layer at [url] (v1)"},
      {"Get \"https://h:1/b1s/v2/?a=1&b=2\": EOF", "Get \"[url]\": EOF"},
      {"see 'http://x/y' now", "see '[url]' now"},
      {"(https://a/b) and ftp://c\td", "([url]) and [url]\td"},
      {"svn+ssh://host/repo.", "[url]"},
      {"x-y.z+1://rest", "[url]"},
      {"1http://a", "1[url]"},  // the scheme starts with a letter
      {"ü http://a", "ü [url]"},
      {"http:// nothing after", "http:// nothing after"},
      {"http://", "http://"},
      {"://x", "://x"},
      {"a://b c://d", "[url] [url]"},
      {"http:/x", "http:/x"},
      {"mailto:x@y", "mailto:x@y"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(scrub(in), want);
  }
}

TEST(ScrubTest, LongTextWithoutUrlIsLinear) {
  // A long run of letters with no "://" must not be rescanned from every letter.
  const std::string text(1 << 20, 'a');
  EXPECT_EQ(scrub(text), text);
}

TEST(SanitizeTest, ReportCopyAndUntouchedOriginal) {
  DiscoverResult r = testing::ServiceFailedPossible();
  r.Stages[2].Details = {{"certificates", "50000: CN=sap01"},
                         {"httpPorts", nlohmann::ordered_json::array()},
                         {"httpsPorts", {"50000"}},
                         {"noAnswerPorts", nlohmann::ordered_json::array()},
                         {"tlsHandshakeFailed", {"8443: wrong version number"}}};
  r.Stages[3].Details = {{"tried", "https://sap01.example.com:50000/b1s/v1/"}};
  r.Ports[0].TLSError = "";
  r.Ports[3].TCPOpen = true;
  r.Ports[3].TCPError = "";
  r.Ports[3].TLSError = "OpenSSL: wrong version number";
  r.Ports[0].Endpoints.push_back(
      {"/b1s/v2/", 0, "", false, false, "Get \"https://x/b1s/v2/\": EOF"});
  r.Warnings = {
      {sapb1::WarningKind::kOther, "cert of https://sap01.example.com:50000/ is self-signed"},
      {sapb1::WarningKind::kPlainHttp, "plain warning"}};
  // A copy taken before summarizing, to prove that sanitize and Summarize leave the caller's
  // result unchanged.
  const DiscoverResult original = r;

  const Summary s = Summarize(kEnglish, false, r);
  const DiscoverResult c = sanitize(kEnglish, r, s);

  EXPECT_EQ(r, original);  // the caller's result is unchanged

  // Failed stage: the explanation, no details, the code kept.
  EXPECT_EQ(c.Stages[3].Message, "The server answers, but SAP Service Layer was not recognized.");
  EXPECT_TRUE(c.Stages[3].Details.empty());
  EXPECT_EQ(c.Stages[3].ErrorCode, "SERVICE_UNAVAILABLE");
  // Other stages: URLs scrubbed, tlsHandshakeFailed dropped, the rest kept.
  EXPECT_EQ(c.Stages[2].Message, "https on 50000");
  // The raw handshake-failure detail is dropped, and the other detail keys are copied as they
  // were.
  EXPECT_EQ(c.Stages[2].Details.count("tlsHandshakeFailed"), 0u);
  for (const char* key : {"certificates", "httpPorts", "httpsPorts", "noAnswerPorts"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(c.Stages[2].Details.at(key), r.Stages[2].Details.at(key));
  }
  EXPECT_EQ(c.Stages[4].Message, "skipped: service failed");
  EXPECT_EQ(c.Stages[0], r.Stages[0]);

  // Ports and endpoints: neutral words, everything else kept.
  EXPECT_EQ(c.Ports[1].TCPError, "refused");  // the engine's own words are kept
  EXPECT_EQ(c.Ports[2].TCPError, "timeout");
  EXPECT_EQ(c.Ports[0].TCPError, "");
  EXPECT_EQ(c.Ports[3].TLSError, "handshake failed");
  EXPECT_EQ(c.Ports[0].TLSError, "");
  EXPECT_EQ(c.Ports[0].Endpoints[0], r.Ports[0].Endpoints[0]);  // no error: untouched
  EXPECT_EQ(c.Ports[0].Endpoints[1].Error, "request failed");
  EXPECT_EQ(c.Ports[0].Endpoints[1].Path, "/b1s/v2/");
  EXPECT_EQ(c.Ports[0].Scheme, "https");

  // Warnings of every kind are scrubbed the same way, and the warning kind is kept.
  EXPECT_EQ(c.Warnings, (std::vector<sapb1::Warning>{
                            {sapb1::WarningKind::kOther, "cert of [url] is self-signed"},
                            {sapb1::WarningKind::kPlainHttp, "plain warning"}}));
  // The Verdict field is filled from the summary's failed verdict, as a label followed by its
  // explanation.
  EXPECT_EQ(c.Verdict,
            "FAILED: SAP could not be reached, the sign-in failed, or there is no read access.");

  // Everything else stays as it was.
  EXPECT_EQ(c.Possible, r.Possible);
  EXPECT_EQ(c.Host, r.Host);
  EXPECT_EQ(c.StartedAt, r.StartedAt);
  EXPECT_EQ(c.StoppedAt, r.StoppedAt);
  EXPECT_EQ(c.DurationMs, r.DurationMs);
}

TEST(SanitizeTest, UnverifiedApiIsExplainedAndRecommendationKept) {
  DiscoverResult r = testing::Found("https", "not trusted");
  r.APIRequested = true;
  r.Stages.back() =
      Check{"api", "not_verified", 0, "", "refusing to send credentials to https://x/", {{"k", 1}}};
  const DiscoverResult c = sanitize(kSpanish, r, Summarize(kSpanish, false, r));
  // The message comes from the Spanish catalog because the summary is Spanish. The details map and
  // its entry are dropped.
  EXPECT_EQ(c.Stages.back().Message,
            "La prueba de inicio de sesión no se hizo porque el certificado no se confirmó.");
  EXPECT_TRUE(c.Stages.back().Details.empty());
  // The recommended endpoint keeps its URLs, unlike scrubbed messages.
  EXPECT_EQ(c.Recommended, r.Recommended);  // its URLs stay
  EXPECT_EQ(
      c.Verdict,
      "NO SE PUDO: No se pudo llegar a SAP, el inicio de sesión falló o no hay acceso de lectura.");
}

TEST(LocalMomentTest, FollowsTheZone) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX TZ rules; the Windows C runtime reads TZ without them and shortens names";
#endif
  const char* old = std::getenv("TZ");
  // The old value is copied, because a later change to TZ may invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  // tzset makes the C library read TZ again; without it, the change would not be seen by the
  // conversion.
  platform::SetEnv("TZ", "UTC0");
  ::tzset();
  // The extra 900 ms is dropped: UTC holds whole seconds, and the fields read 14:30:05.
  const auto t =
      sys_days{year{2026} / 11 / 19} + hours{14} + minutes{30} + seconds{5} + milliseconds{900};
  Moment m = LocalMoment(t);
  EXPECT_EQ(m.UTC, sys_days{year{2026} / 11 / 19} + hours{14} + minutes{30} + seconds{5});
  EXPECT_EQ((std::tuple{m.Year, m.Month, m.Day, m.Hour, m.Minute, m.Second}),
            (std::tuple{2026, 11, 19, 14, 30, 5}));
  EXPECT_EQ(m.Zone, "UTC");

  // Central European rules with summer time from the last Sunday of March to the last Sunday of
  // October. On 19 November standard time, UTC+1, applies, so 14:30 UTC reads as 15 with zone CET.
  platform::SetEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  m = LocalMoment(t);
  EXPECT_EQ(m.Hour, 15);
  EXPECT_EQ(m.Zone, "CET");

  // Restores the caller's TZ, or removes it if it was unset, then rereads it, so later tests see
  // the zone they started with.
  if (old) {
    platform::SetEnv("TZ", saved.c_str());
  } else {
    platform::UnsetEnv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace tqr::report
