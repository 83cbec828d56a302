// The plain-text mode: discoveries without credentials for one server or
// many, the text reports (or the JSON documents) on standard output, the
// worst summary's exit code.
#include "cmd/tqr-connect/text_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cmd/tqr-connect/run.h"
#include "internal/base/text.h"
#include "internal/base/utf8.h"
#include "internal/connectors/json.h"
#include "internal/platform/interrupt.h"
#include "internal/report/report_files.h"

namespace tqr::cmd {

namespace {

// One server to check, with where it was named (for usage errors).
struct Entry {
  std::string host;
  std::string origin;  // "servers.txt:3", or empty for --host
};

// The whole list of servers: the file, or `in` for "-". A byte order mark
// goes; UTF-16 (what Windows PowerShell 5's Out-File writes) becomes UTF-8
// for the ASCII a host name is made of, anything else "?" (then refused).
std::optional<std::string> readAll(const std::string& file, std::istream& in) {
  std::ostringstream buf;
  if (file == "-") {
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
  } else {
    std::ifstream f(std::filesystem::path(std::u8string(file.begin(), file.end())),
                    std::ios::binary);
    if (!f) return std::nullopt;
    buf << f.rdbuf();
    if (f.bad()) return std::nullopt;
  }
  std::string text = std::move(buf).str();
  if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  const bool le = text.starts_with("\xFF\xFE"), be = text.starts_with("\xFE\xFF");
  if (!le && !be) return text;
  std::string out;
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(text[le ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(text[le ? i + 1 : i]);
    out += hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '?';
  }
  return out;
}

// The servers of --host and --hosts-file, in that order, each one valid;
// nullopt after a usage error was written to `err`.
std::optional<std::vector<Entry>> loadEntries(const i18n::Lang& lang, const TextRequest& req,
                                              std::istream& in, std::ostream& err) {
  std::vector<Entry> entries;
  for (const std::string& h : req.hosts) entries.push_back({h, ""});
  if (!req.hostsFile.empty()) {
    const std::string name = req.hostsFile == "-" ? "<stdin>" : req.hostsFile;
    std::optional<std::string> text = readAll(req.hostsFile, in);
    if (!text) {
      err << i18n::T(lang, "cli.hostsfile.open", {"file", name}) << "\n";
      return std::nullopt;
    }
    std::istringstream lines(*text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
      // A comment runs from "#" to the end of the line; no host name holds one.
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      const std::string_view host = base::TrimAsciiSpace(line);
      if (!host.empty()) entries.push_back({std::string(host), fmt::format("{}:{}", name, n)});
    }
    if (entries.size() == req.hosts.size()) {
      err << i18n::T(lang, "cli.hostsfile.empty", {"file", name}) << "\n";
      return std::nullopt;
    }
  }
  if (entries.empty()) {
    err << i18n::T(lang, req.noTUI ? "cli.host.required" : "nontui.msg") << "\n";
    return std::nullopt;
  }
  for (const Entry& e : entries) {
    if (sapb1::ValidateDiscover(sapb1::DefaultConfig(e.host))) continue;
    // The catalog's sentence, in the user's language; the engine's is English.
    if (entries.size() == 1 && e.origin.empty()) {
      err << i18n::T(lang, "cli.host.invalid") << "\n";
    } else {
      const std::string where = e.origin.empty() ? "--host" : e.origin;
      err << fmt::format("{}: {} {}", where, base::Quote(e.host), i18n::T(lang, "cli.host.invalid"))
          << "\n";
    }
    return std::nullopt;
  }
  return entries;
}

// One server's check, filled in by the worker that ran it.
struct Slot {
  sapb1::DiscoverResult result;
  report::Summary summary;
  report::Moment at;
  bool done = false;
};

nlohmann::ordered_json document(const i18n::Lang& lang, const Slot& s) {
  return report::reportDocument(lang, kVersion, s.at, s.summary,
                                report::sanitize(lang, s.result, s.summary));
}

bool interrupted(const sapb1::DiscoverResult& r) {
  return std::ranges::any_of(
      r.Stages, [](const connectors::Check& c) { return c.ErrorCode == connectors::kInterrupted; });
}

// A cell cut to `width` columns, "..." marking the cut.
std::string fit(std::string_view cell, int width) {
  if (base::Columns(cell) <= width) return std::string(cell);
  if (width <= 3) return base::CutToColumns(cell, width);
  return base::CutToColumns(cell, width - 3) + "...";
}

}  // namespace

int worseExitCode(int a, int b) {
  auto rank = [](int code) { return code == 1 ? 2 : code == 3 ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

std::string serversTable(const i18n::Lang& lang, const std::vector<TableRow>& rows) {
  constexpr int kLine = 79;  // an 80-column console wraps a line that fills it
  constexpr int kGap = 2;
  struct Cells {
    std::string server, verdict, url, days, problem;
  };
  std::vector<Cells> cells;
  cells.push_back({i18n::T(lang, "table.server"), i18n::T(lang, "table.verdict"),
                   i18n::T(lang, "table.url"), i18n::T(lang, "table.days"),
                   i18n::T(lang, "table.problem")});
  for (const TableRow& r : rows) {
    Cells c{r.server, i18n::T(lang, r.summary->VerdictKey), "-", "-", "-"};
    if (const auto& rec = r.result->Recommended) {
      c.url = rec->BaseURL;
      for (const sapb1::PortResult& p : r.result->Ports) {
        if (p.Port == rec->Port && rec->Scheme == "https" && p.Cert && p.Cert->DaysLeft)
          c.days = std::to_string(*p.Cert->DaysLeft);
      }
    }
    if (interrupted(*r.result)) {
      c.problem = i18n::T(lang, "table.interrupted");
    } else {
      // A failure or a warning first; otherwise what was left untested.
      auto line = std::ranges::find_if(r.summary->Checks, [](const report::CheckLine& l) {
        return l.Status == report::kLineFailed || l.Status == report::kLineWarning;
      });
      if (line == r.summary->Checks.end()) {
        line = std::ranges::find_if(r.summary->Checks, [](const report::CheckLine& l) {
          return l.Status != report::kLinePassed;
        });
      }
      if (line != r.summary->Checks.end()) c.problem = line->Text;
    }
    cells.push_back(std::move(c));
  }
  auto widest = [&](std::string Cells::*member, int cap) {
    int w = 0;
    for (const Cells& c : cells) w = std::max(w, base::Columns(c.*member));
    return std::min(w, cap);
  };
  const int verdictW = widest(&Cells::verdict, 20);
  const int daysW = widest(&Cells::days, 6);
  const int serverW = widest(&Cells::server, 24);
  // Five columns do not fit 80 with a whole address: each server takes two
  // lines, the address last on the first (cut only when it must be), the
  // first problem under the verdict on the second.
  const int urlW = kLine - serverW - verdictW - daysW - 3 * kGap;
  const int problemW = kLine - serverW - kGap;
  const std::string indent(static_cast<size_t>(serverW + kGap), ' ');

  std::string out;
  for (const Cells& c : cells) {
    const std::string days = fit(c.days, daysW);
    std::string line = base::PadToColumns(fit(c.server, serverW), serverW + kGap) +
                       base::PadToColumns(fit(c.verdict, verdictW), verdictW + kGap) +
                       std::string(static_cast<size_t>(daysW - base::Columns(days)), ' ') + days +
                       std::string(kGap, ' ') + fit(c.url, urlW);
    out += line + "\n" + indent + fit(c.problem, problemW) + "\n";
  }
  return out;
}

int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams) {
  TextRequest req;
  if (!host.empty()) req.hosts = {host};
  req.noTUI = noTUI;
  std::istringstream none;
  return runTextWith(lang, req, none, out, err, seams);
}

int runTextWith(const i18n::Lang& lang, const TextRequest& req, std::istream& in, std::ostream& out,
                std::ostream& err, const TextSeams& seams) {
  if (req.parallel < 1 || req.parallel > kMaxParallel) {
    err << fmt::format("--parallel must be between 1 and {}", kMaxParallel) << "\n";
    return 2;
  }
  const auto entries = loadEntries(lang, req, in, err);
  if (!entries) return 2;
  // A list (or a file, even of one line) gets the list's output: an array,
  // the table; one --host keeps the single report.
  const bool many = entries->size() > 1 || !req.hostsFile.empty();

  const net::ScopedContext interruptible(net::WithCancel(net::Background()));
  const platform::InterruptWatcher interrupts(interruptible.Canceller());

  std::vector<Slot> slots(entries->size());
  std::mutex mu;       // guards slots' done flags, `printed` and `out`
  size_t printed = 0;  // text reports are written in order: those before it are out
  std::atomic<size_t> next{0};

  auto finished = [&](size_t i) {
    const std::scoped_lock lock(mu);
    slots[i].done = true;
    if (req.jsonLines) {
      out << connectors::DumpJSON(document(lang, slots[i])) << "\n";
      out.flush();
      return;
    }
    if (req.json) return;
    for (; printed < slots.size() && slots[printed].done; ++printed) {
      const Slot& s = slots[printed];
      if (printed > 0) out << "\n";
      out << report::TextReport(lang, kVersion, s.at, s.summary, s.result);
    }
    out.flush();
  };
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < slots.size();) {
      // Each check has its own limits: one that hangs holds one worker, never
      // the others. After Ctrl+C the rest still run, each ending at once as
      // interrupted, so that every server has its report.
      const net::ScopedContext ctx(net::WithTimeout(interruptible, sapb1::kRunCap));
      Slot& s = slots[i];
      // PortTimeout stays unset: the engine settles on 3 s.
      s.result = seams.discover(ctx, kVersion, sapb1::DefaultConfig((*entries)[i].host));
      s.summary = report::Summarize(lang, /*certConfirmed=*/false, s.result, report::Mode::kText);
      s.at = seams.now();
      finished(i);
    }
  };
  {
    const size_t n = std::min(slots.size(), static_cast<size_t>(req.parallel));
#ifdef __GLIBC__
    // glibc gives a thread that meets contention a malloc arena of its own:
    // several checks with their per-port tasks would hold a dozen, each with
    // its own free memory (a fifth of the peak at eight). Work that mostly
    // waits on the network does as well with two; one check's few threads
    // with one, which also spares the new arena's growth a page at a time
    // (some seventy system calls of a run of well under a thousand).
    ::mallopt(M_ARENA_MAX, n > 1 ? 2 : 1);
#endif
    std::vector<std::jthread> workers;
    // The calling thread is one of the workers: one server runs on it alone.
    for (size_t w = 1; w < n; ++w) workers.emplace_back(worker);
    worker();
  }

  int code = 0;
  for (const Slot& s : slots) code = worseExitCode(code, s.summary.ExitCode);
  if (req.jsonLines) return code;
  if (req.json) {
    nlohmann::ordered_json doc;
    if (many) {
      doc = nlohmann::ordered_json::array();
      for (const Slot& s : slots) doc.push_back(document(lang, s));
    } else {
      doc = document(lang, slots.front());
    }
    out << connectors::DumpJSON(doc, 2) << "\n";
    out.flush();
    return code;
  }
  if (many) {
    std::vector<TableRow> rows;
    for (size_t i = 0; i < slots.size(); ++i)
      rows.push_back({(*entries)[i].host, &slots[i].summary, &slots[i].result});
    out << "\n" << serversTable(lang, rows);
    out.flush();
  }
  return code;
}

int runText(const i18n::Lang& lang, const TextRequest& req, std::istream& in, std::ostream& out,
            std::ostream& err) {
  return runTextWith(lang, req, in, out, err, TextSeams{});
}

}  // namespace tqr::cmd
