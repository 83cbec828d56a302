// Background runs of the engine and the discovery screen that shows them.
#include <fmt/format.h>

#include <cmath>
#include <exception>

#include "internal/base/scope_guard.h"
#include "internal/report/summary.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

// The four stages the discovery screen lists, in this order; both stageRows and stageList walk
// this array, so a stage reported under any other name is never shown, and the name column is
// sized from these four names only.
constexpr std::string_view kShownStages[] = {"dns", "tcp", "tls", "service"};

}  // namespace

// The result handed to the screen when the engine throws: it sets only the tool name, the host and
// an empty port list.
sapb1::DiscoverResult fallbackResult(const std::string& host) {
  sapb1::DiscoverResult r;
  r.Tool = "tqr-connect";
  r.Host = host;
  r.Ports = {};  // present and empty
  return r;
}

// Each run of this command waits for one stage record from the job and answers with a stageMsg
// that carries the job with the record, or with an empty message once Next gives nothing.
rt::Cmd listenStages(std::shared_ptr<job> j) {
  return [j = std::move(j)](std::stop_token st) -> rt::Msg {
    auto c = j->Next(st);
    if (!c) return {};  // the run ended (or the loop did): the listener stops
    return stageMsg{j, std::move(*c)};
  };
}

// Clears the certificate-pin state left by any earlier result, so the Cert screen starts fresh for
// the new one.
rt::Cmd Model::startDiscovery() {
  screen = ScreenDiscover;
  hasRes = false;
  pinOK = false;
  pinTyped.clear();
  pinErr.clear();
  revealFP = false;
  pinIn.Reset();

  sapb1::DiscoverConfig cfg;
  cfg.Host = host;
  cfg.Ports = opts.Ports;
  cfg.Timeout = std::chrono::seconds(10);
  cfg.DialContext = opts.Dial;
  rt::Cmd run = runEngine(false, cfg);  // first: withProgress listens to the new job
  return withProgress(std::move(run));
}

// Copies the config, makes a context that ends after five minutes, installs a new job as the
// current one, clears the live records and stamps the start time; the returned command does the
// engine call off the loop.
rt::Cmd Model::runEngine(bool login, const sapb1::DiscoverConfig& cfg) {
  sapb1::DiscoverConfig copy = cfg;
  auto [ctx, cancel] = net::WithTimeout(net::Background(), std::chrono::minutes(5));
  auto j = std::make_shared<tqr::tui::job>();
  j->cancel = cancel;
  job = j;
  live.clear();
  started = opts.Now();

  // Offered without waiting: a full queue drops the record, the engine goes on.
  copy.OnStage = [jw = std::weak_ptr<tqr::tui::job>(j)](const connectors::Check& c) {
    if (auto jj = jw.lock()) jj->Offer(c);
  };
  // The command keeps its own shared copy of the job, so the job stays alive until the worker is
  // done with it, even after the model drops it.
  return [j, ctx = ctx, cfg = std::move(copy), engine = opts.Engine, login]() -> rt::Msg {
    // On every way out: the context cancelled, then done raised, last.
    base::ScopeGuard finish([&j] {
      j->cancel();
      j->Finish();
    });
    try {
      return discDoneMsg{engine(ctx, cfg), login};
    } catch (...) {
      // An engine that fails abnormally still gives the screen a result.
      return discDoneMsg{fallbackResult(cfg.Host), login};
    }
  };
}

rt::Cmd Model::withProgress(rt::Cmd cmd) {
  // With NoAnim there is no spinner tick and no stage listener, so no stageMsg arrives for this
  // run.
  if (opts.NoAnim) return cmd;
  return rt::Batch({std::move(cmd), spin.Tick(), listenStages(job)});
}

// Drops the job and keeps the result; a quit asked for during the run ends the loop now, and a
// sign-in run goes on to the summary.
rt::Cmd Model::onDiscDone(const discDoneMsg& m) {
  job = nullptr;
  res = m.res;
  hasRes = true;
  if (quitting) return rt::Quit();
  if (m.login) return enterSummary();
  return {};
}

rt::Cmd Model::keyDiscover(const rt::KeyMsg& k) {
  // Until ready() holds, no key does anything on this screen.
  if (!ready()) return {};
  // "R" too: the screen says "Press R", and Caps Lock sends it.
  if (k.name == "r" || k.name == "R") return startDiscovery();
  if (k.name == "esc") {
    screen = ScreenHost;
    return hostIn.Focus();
  }
  if (k.name == "enter") {
    const auto* r = rec();
    // With no record, or a plain http one, Enter goes straight to the summary; https goes to the
    // Cert screen, whose pin input is focused only when certTrusted() is false.
    if (r == nullptr || r->Scheme != "https") return enterSummary();
    screen = ScreenCert;
    if (certTrusted()) return {};
    pinIn.SetPlaceholder("AA:BB:CC:...");
    return pinIn.Focus();
  }
  return {};
}

