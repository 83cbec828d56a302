// Plain-text mode internals: what the command line asks of it (TextRequest),
// the seams runText reaches through (the engine and the clock), and the
// closing table of a run over many servers.
//
//   TextSeams seams;
//   seams.discover = [](auto&&...) { return canned; };
//   int code = runTextWith(i18n::kEnglish, "sap01", true, out, err, seams);
//
//   TextRequest req{.hosts = {"sap01", "sap02"}, .noTUI = true, .json = true};
//   int worst = runTextWith(i18n::kEnglish, req, in, out, err, seams);
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/sapb1/discover.h"
#include "internal/i18n/i18n.h"
#include "internal/net/context.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"

namespace tqr::cmd {

inline constexpr int kDefaultParallel = 8;
inline constexpr int kMaxParallel = 64;

// The plain-text mode's part of the command line.
struct TextRequest {
  std::vector<std::string> hosts;  // --host, in the order given
  std::string hostsFile;           // --hosts-file: one server a line, "-" standard input
  bool noTUI = false;
  bool json = false;       // the JSON document (several: one array) instead of the text
  bool jsonLines = false;  // one compact document a line, as each check ends
  int parallel = kDefaultParallel;
};

struct TextSeams {
  std::function<sapb1::DiscoverResult(const net::ContextPtr&, std::string_view version,
                                      sapb1::DiscoverConfig)>
      discover = sapb1::Discover;
  std::function<report::Moment()> now = report::Now;
};

// runText with its outside world replaced.
int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams);
// The same for any number of servers; `in` is read for --hosts-file "-".
// Returns the worst exit code of the servers' summaries (1 over 3 over 0),
// or 2 for a usage error, before anything ran.
int runTextWith(const i18n::Lang& lang, const TextRequest& req, std::istream& in, std::ostream& out,
                std::ostream& err, const TextSeams& seams);

// One server's line of the closing table.
struct TableRow {
  std::string server;
  const report::Summary* summary = nullptr;
  const sapb1::DiscoverResult* result = nullptr;
};

// The table after the text reports of several servers, two lines a server:
// server, verdict, days the certificate has left and address to use, then
// the first problem under the verdict; no line wider than 79 columns (long
// cells are cut with "...").
std::string serversTable(const i18n::Lang& lang, const std::vector<TableRow>& rows);

// The first exit code's rank: FAILED (1) is worse than NEEDS ATTENTION (3),
// which is worse than ALL GOOD (0).
int worseExitCode(int a, int b);

}  // namespace tqr::cmd
