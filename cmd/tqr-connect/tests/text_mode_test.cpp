/*
 * Tests the plain-text and JSON side of the command by calling runTextWith with injected seams: a
 * discover function that stands in for the network engine and a fixed clock, so whole reports can
 * be compared byte for byte against what the report library builds on its own. runWith covers the
 * single-host overload and runMany covers the request overload with its standard input, and both
 * capture stdout, stderr, the exit code and how many discoveries ran. The cases cover usage
 * errors, the discovery settings, ordering and parallelism across many hosts, host lists read from
 * files or standard input, the closing table, and POSIX signal handling.
 */
#include "cmd/tqr-connect/text_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cmd/tqr-connect/run.h"
#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/report/report_files.h"
#include "internal/report/summary.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/report_schema.h"

namespace tqr::cmd {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using i18n::kEnglish;
using i18n::kSpanish;
using sapb1::DiscoverConfig;
using sapb1::DiscoverResult;

// The same moment is passed to the command as seams.now and to the expected TextReport and
// reportDocument calls, so any timestamp in the output matches exactly.
report::Moment fixedNow() {
  return report::Moment{sys_days{year{2026} / 11 / 19} + hours{14}, 2026, 11, 19, 15, 0, 0, "CET"};
}

#ifndef _WIN32
// Passing nullptr as the new action only queries sigaction, so this reads the current handler
// without changing it; tests compare the result with SIG_DFL or SIG_IGN.
void (*disposition(int sig))(int) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}
#endif

// code stays -1 unless runTextWith returned, which makes a run that never finished easy to spot.
struct Outcome {
  int code = -1;
  std::string out, err;
  int discoverCalls = 0;
};

// The seam lambda captures r and discover by reference, so it may only be called while runTextWith
// is running, which is the case here because the call returns before r is filled in.
Outcome runWith(
    const i18n::Lang& lang, const std::string& host, bool noTUI,
    std::function<DiscoverResult(const net::ContextPtr&, std::string_view, DiscoverConfig)>
        discover) {
  Outcome r;
  std::ostringstream out, err;
  TextSeams seams;
  // The count goes up before forwarding, so usage-error tests can assert that no discovery was
  // even attempted.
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

// ADD_FAILURE records a non-fatal failure and lets the test go on, so an unexpected call still
// returns an empty result instead of aborting.
DiscoverResult never(const net::ContextPtr&, std::string_view, DiscoverConfig) {
  ADD_FAILURE() << "no discovery expected";
  return {};
}

// Every case must exit with code 2, print nothing to stdout, print exactly the translated message
// plus a newline to stderr, and never reach discovery, in both languages. An empty host without
// --no-tui gives nontui.msg rather than cli.host.required.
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
  // The two literal English strings pin the text itself, not only the fact that the command and
  // the test use the same key.
  EXPECT_EQ(runWith(kEnglish, "", true, never).err,
            "--host is required with --no-tui (or use the wizard in a terminal).\n");
  // A host with a port suffix such as ":1" is rejected like the scheme, path, user and space cases
  // above.
  EXPECT_EQ(runWith(kEnglish, "x:1", true, never).err,
            "The server name is not valid: use only a host name or IP address.\n");
}

// A single host makes exactly one discovery, with the four default ports, a 10 s overall timeout,
// no per-port timeout, no pin or CA, and no hooks, under a context with a deadline of about five
// minutes.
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
      // The optional stays empty if the callback never ran, and ASSERT stops here before it is
      // dereferenced.
      ASSERT_TRUE(remaining);
      // The 30 s margin allows for time passing between creating the context and reaching the
      // engine.
      EXPECT_GT(*remaining, 5min - 30s);
      EXPECT_LE(*remaining, 5min);

      // The whole report, as it is, and the summary's exit code. Its next
      // step is the plain-text mode's: the fingerprint, and the wizard.
      const report::Summary s = report::Summarize(lang, false, found, report::Mode::kText);
      EXPECT_EQ(s.Next, std::vector<std::string>{i18n::T(lang, "next.cert.text", {"fp", "AB:CD"})});
      EXPECT_EQ(r.out, report::TextReport(lang, kVersion, fixedNow(), s, found));
      // 3 is the exit code the summary gives for a server that was found with a certificate that
      // is not trusted.
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.err, "");
    }
  }
}

// Names are passed through unchanged, including an IPv6 literal, upper case, a single letter and
// an underscore. DnsFailed makes each run exit with 1 and report a FAIL.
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