// Takes the final stages once a result is in, else the live ones; for a name seen more than once
// the last record wins. An unseen stage is skipped after the run; during it, the first unseen
// stage is marked running if it is first or follows a finished one. Example: live holds only a
// passed dns: dns passed, tcp running, tls pending (it follows a running row), service pending.
std::vector<stageRow> Model::stageRows() const {
  const bool done = ready();
  const std::vector<connectors::Check>& src = done ? res.Stages : live;
  std::vector<stageRow> rows;
  for (std::string_view name : kShownStages) {
    stageRow row{std::string(name), "pending", 0};
    bool seen = false;
    for (const auto& c : src) {
      if (c.Name != name) continue;
      seen = true;
      row.ms = c.DurationMs;
      row.status = report::toStatus(c.Status);
    }
    if (!seen) {
      if (done) {
        row.status = "skipped";
      } else if (rows.empty() ||
                 (rows.back().status != "pending" && rows.back().status != "running")) {
        row.status = "running";
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Any status other than failed, passed or warning, such as pending, running or skipped, is drawn
// muted.
std::string Model::styleStatus(std::string_view status, std::string_view text) const {
  if (status == "failed") return theme.Error.Render(text);
  if (status == "passed") return theme.Success.Render(text);
  if (status == "warning") return theme.Warn.Render(text);
  return theme.Muted.Render(text);
}

// The name column is the widest translated stage name plus two cells and the status word is padded
// to nine; a duration follows only a passed, failed or warning row.
std::string Model::stageList(int width, bool compact) const {
  int nameW = 0;
  for (std::string_view s : kShownStages) {
    nameW = std::max(nameW, rt::DisplayWidth(t(fmt::format("stage.{}.name", s))));
  }
  nameW += 2;
  std::string out;
  for (const stageRow& row : stageRows()) {
    out += icon(row.status) + " ";
    out += theme.Text.Render(pad(t(fmt::format("stage.{}.name", row.name)), nameW));
    out += styleStatus(row.status, pad(statusWord(row.status), 9));
    if (row.status == "passed" || row.status == "failed" || row.status == "warning") {
      out += theme.Muted.Render(dur(row.ms));
    }
    out += "\n";
    if (!compact) {
      const std::string desc =
          theme.Muted.Render(wrap(width - 2, t(fmt::format("stage.{}.desc", row.name))));
      out += rt::JoinHorizontal({std::string_view("  "), std::string_view(desc)}) + "\n";
    }
  }
  // Drops the final newline so the caller decides the spacing after the list.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string pad(std::string_view text, int width) {
  return rt::PadRight(text, width);
}

// Under a second in whole milliseconds, else seconds with one decimal: 999 gives "999ms", 1234
// gives "1.2s".
std::string dur(std::int64_t ms) {
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

// Zero when no run has stamped a start, and zero rather than negative if the clock moved back.
std::string Model::elapsed() const {
  long long s = 0;
  if (started != std::chrono::system_clock::time_point{}) {
    s = std::chrono::duration_cast<std::chrono::seconds>(opts.Now() - started).count();
    if (s < 0) s = 0;
  }
  return t("disc.elapsed", {"s", std::to_string(s)});
}

// While running: title, hint, elapsed time and the stage list. After the result: the stage list,
// then either the found address with its trust note or the not-found text with the first failed
// stage explained.
std::string Model::viewDiscover(int width, bool compact) const {
  std::string out;
  if (!ready()) {
    out += theme.Title.Render(t("disc.title.running", {"host", host})) + "\n";
    out += theme.Muted.Render(wrap(width, t("disc.running"))) + "\n";
    out += theme.Accent.Render(elapsed()) + "\n\n";
    out += stageList(width, compact);
    return out;
  }
  out += theme.Title.Render(t("disc.title.done", {"host", host})) + "\n\n";
  out += stageList(width, compact) + "\n\n";
  if (const auto* r = rec()) {
    out += theme.Success.Render(theme.Icons.Passed + " " + t("disc.found")) + "\n";
    out += wrap(width, t("disc.found.url", {"url", r->BaseURL})) + "\n";
    // Three cases: https trusted by the system, https not trusted, and plain http.
    if (r->Scheme == "https" && certTrusted()) {
      out += theme.Muted.Render(wrap(width, t("disc.trust.system"))) + "\n";
    } else if (r->Scheme == "https") {
      out += theme.Warn.Render(wrap(width, t("disc.trust.untrusted"))) + "\n";
    } else {
      out += theme.Warn.Render(wrap(width, t("disc.trust.http"))) + "\n";
    }
    if (!compact && !r->Alternatives.empty()) {
      out += theme.Muted.Render(wrap(
                 width,
                 t("disc.also", {"list", fmt::format("{}", fmt::join(r->Alternatives, ", "))}))) +
             "\n";
    }
    out += theme.Accent.Render(t("disc.next.continue"));
    return out;
  }
  out += theme.Error.Render(theme.Icons.Failed + " " + t("disc.notfound")) + "\n";
  // The what/next explanation appears only when some stage failed.
  if (auto failed = report::firstFailed(res.Stages)) {
    const report::Explanation ex = report::explain(lang, *failed);
    out += labeled(width, t("what"), ex.What) + "\n";
    out += labeled(width, t("next"), ex.Next) + "\n";
  }
  if (!compact && !res.Possible.empty()) {
    out += theme.Muted.Render(wrap(
               width,
               t("disc.possible", {"list", fmt::format("{}", fmt::join(res.Possible, "; "))}))) +
           "\n";
  }
  out += theme.Accent.Render(wrap(width, t("disc.next.failed")));
  return out;
}

}  // namespace tqr::tui