// Many servers: a request, its standard input, and an engine per host.
struct ManyOutcome {
  // These counters are atomic because the discover seam runs on the command's worker threads.
  // mostAtOnce is the highest value running ever reached.
  int code = -1;
  std::string out, err;
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
};

// Feeds stdinText as standard input, which is only read when the request names "-" as its hosts
// file, and passes only the host to the engine.
void runMany(ManyOutcome& r, const TextRequest& req, const std::string& stdinText,
             std::function<DiscoverResult(const net::ContextPtr&, const std::string& host)> engine,
             const i18n::Lang& lang = kEnglish) {
  std::istringstream in(stdinText);
  std::ostringstream out, err;
  TextSeams seams;
  seams.discover = [&](const net::ContextPtr& ctx, std::string_view, DiscoverConfig cfg) {
    ++r.calls;
    const int now = ++r.running;
    // This raises mostAtOnce to now only if now is larger. When compare_exchange_weak fails it
    // reloads most, and the loop ends once most >= now or the exchange succeeds; for example, with
    // running at 2 and mostAtOnce at 1, most becomes 2.
    for (int most = r.mostAtOnce; now > most && !r.mostAtOnce.compare_exchange_weak(most, now);) {
    }
    DiscoverResult res = engine(ctx, cfg.Host);
    // The decrement comes after the engine returns, so running counts the checks still in flight,
    // which the hang test reads.
    --r.running;
    return res;
  };
  seams.now = fixedNow;
  r.code = runTextWith(lang, req, in, out, err, seams);
  r.out = out.str();
  r.err = err.str();
}

// A request of the plain-text mode with --no-tui; `output` is "", "json"
// or "lines".
TextRequest request(std::vector<std::string> hosts, std::string hostsFile = "",
                    std::string_view output = "", int parallel = kDefaultParallel) {
  // noTUI is always set. Any output value other than "json" or "lines" leaves both flags false,
  // which means text output.
  TextRequest r;
  r.hosts = std::move(hosts);
  r.hostsFile = std::move(hostsFile);
  r.noTUI = true;
  r.json = output == "json";
  r.jsonLines = output == "lines";
  r.parallel = parallel;
  return r;
}

// What the canned engine gives for a host: its name says the outcome.
DiscoverResult cannedFor(const std::string& host) {
  // The host name prefix picks the canned result, and setting Host lets each JSON document be
  // matched back to its server. Only the DnsFailed outcome is shown elsewhere to exit with 1.
  DiscoverResult r = host.starts_with("ok")     ? report::testing::Found("https", "system-trusted")
                     : host.starts_with("self") ? report::testing::Found()
                                                : report::testing::DnsFailed();
  r.Host = host;
  return r;
}

// Each line must be one complete JSON value, so a blank or partial line makes parse throw and
// fails the test. getline yields no extra empty entry after the final newline.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// A single --host with --json prints the bare report document, not an array of one, built from the
// sanitized result and indented by two spaces.
TEST(RunTextTest, JsonIsTheReportDocumentAlone) {
  for (const auto& lang : {kEnglish, kSpanish}) {
    SCOPED_TRACE(lang.code);
    ManyOutcome r;
    runMany(
        r, request({"self01"}, "", "json"), "",
        [](const net::ContextPtr&, const std::string& h) { return cannedFor(h); }, lang);
    const DiscoverResult found = cannedFor("self01");
    const auto s = report::Summarize(lang, false, found, report::Mode::kText);
    EXPECT_EQ(r.out, connectors::DumpJSON(report::reportDocument(lang, kVersion, fixedNow(), s,
                                                                 report::sanitize(lang, found, s)),
                                          2) +
                         "\n");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::SchemaViolations(r.out), "");
  }
}

// Reports in the order given whatever order the checks end in, the table,
// the worst exit code; --json gives the array, --json-lines a line each as
// it ends. Every document matches the schema.
TEST(RunTextTest, ManyServersInOrderWithTheWorstExitCode) {
  // With these three hosts the worst exit code is 1, coming from bad03.
  const std::vector<std::string> hosts = {"self01", "ok02", "bad03"};
  // The first ends last: it waits until the others are done.
  auto engine = [](ManyOutcome& r) {
    return [&r](const net::ContextPtr&, const std::string& h) {
      if (h == "self01") {
        for (int i = 0; i < 500 && r.calls < 3; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
      }
      return cannedFor(h);
    };
  };
  {
    SCOPED_TRACE("text");
    ManyOutcome r;
    runMany(r, request(hosts), "", engine(r));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    // The expected text is each report in the given order, separated by blank lines, then a blank
    // line and the table. rows keeps pointers into sums and results, which are filled in full
    // before those pointers are taken, so no reallocation moves them.
    std::string want;
    std::vector<TableRow> rows;
    std::vector<DiscoverResult> results;
    std::vector<report::Summary> sums;
    for (const auto& h : hosts) {
      results.push_back(cannedFor(h));
      sums.push_back(report::Summarize(kEnglish, false, results.back(), report::Mode::kText));
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (i > 0) want += "\n";
      want += report::TextReport(kEnglish, kVersion, fixedNow(), sums[i], results[i]);
      rows.push_back({hosts[i], &sums[i], &results[i]});
    }
    want += "\n" + serversTable(kEnglish, rows);
    EXPECT_EQ(r.out, want);
  }
  {
    SCOPED_TRACE("json");
    ManyOutcome r;
    runMany(r, request(hosts, "", "json"), "", engine(r));
    EXPECT_EQ(r.code, 1);
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 3u);
    for (size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(doc[i]["discovery"]["host"], hosts[i]);
    // ok02 keeps its own exit code in its document even though the run as a whole exits with 1.
    EXPECT_EQ(doc[1]["exitCode"], 3);
    EXPECT_EQ(test::SchemaViolations(r.out), "");
  }
  {
    SCOPED_TRACE("json lines");
    ManyOutcome r;
    runMany(r, request(hosts, "", "lines"), "", engine(r));
    EXPECT_EQ(r.code, 1);
    const auto docs = jsonLines(r.out);
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs.back()["discovery"]["host"], "self01");  // as each ends
    EXPECT_EQ(test::SchemaViolations(r.out, /*lines=*/true), "");
  }
}

// Order of severity: 1 beats 3 and 3 beats 0, whichever argument carries it.
TEST(RunTextTest, WorstExitCode) {
  const std::vector<std::tuple<int, int, int>> cases = {{0, 0, 0}, {0, 3, 3}, {3, 0, 3}, {3, 1, 1},
                                                        {1, 3, 1}, {1, 0, 1}, {0, 1, 1}};
  for (const auto& [a, b, want] : cases) EXPECT_EQ(worseExitCode(a, b), want) << a << " " << b;
}

TEST(RunTextTest, HostsFileAndStandardInput) {
  // Whole-line comments, blank lines, surrounding spaces, trailing comments and a tab-only line
  // must leave only ok01, self02 and bad03.
  const std::string list = "# production\n\n  ok01  \nself02 # the old one\n\t\nbad03\n";
  const fs::path file = fs::temp_directory_path() / "tqr-hosts-test.txt";
  { std::ofstream(file) << list; }
  // The same list is read once from the temporary file and once from standard input through "-".
  // The mutex is needed because the engine runs on a worker thread even with --parallel 1.
  for (const std::string& name : {file.string(), std::string("-")}) {
    SCOPED_TRACE(name);
    std::vector<std::string> seen;
    std::mutex mu;
    ManyOutcome r;
    runMany(r, request({"ok00"}, name, "lines", 1), list,
            [&](const net::ContextPtr&, const std::string& h) {
              const std::scoped_lock lock(mu);
              seen.push_back(h);
              return cannedFor(h);
            });
    // --host first, then the file; one at a time keeps the order.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok00", "ok01", "self02", "bad03"}));
    EXPECT_EQ(r.code, 1);
    // One JSON line for each of the four servers, including the --host one.
    EXPECT_EQ(jsonLines(r.out).size(), 4u);
  }
  // What Windows editors and PowerShell write: a byte order mark, CRLF,
  // UTF-16.
  auto utf16 = [](std::string_view ascii, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) out += le ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  // UTF-8 with a byte order mark and UTF-16 in either byte order, all with CRLF line ends, must
  // each yield the same two hosts.
  for (const std::string& text :
       {std::string("\xEF\xBB\xBFok01\r\nself02\r\n"), utf16("ok01\r\nself02\r\n", true),
        utf16("ok01\r\nself02\r\n", false)}) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::vector<std::string> seen;
    ManyOutcome r;
    runMany(r, request({}, "-", "json", 1), text,
            [&](const net::ContextPtr&, const std::string& h) {
              seen.push_back(h);
              return cannedFor(h);
            });
    EXPECT_EQ(seen, (std::vector<std::string>{"ok01", "self02"}));
    EXPECT_EQ(r.code, 3);
  }
  {
    // Unlike the single --host case above, a list from a file gives an array even when it holds
    // only one server.
    SCOPED_TRACE("a file of one server still gives a list");
    ManyOutcome r;
    runMany(r, request({}, "-", "json"), "ok01\n",
            [](const net::ContextPtr&, const std::string& h) { return cannedFor(h); });
    EXPECT_TRUE(nlohmann::json::parse(r.out).is_array());
  }
  fs::remove(file);
}

// Every entry is checked before anything runs; a bad one is a usage error
// naming where it is.
TEST(RunTextTest, ListUsageErrorsRunNothing) {
  struct Case {
    std::string name;
    TextRequest req;
    std::string input;
    std::string err;
  };
  const std::string invalid = i18n::T(kEnglish, "cli.host.invalid");
  const std::vector<Case> cases = {
      {"bad line", request({}, "-"), "ok01\n\n# c\nsap01:50000\nok02\n",
       "<stdin>:4: \"sap01:50000\" " + invalid + "\n"},
      {"bad --host among several", request({"ok01", "https://x"}), "",
       "--host: \"https://x\" " + invalid + "\n"},
      {"empty list", request({}, "-"), "# nothing\n\n",
       "The list of servers <stdin> names no server.\n"},
      {"missing file", request({}, "/nonexistent/servers.txt"), "",
       "Cannot read the list of servers /nonexistent/servers.txt.\n"},
      {"parallel 0", request({"ok01"}, "", "", 0), "", "--parallel must be between 1 and 64\n"},
      {"parallel 65", request({"ok01"}, "", "", 65), "", "--parallel must be between 1 and 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManyOutcome r;
    runMany(r, c.req, c.input, [](const net::ContextPtr&, const std::string& h) {
      ADD_FAILURE() << "ran " << h;
      return cannedFor(h);
    });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// At most --parallel checks at a time, and one that hangs holds only its
// own worker: the others all end (and are written) while it still runs.
TEST(RunTextTest, ParallelLimitAndAHangDelaysNoOther) {
  // 16 hosts with --parallel 3. "hang" polls for up to 2000 × 5 ms = 10 s until all 16 checks have
  // started, waits 100 ms more, and then records whether it is the only check still running.
  std::vector<std::string> hosts = {"hang"};
  for (int i = 0; i < 15; ++i) hosts.push_back("ok" + std::to_string(i));
  ManyOutcome r;
  std::atomic<bool> othersDone{false};
  runMany(r, request(hosts, "", "lines", 3), "", [&](const net::ContextPtr&, const std::string& h) {
    if (h == "hang") {
      for (int i = 0; i < 2000 && r.calls < static_cast<int>(hosts.size()); ++i)
        std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(100ms);  // the last ones finish
      othersDone = r.running == 1;
    } else {
      std::this_thread::sleep_for(10ms);
    }
    return cannedFor(h);
  });
  EXPECT_TRUE(othersDone);
  // Exactly 3: the limit was reached and never exceeded.
  EXPECT_EQ(r.mostAtOnce, 3);
  const auto docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), hosts.size());
  // JSON lines are written as each check ends, so the document of the hung check comes last.
  EXPECT_EQ(docs.back()["discovery"]["host"], "hang");
}

// The closing table: one line a server, none wider than 79 columns, long
// cells cut, the days left of the recommended certificate.
TEST(RunTextTest, ServersTable) {
  // DaysLeft is set on the first port's certificate so the days column shows 12, and the
  // interrupted error code on bad03's first stage gives the interrupted problem line.
  DiscoverResult found = cannedFor("ok01");
  found.Ports[0].Cert->DaysLeft = 12;
  DiscoverResult lost = cannedFor("bad02");
  DiscoverResult stopped = cannedFor("bad03");
  stopped.Stages[0].ErrorCode = std::string(connectors::kInterrupted);
  for (const auto& lang : {kEnglish, kSpanish}) {
    SCOPED_TRACE(lang.code);
    const auto s1 = report::Summarize(lang, false, found, report::Mode::kText);
    const auto s2 = report::Summarize(lang, false, lost, report::Mode::kText);
    const auto s3 = report::Summarize(lang, false, stopped, report::Mode::kText);
    const std::string longName = "a-very-long-server-name-that-is-long.corp.example.com";
    const std::string table = serversTable(
        lang, {{"ok01", &s1, &found}, {longName, &s2, &lost}, {"bad03", &s3, &stopped}});
    std::istringstream in(table);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
      // Width is measured in display columns, not bytes, so translated text with accents is
      // counted fairly.
      EXPECT_LE(tui::rt::DisplayWidth(l), 79) << l;
      lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 8u) << table;  // two lines a server, under a two-line heading
    EXPECT_EQ(lines[0].rfind(i18n::T(lang, "table.server"), 0), 0u) << lines[0];
    // 26 is the 24-column server column plus a two-space gap.
    const std::string indent(24 + 2, ' ');  // under the verdict: the server column is full
    EXPECT_EQ(lines[1], indent + i18n::T(lang, "table.problem"));
    EXPECT_EQ(lines[2].rfind("ok01 ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(i18n::T(lang, "verdict.attention")), std::string::npos);
    EXPECT_NE(lines[2].find(" 12  https://sap01.example.com"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[2].ends_with("...")) << lines[2];  // the address is cut to fit
    EXPECT_EQ(lines[3], indent + s1.Checks[2].Text);     // nothing failed: what went untested
    // A name longer than the column is cut to 21 characters plus "...", which fills the 24 columns
    // exactly.
    EXPECT_EQ(lines[4].rfind("a-very-long-server-na... ", 0), 0u) << lines[4];
    EXPECT_TRUE(lines[4].ends_with(" -  -")) << lines[4];
    EXPECT_EQ(lines[5], indent + i18n::T(lang, "sum.notfound"));
    EXPECT_EQ(lines[7], indent + i18n::T(lang, "table.interrupted"));
    // Short names leave the address whole.
    const std::string narrow = serversTable(lang, {{"ok01", &s1, &found}});
    // Without the long name the same address appears whole, so the cut in the wide table depends
    // on the other rows.
    EXPECT_NE(narrow.find(" 12  https://sap01.example.com:50000/b1s/v1/\n"), std::string::npos)
        << narrow;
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
  // The test needs the default disposition on entry. During the run a handler is installed, the
  // signal is sent to the whole process, and the real Discover then runs with a name lookup and a
  // dial that block until cancellation, so the report shows an interrupted check rather than a
  // failure.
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
                  // canceled records whether the context ended before the 20 s limit.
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
    // Finishing well under 10 s shows that the cancellation ended the run, not the wait limits or
    // the engine's timeout.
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
    // The run puts the default disposition back afterwards, which the next loop pass and later
    // tests rely on.
    EXPECT_EQ(disposition(sig), SIG_DFL);
  }
}

// Ctrl+C stops every check: the running ones are cancelled, those not yet
// started end at once; every server still has its document.
TEST(RunTextTest, SignalStopsEveryCheckOfAList) {
  // Five hosts with two workers. ok01 sends SIGINT and the other running check must be cancelled
  // too, while checks started after the signal find the context already done; each still returns
  // an interrupted result so every server has a document.
  ManyOutcome r;
  std::atomic<int> cancelledAtStart{0};
  runMany(r, request({"ok01", "ok02", "ok03", "ok04", "ok05"}, "", "json", 2), "",
          [&](const net::ContextPtr& ctx, const std::string& h) {
            if (ctx->Done()) {
              ++cancelledAtStart;
            } else if (h == "ok01") {
              ::kill(::getpid(), SIGINT);
              EXPECT_TRUE(ctx->WaitUntil(net::Clock::now() + 20s));
            } else {
              EXPECT_TRUE(ctx->WaitUntil(net::Clock::now() + 20s));  // cancelled too
            }
            DiscoverResult res = report::testing::DnsFailed();
            res.Host = h;
            res.Stages[0].ErrorCode = std::string(connectors::kInterrupted);
            return res;
          });
  EXPECT_EQ(r.code, 1);
  EXPECT_GE(cancelledAtStart, 3);  // the second worker may start after the signal too
  const auto docs = nlohmann::json::parse(r.out);
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_EQ(docs[4]["discovery"]["stages"][0]["errorCode"], "INTERRUPTED");
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
}

// The disposition that was in place before, here SIG_IGN, must come back after the run, yet the
// signal sent during the run is still caught and cancels it. It is reset to SIG_DFL at the end so
// the other signal tests start from the default.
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
  // If the pending SIGTERM were taken with the default disposition the process would end. Exit
  // code 3 shows the run completed with the canned result.
  const Outcome r = runWith(kEnglish, "sap01.example.com", true,
                            [](const net::ContextPtr&, std::string_view, DiscoverConfig) {
                              ::raise(SIGTERM);
                              return report::testing::Found();
                            });
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

// The threadsafe style re-runs the test binary for the child, which suits a run that starts
// threads. Once the run is over SIGTERM must kill the child with its default effect, so reaching
// std::exit(0) fails the expectation.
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
// Keeps the same test name on Windows so it appears as skipped instead of missing.
TEST(RunTextTest, SignalCancelsTheRun) {
  GTEST_SKIP() << "Ctrl+C reaches the console handler only in a console; Wine runs tests on pipes";
}
#endif

}  // namespace
}  // namespace tqr::cmd
